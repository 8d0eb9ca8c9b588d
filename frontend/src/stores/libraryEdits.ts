import { errorCode, errorText, invoke, uiLog } from '../bridge';
import type { KeptEdit } from '../bridge';
import { editLabel, editTarget, type LibraryEdit, type UnsavedEdit } from '../rules/libraryEdits';
import type { AppState, GetState, SetState } from './appTypes';
import { reloadMeeting } from './meetingReload';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';

// The user's edits of the library. Each is kept from the moment it is made
// until the library stores it (so the view shows it and a quit asks first);
// one the library refuses is told once and tried again until it is stored or
// given up, when the user is told and it stays listed as not saved. A newer
// edit of the same thing replaces it.

async function send({ edit, carried }: UnsavedEdit): Promise<unknown> {
  if (carried && edit.kind === 'item-add') {
    // kept from before, it may have been stored just before the page went
    const meeting = await invoke('library_get_meeting', { id: edit.meetingId });
    if (meeting?.actionItems.some((item) => item.text === edit.text)) return null;
  }
  switch (edit.kind) {
    case 'title':
      return invoke('library_update_meeting_title', { id: edit.meetingId, title: edit.title });
    case 'speaker':
      return invoke('library_set_speaker_name', { id: edit.meetingId, speaker: edit.speaker, name: edit.name });
    case 'item-done':
      return invoke('library_toggle_action_item', { id: edit.itemId, done: edit.done });
    case 'item-text':
      return invoke('library_update_action_item', { id: edit.itemId, text: edit.text });
    case 'item-add':
      return invoke('library_add_action_item', { id: edit.meetingId, text: edit.text });
  }
}

// The edits' steps, over the store: `save` keeps a new edit and stores it;
// `adopt` takes back the edits the back end kept from before this page
// loaded (a quit, a crash, a lost page) and stores them; `dropMeeting` drops
// the edits of a meeting the user deleted, with their tries.
export interface LibraryEditSteps {
  save: (edit: LibraryEdit) => Promise<void>;
  adopt: (kept: readonly KeptEdit[]) => void;
  dropMeeting: (meetingId: string) => void;
}

export function libraryEdits(set: SetState, get: GetState): LibraryEditSteps {
  let edits = 0;
  // keys this page gives its edits: its start, then the edit's number
  const page = Date.now().toString(36);

  const current = (id: number) => get().unsavedEdits.find((kept) => kept.id === id);

  function keep(id: number, change: Partial<UnsavedEdit>): void {
    set((state) => ({ unsavedEdits: state.unsavedEdits.map((other) => (other.id === id ? { ...other, ...change } : other)) }));
  }

  const without = (id: number) => (state: AppState) => ({ unsavedEdits: state.unsavedEdits.filter((kept) => kept.id !== id) });

  // No longer kept: its next try, if one waits, is called off; an answer
  // still on its way finds nothing to change.
  function forget(id: number): void {
    clearTimeout(current(id)?.timer);
    set(without(id));
  }

  function sending(target: string, id: number | null): void {
    set((state) => {
      const rest = { ...state.editsSending };
      if (id === null) delete rest[target];
      else rest[target] = id;
      return { editsSending: rest };
    });
  }

  // Sends the edit, unless an edit of the same thing is on its way: the
  // library may store two sends in any order, so this one waits for that
  // one's answer and goes next.
  async function attempt(id: number): Promise<void> {
    const kept = current(id);
    if (!kept) return;
    const target = editTarget(kept.edit, kept.id);
    if (target in get().editsSending) {
      keep(id, { waiting: true, timer: undefined });
      return;
    }
    sending(target, id);
    keep(id, { waiting: false, timer: undefined });
    let refusal: { error: unknown } | null = null;
    try {
      await send(kept);
    } catch (error) {
      refusal = { error };
    }
    sending(target, null);
    const next = get().unsavedEdits.find((other) => other.waiting && editTarget(other.edit, other.id) === target);
    if (next) void attempt(next.id);
    if (refusal) {
      failed(kept, refusal.error);
      await get().loadLibrary();
      return;
    }
    // replaced meanwhile, the newer edit says what is kept
    const stillKept = current(id) !== undefined;
    if (stillKept && kept.carried) {
      void uiLog(`library edit: a ${kept.edit.kind} edit kept from before saved`);
      get().showToast(`Change saved: ${editLabel(kept.edit)}`);
    } else if (stillKept && kept.failures > 0) {
      void uiLog(`library edit: saved after ${kept.failures + 1} attempts`);
      get().showToast('Change saved');
    }
    // the edit is laid over the meeting until its stored row takes its place
    await reloadMeeting({ set, get }, kept.edit.meetingId, stillKept ? without(id) : undefined);
  }

  function failed(kept: UnsavedEdit, error: unknown): void {
    console.error(`saving a ${kept.edit.kind} edit failed`, error);
    if (!current(kept.id)) return;
    const failures = kept.failures + 1;
    if (errorCode(error) === 'meeting_not_found') {
      // its meeting was deleted: nothing is left to change
      forget(kept.id);
      get().showToast(`ORVEL couldn't save this change: ${errorText(error)}`, { durationMs: 9_000 });
      return;
    }
    if (failures >= MAX_SAVE_ATTEMPTS) {
      void uiLog(`library edit: given up after ${failures} attempts: ${errorText(error)}`);
      keep(kept.id, { failures, givenUp: true });
      get().showToast(`ORVEL couldn't save this change: ${errorText(error)}`, { durationMs: 9_000 });
      return;
    }
    if (failures === 1) {
      get().showToast("ORVEL couldn't save this change yet. It's kept and saving is tried again.", { durationMs: 6_000 });
    }
    keep(kept.id, { failures, timer: setTimeout(() => void attempt(kept.id), retryDelay(failures - 1)) });
  }

  return {
    save(edit) {
      const id = ++edits;
      const target = editTarget(edit, id);
      for (const older of get().unsavedEdits) {
        if (editTarget(older.edit, older.id) === target) forget(older.id);
      }
      set((state) => ({ unsavedEdits: [...state.unsavedEdits, { id, key: `${page}-${id}`, edit, failures: 0, givenUp: false }] }));
      return attempt(id);
    },

    adopt(kept) {
      const known = new Set(get().unsavedEdits.map((other) => other.key));
      const adopted: UnsavedEdit[] = [];
      for (const { key, edit } of kept) {
        if (known.has(key)) continue;
        const id = ++edits;
        // an edit of the same thing made since is newer
        const target = editTarget(edit, id);
        if (get().unsavedEdits.some((other) => editTarget(other.edit, other.id) === target)) continue;
        adopted.push({ id, key, edit, failures: 0, givenUp: false, carried: true });
      }
      if (!adopted.length) return;
      void uiLog(`library edit: ${adopted.length} kept from before taken back`);
      // older than every edit made here
      set((state) => ({ unsavedEdits: [...adopted, ...state.unsavedEdits] }));
      for (const { id } of adopted) void attempt(id);
    },

    dropMeeting(meetingId) {
      for (const kept of get().unsavedEdits) {
        if (kept.edit.meetingId === meetingId) forget(kept.id);
      }
    },
  };
}

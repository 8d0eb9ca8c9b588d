import { errorCode, errorText, invoke, uiLog } from '../bridge';
import { editTarget, type LibraryEdit, type UnsavedEdit } from '../rules/libraryEdits';
import type { AppState, GetState, SetState } from './appTypes';
import { reloadMeeting } from './meetingReload';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';

// The user's edits of the library. Each is kept from the moment it is made
// until the library stores it (so the view shows it and a quit asks first);
// one the library refuses is told once and tried again until it is stored or
// given up, when the user is told and it stays listed as not saved. A newer
// edit of the same thing replaces it.

function send(edit: LibraryEdit): Promise<unknown> {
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

export function libraryEdits(set: SetState, get: GetState): (edit: LibraryEdit) => Promise<void> {
  let edits = 0;
  const timers = new Map<number, ReturnType<typeof setTimeout>>();

  const current = (id: number) => get().unsavedEdits.find((kept) => kept.id === id);

  function keep(kept: UnsavedEdit): void {
    set((state) => ({ unsavedEdits: state.unsavedEdits.map((other) => (other.id === kept.id ? kept : other)) }));
  }

  const without = (id: number) => (state: AppState) => ({ unsavedEdits: state.unsavedEdits.filter((kept) => kept.id !== id) });

  function forget(id: number): void {
    clearTimeout(timers.get(id));
    timers.delete(id);
    set(without(id));
  }

  async function attempt(id: number): Promise<void> {
    const kept = current(id);
    if (!kept) return;
    try {
      await send(kept.edit);
    } catch (error) {
      failed(kept, error);
      await get().loadLibrary();
      return;
    }
    timers.delete(id);
    // replaced meanwhile, the newer edit says what is kept
    const stillKept = current(id) !== undefined;
    if (stillKept && kept.failures > 0) {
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
      keep({ ...kept, failures, givenUp: true });
      get().showToast(`ORVEL couldn't save this change: ${errorText(error)}`, { durationMs: 9_000 });
      return;
    }
    keep({ ...kept, failures });
    if (failures === 1) {
      get().showToast("ORVEL couldn't save this change yet. It's kept and saving is tried again.", { durationMs: 6_000 });
    }
    timers.set(
      kept.id,
      setTimeout(() => void attempt(kept.id), retryDelay(failures - 1)),
    );
  }

  return (edit) => {
    const id = ++edits;
    const target = editTarget(edit, id);
    for (const older of get().unsavedEdits) {
      if (editTarget(older.edit, older.id) === target) forget(older.id);
    }
    set((state) => ({ unsavedEdits: [...state.unsavedEdits, { id, edit, failures: 0, givenUp: false }] }));
    return attempt(id);
  };
}

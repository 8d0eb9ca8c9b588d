import { errorText, invoke, uiLog, type PendingWork } from '../bridge';
import { editLabel } from '../rules/libraryEdits';
import type { AppState } from './appTypes';
import { useAppStore } from './app';
import { awaitsSave, finishingTitle, type FinishingMeeting } from './finishingMeeting';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';

const EXCERPT_CHARS = 40;
// Changes to work already told come together: told once, this long after
// the first.
export const PENDING_REPORT_DELAY_MS = 250;

function lines(count: number): string {
  return count === 1 ? '1 line' : `${count} lines`;
}

function excerpt(text: string): string {
  const chars = Array.from(text.trim());
  return chars.length > EXCERPT_CHARS ? `${chars.slice(0, EXCERPT_CHARS).join('').trimEnd()}…` : chars.join('');
}

// One piece of work not stored yet, with its own key; whether a save of it
// failed and is tried again (not when its tries ran out); and, for an edit,
// whether a quit would lose it (the back end could not keep it for the next
// start).
export interface PendingRow extends PendingWork {
  key: string;
  retried: boolean;
  lost?: boolean;
}

// A stopped meeting's work not stored yet, as one row with its title.
function meetingRow(entry: FinishingMeeting, state: AppState): PendingRow | null {
  const { phase } = entry.state;
  if (phase === 'done' || phase === 'awaiting-lines') return null;
  const key = `meeting:${entry.captureId}`;
  const retried = phase === 'retrying' || (phase === 'saved' && entry.state.failures > 0);
  if (awaitsSave(entry)) {
    const count = entry.lines.length + entry.unstored.length;
    const label = count > 0 ? `${lines(count)} of “${entry.title}”` : `the meeting “${entry.title}”`;
    return { key, retried, kind: 'meeting-save', label };
  }
  if (!entry.unstored.length) return null;
  return { key, retried, kind: 'meeting-lines', label: `${lines(entry.unstored.length)} of “${finishingTitle(entry, state.meetings)}”` };
}

// What the window holds that is not stored yet, in the user's words: each
// stopped meeting whose save or finishing lines have not been stored (once,
// with its title), each dictation whose save has not, and each library edit
// that has not. Work is pending
// from the moment it exists until the library answers, and stays listed
// when its tries run out.
export function pendingRowsOf(state: AppState): PendingRow[] {
  const rows: PendingRow[] = [];
  for (const entry of Object.values(state.finishingMeetings)) {
    const row = meetingRow(entry, state);
    if (row) rows.push(row);
  }
  for (const dictation of state.unsavedDictations) {
    rows.push({
      key: `dictation:${dictation.save}`,
      retried: (dictation.failures ?? 0) > 0 && (dictation.failures ?? 0) < MAX_SAVE_ATTEMPTS,
      kind: 'dictation-save',
      label: `a dictation: “${excerpt(dictation.text)}”`,
    });
  }
  const { keys, failed } = state.editsKept;
  for (const { id, key, edit, failures, givenUp } of state.unsavedEdits) {
    const lost = failed && !keys.includes(key);
    rows.push({ key: `edit:${id}`, retried: failures > 0 && !givenUp, lost, kind: 'library-edit', label: editLabel(edit) });
  }
  return rows;
}

// The list as the back end takes it.
export function pendingWorkOf(state: AppState): PendingWork[] {
  return pendingRowsOf(state).map(({ kind, label }) => ({ kind, label }));
}

// Tells the back end when the list changes, so a quit asks first while
// anything is not stored yet: new work at once, from the moment it exists;
// other changes (counts, work stored) once per burst. A list the back end
// could not take is told again until it takes it (or the tries run out).
// Returns its removal.
export function startPendingWorkReport(): () => void {
  // the list the back end took, and the one on its way with its failed tries
  let told = '[]';
  let sending: { text: string; attempt: number } | null = null;
  let retry: ReturnType<typeof setTimeout> | undefined;
  let soon: ReturnType<typeof setTimeout> | undefined;
  // the work the last list told named
  let toldKeys = new Set<string>();

  const send = (items: PendingWork[], text: string, attempt: number) => {
    sending = { text, attempt };
    invoke('app_set_pending_work', { items }).then(
      () => {
        if (sending?.text !== text) return;
        told = text;
        sending = null;
      },
      (error) => {
        void uiLog(`pending work: the back end could not be told: ${errorText(error)}`);
        if (sending?.text !== text) return;
        sending = null;
        if (attempt + 1 >= MAX_SAVE_ATTEMPTS) return;
        retry = setTimeout(() => tell(attempt + 1), retryDelay(attempt));
      },
    );
  };

  const tell = (attempt = 0) => {
    clearTimeout(soon);
    soon = undefined;
    const rows = pendingRowsOf(useAppStore.getState());
    const items = rows.map(({ kind, label }) => ({ kind, label }));
    const text = JSON.stringify(items);
    toldKeys = new Set(rows.map((row) => row.key));
    // the latest list on its way, or else the one taken
    if (text === (sending ? sending.text : told)) return;
    clearTimeout(retry);
    send(items, text, attempt);
  };

  tell();
  const off = useAppStore.subscribe((state, before) => {
    // only what the list is made of
    if (state.finishingMeetings === before.finishingMeetings && state.unsavedDictations === before.unsavedDictations && state.unsavedEdits === before.unsavedEdits && state.editsKept === before.editsKept && state.meetings === before.meetings) return;
    if (pendingRowsOf(state).some((row) => !toldKeys.has(row.key))) tell();
    else soon ??= setTimeout(() => tell(), PENDING_REPORT_DELAY_MS);
  });
  return () => {
    off();
    clearTimeout(retry);
    clearTimeout(soon);
  };
}

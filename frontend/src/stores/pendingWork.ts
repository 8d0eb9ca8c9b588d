import { errorText, invoke, uiLog, type PendingWork } from '../bridge';
import { DEFAULT_MEETING_TITLE } from '../rules/meetingTitle';
import type { AppState } from './appTypes';
import { useAppStore } from './app';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';

const EXCERPT_CHARS = 40;

function lines(count: number): string {
  return count === 1 ? '1 line' : `${count} lines`;
}

function excerpt(text: string): string {
  const chars = Array.from(text.trim());
  return chars.length > EXCERPT_CHARS ? `${chars.slice(0, EXCERPT_CHARS).join('').trimEnd()}…` : chars.join('');
}

// What the window holds that is not stored yet, in the user's words: the
// meetings whose save is under way or waits for a retry, the finishing lines
// of saved meetings not appended yet, and the dictations whose save is under
// way or waits. Work is pending from the moment it exists until the library
// answers.
export function pendingWorkOf(state: AppState): PendingWork[] {
  const work: PendingWork[] = [];
  for (const meeting of Object.values(state.unsavedMeetings)) {
    work.push({
      kind: 'meeting-save',
      label: meeting.lines > 0 ? `${lines(meeting.lines)} of “${meeting.title}”` : `the meeting “${meeting.title}”`,
    });
  }
  for (const entry of Object.values(state.liveFinishes)) {
    const count = entry.waiting.length + entry.unsent.length + (entry.sending ?? 0);
    if (count === 0 || entry.gone) continue;
    const saved = entry.meetingId ? state.meetings.find((meeting) => meeting.id === entry.meetingId) : undefined;
    const title = saved?.title ?? entry.meetTitle ?? DEFAULT_MEETING_TITLE;
    work.push({ kind: 'meeting-lines', label: `${lines(count)} of “${title}”` });
  }
  for (const dictation of state.unsavedDictations) {
    work.push({ kind: 'dictation-save', label: `a dictation: “${excerpt(dictation.text)}”` });
  }
  return work;
}

// Tells the back end whenever the list changes, so a quit asks first while
// anything would be lost; a list the back end could not take is told again
// until it takes it (or the tries run out). Returns its removal.
export function startPendingWorkReport(): () => void {
  // the list the back end took, and the one on its way with its failed tries
  let told = '[]';
  let sending: { text: string; attempt: number } | null = null;
  let retry: ReturnType<typeof setTimeout> | undefined;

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
        retry = setTimeout(() => tell(useAppStore.getState(), attempt + 1), retryDelay(attempt));
      },
    );
  };

  const tell = (state: AppState, attempt = 0) => {
    const items = pendingWorkOf(state);
    const text = JSON.stringify(items);
    // the latest list on its way, or else the one taken
    if (text === (sending ? sending.text : told)) return;
    clearTimeout(retry);
    send(items, text, attempt);
  };
  tell(useAppStore.getState());
  const off = useAppStore.subscribe((state) => tell(state));
  return () => {
    off();
    clearTimeout(retry);
  };
}

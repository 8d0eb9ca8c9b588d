import { errorText, invoke, uiLog, type PendingWork } from '../bridge';
import { DEFAULT_MEETING_TITLE } from '../rules/meetingTitle';
import type { AppState } from './appTypes';
import { useAppStore } from './app';

const EXCERPT_CHARS = 40;

function lines(count: number): string {
  return count === 1 ? '1 line' : `${count} lines`;
}

function excerpt(text: string): string {
  const chars = Array.from(text.trim());
  return chars.length > EXCERPT_CHARS ? `${chars.slice(0, EXCERPT_CHARS).join('').trimEnd()}…` : chars.join('');
}

// What the window holds that is not stored yet, in the user's words: the
// meetings whose save waits for a retry, the finishing lines of saved
// meetings not appended yet, and the dictations whose save waits.
export function pendingWorkOf(state: AppState): PendingWork[] {
  const work: PendingWork[] = [];
  for (const meeting of Object.values(state.unsavedMeetings)) {
    work.push({
      kind: 'meeting-save',
      label: meeting.lines > 0 ? `${lines(meeting.lines)} of “${meeting.title}”` : `the meeting “${meeting.title}”`,
    });
  }
  for (const entry of Object.values(state.liveFinishes)) {
    const count = entry.waiting.length + entry.unsent.length;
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
// anything would be lost. Returns its removal.
export function startPendingWorkReport(): () => void {
  let told = '[]';
  const tell = (state: AppState) => {
    const items = pendingWorkOf(state);
    const text = JSON.stringify(items);
    if (text === told) return;
    told = text;
    invoke('app_set_pending_work', { items }).catch(
      (error) => void uiLog(`pending work: the back end could not be told: ${errorText(error)}`),
    );
  };
  tell(useAppStore.getState());
  return useAppStore.subscribe(tell);
}

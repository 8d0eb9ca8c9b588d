import { invoke } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import type { AppState } from './appTypes';
import type { Store } from './finishingEntries';
import { speakerContext } from './speakerContext';

type Change = (state: AppState) => Partial<AppState>;
const noChange: Change = () => ({});

// One meeting of the library's list reloaded after a change to it alone: its
// row as the library holds it now takes its place in the list, together with
// `alongside` (what the page stops laying over the meeting once the library
// holds it), so the list never shows the meeting without the change. A
// meeting the list does not show yet reloads the list.
export async function reloadMeeting(s: Store, meetingId: string, alongside: Change = noChange): Promise<void> {
  if (!s.get().meetings.some((meeting) => meeting.id === meetingId)) {
    await s.get().loadLibrary();
    s.set(alongside);
    return;
  }
  try {
    const record = await invoke('library_get_meeting', { id: meetingId });
    if (!record) {
      s.set((state) => ({ ...alongside(state), meetings: withoutMeeting(state, meetingId) }));
      return;
    }
    const view = meetingView(record, speakerContext());
    s.set((state) => ({ ...alongside(state), meetings: state.meetings.map((meeting) => (meeting.id === meetingId ? view : meeting)) }));
  } catch (error) {
    console.error(`reloading the meeting ${meetingId} failed`, error);
    s.set(alongside);
  }
}

// The meeting is gone from the library: the list no longer shows it.
export function dropMeeting(s: Store, meetingId: string): void {
  s.set((state) => ({ meetings: withoutMeeting(state, meetingId) }));
}

const withoutMeeting = (state: AppState, meetingId: string) => state.meetings.filter((meeting) => meeting.id !== meetingId);

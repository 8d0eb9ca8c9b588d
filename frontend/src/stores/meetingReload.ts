import { invoke } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import type { Store } from './finishingEntries';
import { speakerContext } from './speakerContext';

// One meeting of the library's list reloaded after a change to it alone: its
// row as the library holds it now takes its place in the list. A meeting
// the list does not show yet reloads the list.
export async function reloadMeeting(s: Store, meetingId: string): Promise<void> {
  if (!s.get().meetings.some((meeting) => meeting.id === meetingId)) {
    await s.get().loadLibrary();
    return;
  }
  try {
    const record = await invoke('library_get_meeting', { id: meetingId });
    if (!record) {
      dropMeeting(s, meetingId);
      return;
    }
    const view = meetingView(record, speakerContext());
    s.set((state) => ({ meetings: state.meetings.map((meeting) => (meeting.id === meetingId ? view : meeting)) }));
  } catch (error) {
    console.error(`reloading the meeting ${meetingId} failed`, error);
  }
}

// The meeting is gone from the library: the list no longer shows it.
export function dropMeeting(s: Store, meetingId: string): void {
  s.set((state) => ({ meetings: state.meetings.filter((meeting) => meeting.id !== meetingId) }));
}

import { invoke } from '../bridge';
import { meetingView, type MeetingView } from '../rules/libraryViews';
import type { AppState } from './appTypes';
import type { Store } from './finishingEntries';
import { speakerContext } from './speakerContext';

type Change = (state: AppState) => Partial<AppState>;
const noChange: Change = () => ({});

// Reads of the library land in any order. Each read of one meeting or of the
// whole list is numbered as it is asked; a row is replaced only by a read
// asked after the one it shows, so an older read never brings an older row
// back. The numbers only grow, whatever store asks.
let readsAsked = 0;
export const nextLibraryRead = (): number => ++readsAsked;

// The read that asked last for the meeting's row, as the list shows it.
const shownRead = (state: AppState, meetingId: string) => Math.max(state.libraryReads.whole, state.libraryReads.rows[meetingId] ?? 0);

// The whole list of `read` in place of the one shown: each row shows the
// newer of the list's read and its own last reload.
export function landWholeList(read: number, meetings: readonly MeetingView[]): Change {
  return (state) => {
    if (read < state.libraryReads.whole) return {};
    const rows: Record<string, number> = {};
    for (const [meetingId, rowRead] of Object.entries(state.libraryReads.rows)) if (rowRead > read) rows[meetingId] = rowRead;
    const shown = new Map(state.meetings.map((meeting) => [meeting.id, meeting]));
    // a row read later as gone stays gone; one read later stays as read
    const landed = meetings.flatMap((meeting) => (meeting.id in rows ? (shown.has(meeting.id) ? [shown.get(meeting.id)!] : []) : [meeting]));
    state.meetings.forEach((meeting, index) => {
      if (meeting.id in rows && !meetings.some((listed) => listed.id === meeting.id)) landed.splice(index, 0, meeting);
    });
    return { meetings: landed, libraryReads: { whole: read, rows } };
  };
}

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
  const read = nextLibraryRead();
  try {
    const record = await invoke('library_get_meeting', { id: meetingId });
    const view = record ? meetingView(record, speakerContext()) : null;
    s.set((state) => {
      // a read asked later shows the meeting already
      if (shownRead(state, meetingId) > read) return alongside(state);
      return {
        ...alongside(state),
        meetings: view ? state.meetings.map((meeting) => (meeting.id === meetingId ? view : meeting)) : withoutMeeting(state, meetingId),
        libraryReads: { ...state.libraryReads, rows: { ...state.libraryReads.rows, [meetingId]: read } },
      };
    });
  } catch (error) {
    console.error(`reloading the meeting ${meetingId} failed`, error);
    s.set(alongside);
  }
}

// The meeting is gone from the library: the list no longer shows it.
export function dropMeeting(s: Store, meetingId: string): void {
  const read = nextLibraryRead();
  s.set((state) => ({ meetings: withoutMeeting(state, meetingId), libraryReads: { ...state.libraryReads, rows: { ...state.libraryReads.rows, [meetingId]: read } } }));
}

const withoutMeeting = (state: AppState, meetingId: string) => state.meetings.filter((meeting) => meeting.id !== meetingId);

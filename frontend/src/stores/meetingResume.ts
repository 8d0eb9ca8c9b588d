import type { MeetingSlice } from './appTypes';
import { entryOf, type Store } from './finishingEntries';
import { beginFinishing } from './finishingStart';

// Taking over a stopped meeting whose live session still finishes, with
// what the back end says it still owes: a meeting an earlier page saved
// keeps its row, one it did not is saved with the lines its session sent so
// far (or waits for its first, as after a stop).
export function resumeActions(s: Store): Pick<MeetingSlice, 'resumeFinishingMeeting'> {
  return {
    resumeFinishingMeeting({ session, captureId, meetingId, lines, durationSec, report }) {
      if (entryOf(s, captureId)) return;
      beginFinishing(s, { captureId, session, lines, durationSec, meetTitle: null, report, savedEarlier: meetingId !== null }, meetingId);
    },
  };
}

import type { MeetingSlice } from './appTypes';
import { entryOf, type Store } from './finishingEntries';
import { beginFinishing } from './finishingStart';

// Taking over a stopped meeting whose live session still finishes: a meeting
// an earlier page saved keeps its row, one it did not is saved with the
// lines its session sent so far.
export function resumeActions(s: Store): Pick<MeetingSlice, 'resumeFinishingMeeting'> {
  return {
    resumeFinishingMeeting({ session, captureId, meetingId, lines, durationSec }) {
      if (entryOf(s, captureId)) return;
      beginFinishing(
        s,
        {
          captureId,
          session,
          lines,
          durationSec,
          meetTitle: null,
          report: { pendingSecs: 0, etaSecs: null, done: false, failed: false },
          savedEarlier: meetingId !== null,
        },
        meetingId !== null
          ? { phase: 'saved', meetingId, failures: 0, error: null }
          : lines.length > 0
            ? { phase: 'saving', failures: 0 }
            : { phase: 'awaiting-lines' },
      );
    },
  };
}

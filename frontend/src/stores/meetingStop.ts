import type { MeetingSlice, StoppedMeeting } from './appTypes';
import { entryOf, type Store } from './finishingEntries';
import { beginFinishing } from './finishingStart';

// A meeting's stop: it becomes a finishing meeting keyed by its capture, with
// the lines the user saw, what its session owed at the stop, and is saved as
// that value.
export function stopActions(s: Store): Pick<MeetingSlice, 'finishStoppedMeeting'> {
  return {
    finishStoppedMeeting(stopped: StoppedMeeting) {
      if (entryOf(s, stopped.captureId)) return;
      beginFinishing(s, {
        captureId: stopped.captureId,
        session: stopped.session,
        lines: stopped.lines,
        durationSec: stopped.durationSec,
        meetTitle: stopped.meetTitle,
        report: { pendingSecs: stopped.pendingSecs, etaSecs: stopped.etaSecs, done: stopped.session === null, failed: false },
        savedEarlier: false,
      });
    },
  };
}

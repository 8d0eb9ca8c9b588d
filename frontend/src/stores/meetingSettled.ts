import { uiLog, type RecordingSettled } from '../bridge';
import type { MeetingSlice } from './appTypes';
import { entryOf, moveEntry, type Store } from './finishingEntries';
import { finishing, meetingIdOf } from './finishingMeeting';
import { dropMeeting, reloadMeeting } from './meetingReload';

// The back end completed a recording (its row holds every line, its audio is
// linked and its cut-short mark written), or let it go: deleted by the user,
// or removed because its audio held no speech and no line was made of it.
// The page refreshes that row, or drops the meeting from its lists, and is
// done with that meeting.
export function settledActions(s: Store): Pick<MeetingSlice, 'recordingSettled'> {
  return {
    recordingSettled(payload: RecordingSettled) {
      const outcome = payload.silent ? 'removed as silent' : payload.deleted ? 'deleted' : (payload.row ?? 'no row');
      void uiLog(
        `recording of capture ${payload.captureId} settled: ${outcome}` +
          (payload.untranscribedSec > 0 ? `, ${payload.untranscribedSec.toFixed(1)}s not transcribed` : ''),
      );
      const entry = payload.kind === 'meeting' ? entryOf(s, payload.captureId) : undefined;
      // the meeting the page saved it as, which the row names when kept
      const saved = entry ? meetingIdOf(entry.state) : null;
      const gone = payload.deleted || payload.silent;
      if (entry && finishing(entry)) {
        moveEntry(s, payload.captureId, { phase: 'done', meetingId: gone ? null : payload.row });
      }
      const meetingId = payload.row ?? saved;
      if (payload.kind !== 'meeting' || meetingId === null) void s.get().loadLibrary();
      else if (gone) dropMeeting(s, meetingId);
      else void reloadMeeting(s, meetingId);
    },
  };
}

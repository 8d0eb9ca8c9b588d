import { uiLog, type RecordingSettled } from '../bridge';
import type { MeetingSlice } from './appTypes';
import { entryOf, moveEntry, type Store } from './finishingEntries';
import { finishing } from './finishingMeeting';

// The back end completed a recording (its row holds every line, its audio is
// linked and its cut-short mark written), or let it go: the page refreshes
// the row and is done with that meeting.
export function settledActions(s: Store): Pick<MeetingSlice, 'recordingSettled'> {
  return {
    recordingSettled(payload: RecordingSettled) {
      void uiLog(
        `recording of capture ${payload.captureId} settled: ${payload.deleted ? 'deleted' : (payload.row ?? 'no row')}` +
          (payload.untranscribedSec > 0 ? `, ${payload.untranscribedSec.toFixed(1)}s not transcribed` : ''),
      );
      const entry = payload.kind === 'meeting' ? entryOf(s, payload.captureId) : undefined;
      if (entry && finishing(entry)) {
        moveEntry(s, payload.captureId, { phase: 'done', meetingId: payload.deleted ? null : payload.row });
      }
      void s.get().loadLibrary();
    },
  };
}

import type { LiveFinish } from '../bridge';
import type { MeetingSlice } from './appTypes';
import { entryOfSession, keepEarlyFinish, moveEntry, patchEntry, type Store } from './finishingEntries';
import { nextReport } from './finishLeft';
import { sendLines } from './meetingAppends';

// A live session's reports after its stop: what it still owes, and its end,
// which closes the meeting waiting on it.

function applyReport(s: Store, payload: LiveFinish): void {
  const entry = entryOfSession(s, payload.session);
  if (!entry) {
    keepEarlyFinish(s, payload);
    return;
  }
  const { captureId } = entry;
  patchEntry(s, captureId, { report: nextReport(payload) });
  if (!payload.done) return;
  if (entry.state.phase === 'awaiting-lines') moveEntry(s, captureId, { phase: 'done', meetingId: null });
  else if (entry.state.phase === 'saved') void sendLines(s, captureId);
}

export function reportActions(s: Store): Pick<MeetingSlice, 'applyLiveFinish'> {
  return {
    applyLiveFinish(payload) {
      applyReport(s, payload);
    },
  };
}

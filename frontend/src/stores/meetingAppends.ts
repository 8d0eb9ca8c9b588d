import { errorCode, errorText, invoke, uiLog } from '../bridge';
import { segmentInputs, type LiveLine } from '../rules/liveLines';
import { clearBatchTimer, entryOf, patchEntry, setBatchTimer, unsentOf, type Store } from './finishingEntries';
import { nameSpeakers } from './meetingSpeakers';
import { speakerContext } from './speakerContext';

// A finishing session's lines, appended to its saved meeting in batches, one
// append after another.

export const APPEND_BATCH_MS = 1500;

export function addToBatch(s: Store, session: number, lines: readonly LiveLine[]): void {
  if (!lines.length) return;
  patchEntry(s, session, { unsent: [...unsentOf(s, session), ...lines] });
  if (entryOf(s, session)?.batchTimer === undefined) {
    setBatchTimer(s, session, () => void sendBatch(s, session), APPEND_BATCH_MS);
  }
}

// Sends the session's waiting lines after its earlier appends; a failed
// append puts its lines back in front of the next batch.
export function sendBatch(s: Store, session: number): Promise<void> {
  clearBatchTimer(s, session);
  const lines = unsentOf(s, session);
  patchEntry(s, session, { unsent: [] });
  const previous = entryOf(s, session)?.appends ?? Promise.resolve();
  if (!lines.length) return previous;
  const run = previous.then(() => appendLines(s, session, lines));
  patchEntry(s, session, { appends: run });
  return run;
}

async function appendLines(s: Store, session: number, lines: LiveLine[]): Promise<void> {
  const meetingId = entryOf(s, session)?.meetingId;
  if (!meetingId) return;
  // the lines are pending while their append is under way
  const sending = (change: number) => patchEntry(s, session, { sending: (entryOf(s, session)?.sending ?? 0) + change });
  sending(lines.length);
  try {
    const count = await invoke('library_append_meeting_segments', {
      id: meetingId,
      segments: segmentInputs(lines, speakerContext()),
    }).finally(() => sending(-lines.length));
    patchEntry(s, session, { appended: (entryOf(s, session)?.appended ?? 0) + count });
  } catch (error) {
    if (errorCode(error) === 'meeting_not_found') {
      // The meeting was deleted meanwhile: nothing can take these lines.
      void uiLog(`meeting: ${meetingId} is gone from the library; its ${lines.length} finishing line(s) are dropped`);
      patchEntry(s, session, { gone: true });
      return;
    }
    console.error('appending finishing lines failed; they go with the next batch', error);
    patchEntry(s, session, { appendError: errorText(error) });
    patchEntry(s, session, { unsent: [...lines, ...unsentOf(s, session)] });
    return;
  }
  await nameSpeakers(meetingId, lines, 'naming a speaker of finishing lines failed');
  void s.get().loadLibrary();
}

export function dropSession(s: Store, session: number): void {
  clearBatchTimer(s, session);
  patchEntry(s, session, { waiting: [], unsent: [], appends: undefined });
}

import { errorCode, errorText, invoke, uiLog } from '../bridge';
import { segmentInputs, type LiveLine } from '../rules/liveLines';
import { clearEntryTimer, entryOf, moveEntry, patchEntry, setEntryTimer, type Store } from './finishingEntries';
import { closeMeeting } from './meetingFinish';
import { reloadMeeting } from './meetingReload';
import { nameSpeakers } from './meetingSpeakers';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { speakerContext } from './speakerContext';

// A saved meeting's finishing lines, appended in batches, one append at a
// time; a failed append keeps its lines in front and is tried again.

export const APPEND_BATCH_MS = 1500;

// Keeps finishing lines until they are stored; a saved meeting sends them
// with its next batch.
export function queueLines(s: Store, captureId: number, lines: readonly LiveLine[]): void {
  const entry = entryOf(s, captureId);
  if (!entry || !lines.length) return;
  patchEntry(s, captureId, { unstored: [...entry.unstored, ...lines] });
  scheduleBatch(s, captureId);
}

function scheduleBatch(s: Store, captureId: number): void {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saved' || entry.sending > 0 || entry.timer !== undefined) return;
  setEntryTimer(s, captureId, () => void sendLines(s, captureId), APPEND_BATCH_MS);
}

// Sends every line not stored yet, unless an append is on its way (its
// answer sends what came meanwhile); once the session has finished and
// everything is stored, the meeting closes.
export async function sendLines(s: Store, captureId: number): Promise<void> {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saved' || entry.sending > 0) return;
  clearEntryTimer(s, captureId);
  const { meetingId } = entry.state;
  const lines = entry.unstored;
  if (!lines.length) {
    if (entry.report.done) await closeMeeting(s, captureId);
    return;
  }
  patchEntry(s, captureId, { sending: lines.length });
  let count: number;
  try {
    count = await invoke('library_append_meeting_segments', { id: meetingId, segments: segmentInputs(lines, speakerContext()) });
  } catch (error) {
    patchEntry(s, captureId, { sending: 0 });
    appendFailed(s, captureId, meetingId, lines.length, error);
    return;
  }
  const now = entryOf(s, captureId);
  if (!now) return;
  patchEntry(s, captureId, { sending: 0, unstored: now.unstored.slice(lines.length), appended: now.appended + count });
  if (now.state.phase === 'saved' && now.state.failures > 0) moveEntry(s, captureId, { ...now.state, failures: 0, error: null });
  await nameSpeakers(meetingId, lines, 'naming a speaker of finishing lines failed');
  void reloadMeeting(s, meetingId);
  const after = entryOf(s, captureId);
  if (after?.state.phase !== 'saved') return;
  if (after.report.done) await sendLines(s, captureId);
  else scheduleBatch(s, captureId);
}

function appendFailed(s: Store, captureId: number, meetingId: string, count: number, error: unknown): void {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saved') return;
  if (errorCode(error) === 'meeting_not_found') {
    // The meeting was deleted meanwhile: nothing takes these lines, and a
    // deletion is final.
    void uiLog(`meeting: ${meetingId} is gone from the library; its ${count} finishing line(s) are dropped`);
    moveEntry(s, captureId, { phase: 'done', meetingId: null });
    return;
  }
  const failures = entry.state.failures + 1;
  if (failures >= MAX_SAVE_ATTEMPTS) {
    void uiLog(`meeting: gave up storing ${entry.unstored.length} finishing line(s) after ${failures} attempts: ${errorText(error)}`);
    s.get().showToast(`ORVEL couldn't store the last lines of a meeting: ${errorText(error)}`, { durationMs: 9_000 });
    moveEntry(s, captureId, { phase: 'not-saved', meetingId, error: errorText(error) });
    return;
  }
  console.error('appending finishing lines failed; they are tried again', error);
  moveEntry(s, captureId, { phase: 'saved', meetingId, failures, error: errorText(error) });
  setEntryTimer(s, captureId, () => void sendLines(s, captureId), retryDelay(failures - 1));
}

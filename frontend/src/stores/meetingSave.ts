import { errorCode, errorText, invoke, uiLog } from '../bridge';
import { meetingInput } from '../rules/liveLines';
import { entryOf, moveEntry, patchEntry, setEntryTimer, type Store } from './finishingEntries';
import { sendLines } from './meetingAppends';
import { reloadMeeting } from './meetingReload';
import { nameSpeakers } from './meetingSpeakers';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// The save of a stopped meeting, always with its capture id: its lines, title
// and length. A failed save keeps everything, tells the user once and is
// tried again by the meeting's timer until it is stored or the tries run out
// (then the user is told, and what it holds stays listed as not saved).
export async function saveEntry(s: Store, captureId: number): Promise<void> {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saving') return;
  const { failures } = entry.state;
  const context = speakerContext();
  const { engine } = currentSettings();
  const input = meetingInput(
    entry.lines,
    { title: entry.title, durationSec: entry.durationSec, language: engine.language ?? null, modelId: engine.modelId },
    context,
  );
  let id: string;
  try {
    id = await invoke('library_save_meeting', { meeting: input, captureId });
  } catch (error) {
    saveFailed(s, captureId, failures + 1, error);
    return;
  }
  await nameSpeakers(id, entry.lines, 'naming a speaker of the meeting failed');
  if (failures > 0) {
    void uiLog(`meeting: saved after ${failures + 1} attempts`);
    s.get().showToast('Meeting saved');
  }
  patchEntry(s, captureId, { savedLines: input.segments?.length ?? 0 });
  // the lines shown since the stop are this meeting's: its polish may replace them
  s.set({ lastMeetingSave: { lines: entry.lines, meetingId: id } });
  if (moveEntry(s, captureId, { phase: 'saved', meetingId: id, failures: 0, error: null })) {
    // what came while it was saved goes now once its session has finished,
    // else with the next batch
    await sendLines(s, captureId);
  }
  void reloadMeeting(s, id);
}

function saveFailed(s: Store, captureId: number, failures: number, error: unknown): void {
  console.error('saving the meeting failed', error);
  // the back end settled it meanwhile: nothing is left to try
  if (entryOf(s, captureId)?.state.phase !== 'saving') return;
  if (errorCode(error) === 'meeting_not_found') {
    // its recording's row was deleted by the user: a deletion is final
    void uiLog(`meeting: the row of capture ${captureId} was deleted; its save is dropped`);
    moveEntry(s, captureId, { phase: 'done', meetingId: null });
    return;
  }
  if (failures >= MAX_SAVE_ATTEMPTS) {
    void uiLog(`meeting: save given up after ${failures} attempts: ${errorText(error)}`);
    s.get().showToast(`ORVEL couldn't save this meeting: ${errorText(error)}`, { durationMs: 9_000 });
    moveEntry(s, captureId, { phase: 'not-saved', meetingId: null, error: errorText(error) });
    void s.get().loadLibrary();
    return;
  }
  if (failures === 1) {
    s.get().showToast("ORVEL couldn't save this meeting yet. Its transcript is kept and saving is tried again.", {
      durationMs: 6000,
    });
  }
  if (!moveEntry(s, captureId, { phase: 'retrying', failures, error: errorText(error) })) return;
  setEntryTimer(
    s,
    captureId,
    () => {
      if (moveEntry(s, captureId, { phase: 'saving', failures })) void saveEntry(s, captureId);
    },
    retryDelay(failures - 1),
  );
  void s.get().loadLibrary();
}

import { errorText, invoke, uiLog } from '../bridge';
import { meetingInput, type LiveLine } from '../rules/liveLines';
import { meetingTitle } from '../rules/meetingTitle';
import type { UnsavedMeeting } from './appTypes';
import { patchEntry, removeEntry, takeWaiting, type Store } from './finishingEntries';
import { addToBatch, dropSession } from './meetingAppends';
import { finalise } from './meetingFinish';
import { nameSpeakers } from './meetingSpeakers';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// One save of a meeting: its lines, what it is saved with, and who hears
// the outcome (`onSaved` its id once it is stored, `onGiveUp` when its
// attempts ran out).
export interface MeetingSave {
  lines: LiveLine[];
  durationSec: number;
  // the live session whose finishing lines go to this meeting
  session: number | null;
  meetTitle: string | null;
  // the recording's capture: the library keeps one meeting per capture
  captureId?: number | null;
  onSaved: (id: string) => void;
  onGiveUp: () => void;
  // the failed tries so far, and the save's number in `unsavedMeetings`
  attempt?: number;
  save?: number;
}

let meetingSaves = 0;

function keepUnsavedMeeting(s: Store, save: number, meeting: UnsavedMeeting | null): void {
  s.set((state) => {
    const rest = { ...state.unsavedMeetings };
    if (meeting) rest[save] = meeting;
    else delete rest[save];
    return { unsavedMeetings: rest };
  });
}

function markSaved(s: Store, session: number, meetingId: string, savedLines: number): void {
  patchEntry(s, session, { meetingId, savedLines, save: 'saved' });
  addToBatch(s, session, takeWaiting(s, session));
  void finalise(s, session);
}

// One save of a meeting; a failed one keeps its lines, tells the user once
// and is tried again until it is stored or the attempts run out (and the
// user is told).
export async function saveMeeting(s: Store, request: MeetingSave): Promise<string | null> {
  const { lines, durationSec, session, meetTitle, onSaved, onGiveUp } = request;
  const attempt = request.attempt ?? 0;
  const save = request.save ?? ++meetingSaves;
  const context = speakerContext();
  const { title, source } = meetingTitle(lines, meetTitle, context);
  if (attempt === 0) void uiLog(`meeting: titled from ${source} (${Array.from(title).length} chars)`);
  const { engine } = currentSettings();
  const input = meetingInput(
    lines,
    { title, durationSec, language: engine.language ?? null, modelId: engine.modelId },
    context,
  );
  // pending from the first try on, until the library answers
  keepUnsavedMeeting(s, save, { title, lines: lines.length });
  let id: string;
  try {
    const { captureId } = request;
    id = await invoke('library_save_meeting', captureId != null ? { meeting: input, captureId } : { meeting: input });
  } catch (error) {
    console.error('saving the meeting failed', error);
    if (attempt + 1 >= MAX_SAVE_ATTEMPTS) {
      keepUnsavedMeeting(s, save, null);
      void uiLog(`meeting: save given up after ${attempt + 1} attempts: ${errorText(error)}`);
      s.get().showToast(`ORVEL couldn't save this meeting: ${errorText(error)}`, { durationMs: 9_000 });
      if (session !== null) {
        dropSession(s, session);
        removeEntry(s, session);
      }
      onGiveUp();
      void s.get().loadLibrary();
      return null;
    }
    if (attempt === 0) {
      s.get().showToast("ORVEL couldn't save this meeting yet. Its transcript is kept and saving is tried again.", {
        durationMs: 6000,
      });
    }
    setTimeout(() => void saveMeeting(s, { ...request, attempt: attempt + 1, save }), retryDelay(attempt));
    void s.get().loadLibrary();
    return null;
  }
  keepUnsavedMeeting(s, save, null);
  await nameSpeakers(id, lines, 'naming a speaker of the meeting failed');
  if (attempt > 0) {
    void uiLog(`meeting: saved after ${attempt + 1} attempts`);
    s.get().showToast('Meeting saved');
  }
  if (session !== null) markSaved(s, session, id, input.segments?.length ?? 0);
  onSaved(id);
  void s.get().loadLibrary();
  return id;
}

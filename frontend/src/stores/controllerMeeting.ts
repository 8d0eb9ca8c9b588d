import { uiLog, type CaptureFinished, type MeetingSource } from '../bridge';
import { durationWords } from '../rules/meetingTitle';
import type { AppSettings } from '../rules/settings';
import { app } from './controllerStore';
import { meetingPolishJob } from './meetingPolishJob';

// A meeting's finish once its capture has put its audio away: the polish
// pass of the meeting it was saved as run (once the meeting has finished),
// offered or skipped (its audio and cut-short mark are the back end's to
// write).

type PolishDecision = 'skip' | 'run' | 'offer';

// by policy; any other policy ("auto") offers it
const POLISH_DECISIONS: Partial<Record<string, PolishDecision>> = { never: 'skip', always: 'run' };

// The sources worth a polish: those with a second of strong speech.
function polishSources(payload: CaptureFinished): MeetingSource[] {
  return payload.sources
    .filter((source) => source.hasSpeech && (source.strongMs ?? source.speechMs ?? 0) >= 1_000)
    .map((source) => ({
      wavPath: source.wavPath,
      speaker: source.kind === 'system' ? 1 : 0,
      strongSpeech: source.strongSpeech ?? true,
    }));
}

// Seconds the disk refused are said.
function tellLostSeconds(payload: CaptureFinished): void {
  if (payload.lostSec) {
    app().showToast(`Your disk was full, so ${durationWords(payload.lostSec)} of this meeting couldn't be recorded.`, {
      durationMs: 10_000,
    });
  }
}

export async function finishMeeting(payload: CaptureFinished, config: AppSettings): Promise<void> {
  tellLostSeconds(payload);
  const meetingId = await app().meetingIdForCapture(payload.captureId);
  if (!meetingId) {
    void uiLog('meeting: no saved meeting to polish (no live segments)');
    return;
  }
  const sources = polishSources(payload);
  if (sources.length === 0) {
    void uiLog('meeting: no source passed the gate; nothing to polish');
    return;
  }
  const policy = config.engine.meetingPolish;
  const decision = POLISH_DECISIONS[policy] ?? 'offer';
  const { job, placement } = meetingPolishJob(meetingId, sources, config);
  void uiLog(`meeting polish: decision=${decision} policy=${policy} ${placement}`);
  if (decision === 'skip') return;
  // a meeting still finishing is polished once every line of it is stored
  if (decision === 'run') void app().startMeetingPolish(job);
  else app().offerMeetingPolish(job);
}

// A meeting with no source to polish: none held speech, or none could be
// prepared (the back end keeps its raw recording).
export function finishSilentMeeting(payload: CaptureFinished): void {
  void uiLog('meeting: its recording held no speech; nothing to polish');
  tellLostSeconds(payload);
}

import { invoke, uiLog, type CaptureFinished, type MeetingSource } from '../bridge';
import { lineFromSegment } from '../rules/liveLines';
import { durationWords } from '../rules/meetingTitle';
import { deviceKindOf } from '../rules/models';
import { promptFor } from '../rules/prompt';
import type { AppSettings } from '../rules/settings';
import { languageSetting } from './controllerDictation';
import { app } from './controllerStore';
import { meetingIdOf } from './finishingMeeting';
import { useModelStore } from './models';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// A meeting's finish once its capture has put its audio away: the polish
// pass of the meeting it was saved as run, offered or skipped (its audio and
// cut-short mark are the back end's to write).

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
  const device = useModelStore.getState().engineDevice;
  const kind = deviceKindOf(device);
  const parallel = kind !== 'igpu' && kind !== 'cpu';
  void uiLog(
    `meeting polish: decision=${decision} policy=${policy} device=${kind}${device?.name ? ` (${device.name})` : ''} parallel=${parallel} sources=${sources.length}`,
  );
  const prompt = promptFor(config.engine, 'meeting');
  const opts = {
    sources,
    temperature: config.engine.creativity,
    modelId: config.engine.modelId,
    language: languageSetting(config),
    ...(prompt ? { prompt } : {}),
    parallel,
  };
  const job = {
    meetingId,
    run: async () => {
      const reply = await invoke('engine_transcribe_meeting', { opts });
      const typing = currentSettings().typing;
      const context = speakerContext();
      return reply.segments.map((segment) => lineFromSegment(segment, typing, context, false));
    },
  };
  if (decision === 'skip') return;
  const finishing = Object.values(app().finishingMeetings).some(
    (entry) => meetingIdOf(entry.state) === meetingId && !entry.report.done,
  );
  if (decision === 'run' && !finishing) void app().startMeetingPolish(job);
  else app().offerMeetingPolish(job);
}

// A meeting with no source to polish: none held speech, or none could be
// prepared (the back end keeps its raw recording).
export function finishSilentMeeting(payload: CaptureFinished): void {
  void uiLog('meeting: its recording held no speech; nothing to polish');
  tellLostSeconds(payload);
}

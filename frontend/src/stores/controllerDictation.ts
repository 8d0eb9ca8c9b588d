import { errorText, invoke, uiLog, type CaptureFinished, type TypeTextResult } from '../bridge';
import { postProcess, silenceVerdict } from '../rules/dictationText';
import type { LiveLine } from '../rules/liveLines';
import { promptFor } from '../rules/prompt';
import { languageSetting, type AppSettings } from '../rules/settings';
import { app, isCurrent, patchRecording, releaseCapture, setController } from './controllerStore';
import { doneSound } from './doneSound';

// A dictation's finish: its audio transcribed, its text typed and saved.

// A dictation that heard nothing: the notice says so, and its audio goes.
export function finishSilentDictation(captureId: number): void {
  app().clearLiveTranscriptions();
  setController({ noSpeechNotice: true });
  void releaseCapture(captureId);
}

// What a typing that failed outright leaves: nothing pasted, nothing on the
// clipboard.
const NOTHING_TYPED: TypeTextResult = { sent: false, confirmed: false, reason: null, onClipboard: false };

async function typeText(text: string): Promise<TypeTextResult> {
  try {
    return await invoke('type_text', { text });
  } catch (error) {
    void uiLog(`dictation: type_text FAILED: ${errorText(error)}`);
    return NOTHING_TYPED;
  }
}

export async function finishDictation(payload: CaptureFinished, config: AppSettings, recordingId: number): Promise<void> {
  const mic = payload.sources.find((source) => source.kind === 'mic');
  const strongSpeech = mic?.strongSpeech ?? true;
  const prompt = promptFor(config.engine, 'dictation');
  void uiLog('dictation: calling engine_transcribe');
  const reply = await invoke('engine_transcribe', {
    opts: {
      wavPath: payload.wavPath,
      captureId: payload.captureId,
      temperature: config.engine.creativity,
      strongSpeech,
      language: languageSetting(config),
      ...(prompt ? { prompt } : {}),
    },
  });
  const raw = reply.segments.map((segment) => segment.text).join('');
  void uiLog(`dictation: engine_transcribe returned ${reply.segments.length} segment(s), ${raw.length} chars`);
  if (!isCurrent(recordingId)) {
    void uiLog('dictation: transcription discarded (cancelled) - nothing typed');
    return;
  }
  const verdict = silenceVerdict(raw, strongSpeech);
  if (verdict.action === 'silence') {
    void uiLog(`dictation: nothing typed (${verdict.reason}, strongSpeech=${strongSpeech}, ${raw.length} chars)`);
    finishSilentDictation(payload.captureId);
    return;
  }
  const text = postProcess(raw, config.typing);
  if (text === '') {
    void uiLog('dictation: post-processed text is EMPTY - nothing typed');
    void releaseCapture(payload.captureId);
    return;
  }
  const line: LiveLine = { text, speaker: 'Me', speakerId: 0, timestamp: '00:00', provisional: false };
  app().setLiveTranscriptions([line]);
  void uiLog(`dictation: typing ${text.length} chars`);
  // Not stored yet from here on; a typing that fails still saves the text.
  const held = app().holdDictation(text.trim());
  patchRecording(recordingId, { heldDictation: held });
  const result = await typeText(text);
  void uiLog(
    `dictation: type_text done sent=${result.sent} confirmed=${result.confirmed} reason=${result.reason ?? '-'} onClipboard=${result.onClipboard}`,
  );
  if (!isCurrent(recordingId)) {
    void uiLog('dictation: cancelled while it was typed; it is not saved');
    return;
  }
  patchRecording(recordingId, { saved: true });
  const save = app().addDictation(text.trim(), payload.captureId, held);
  if (!result.confirmed) {
    // The notice says the text is in the library only once it is.
    const saved = await save;
    if (!isCurrent(recordingId)) return;
    setController({ insertionProblem: result, insertionSaved: saved });
  }
  if (config.feedback.doneSound) doneSound();
}

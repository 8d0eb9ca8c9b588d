import { invoke, uiLog, type CaptureFinished } from '../bridge';
import { postProcess, silenceVerdict } from '../rules/dictationText';
import type { LiveLine } from '../rules/liveLines';
import { promptFor } from '../rules/prompt';
import type { AppSettings } from '../rules/settings';
import { app, isCurrent, setController } from './controllerStore';
import { doneSound } from './doneSound';

// A dictation's finish: its audio transcribed, its text typed and saved.

export function languageSetting(config: AppSettings): string {
  return config.engine.language.trim() || 'auto';
}

// The notice that the dictation heard nothing.
export function showNoSpeech(): void {
  app().clearLiveTranscriptions();
  setController({ noSpeechNotice: true });
}

export async function finishDictation(payload: CaptureFinished, config: AppSettings, recordingId: number): Promise<void> {
  const mic = payload.sources.find((source) => source.kind === 'mic');
  const strongSpeech = mic?.strongSpeech ?? true;
  const prompt = promptFor(config.engine, 'dictation');
  void uiLog('dictation: calling engine_transcribe');
  const reply = await invoke('engine_transcribe', {
    opts: {
      wavPath: payload.wavPath,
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
    showNoSpeech();
    return;
  }
  const text = postProcess(raw, config.typing);
  if (text === '') {
    void uiLog('dictation: post-processed text is EMPTY - nothing typed');
    return;
  }
  const line: LiveLine = { text, speaker: 'Me', speakerId: 0, timestamp: '00:00', provisional: false };
  app().setLiveTranscriptions([line]);
  void uiLog(`dictation: typing ${text.length} chars`);
  const result = await invoke('type_text', { text });
  void uiLog(
    `dictation: type_text done sent=${result.sent} confirmed=${result.confirmed} reason=${result.reason ?? '-'} onClipboard=${result.onClipboard}`,
  );
  if (!isCurrent(recordingId)) {
    void uiLog('dictation: cancelled while it was typed; it is not saved');
    return;
  }
  const save = app().addDictation(text.trim(), payload.captureId);
  if (!result.confirmed) {
    // The notice says the text is in the library only once it is.
    const saved = await save;
    if (!isCurrent(recordingId)) return;
    setController({ insertionProblem: result, insertionSaved: saved });
  }
  if (config.feedback.doneSound) doneSound();
}

import { create } from 'zustand';
import {
  errorCode,
  errorText,
  invoke,
  listen,
  emit,
  uiLog,
  type CaptureFinished,
  type MeetingSource,
  type TypeTextResult,
  type UnlistenFn,
} from '../bridge';
import { postProcess, silenceVerdict } from '../rules/dictationText';
import { lineFromSegment, type LiveLine } from '../rules/liveLines';
import { durationWords } from '../rules/meetingTitle';
import { promptFor } from '../rules/prompt';
import type { AppSettings } from '../rules/settings';
import { useAppStore } from './app';
import { doneSound } from './doneSound';
import { liveMeetingOptions } from './liveMeetingOptions';
import { deviceKindOf } from '../rules/models';
import { prefillProfileName } from '../rules/settings';
import { useModelStore } from './models';
import { currentSettings, saveConfig, useSettingsStore } from './settings';
import { setMeetSelfName, speakerContext } from './speakerContext';

export type ControllerStatus = 'disconnected' | 'idle' | 'recording' | 'transcribing';
export type RecordingMode = 'dictate' | 'meeting';

// The recording state machine of the main window.
export interface ControllerState {
  status: ControllerStatus;
  recordingMode: RecordingMode | null;
  recordingAuto: boolean;
  backendPaused: boolean;
  osLanguage: string;
  noSpeechNotice: boolean;
  insertionProblem: TypeTextResult | null;
  // why the dictation waits for the engine: "meeting", "setup", "other"
  dictationWait: string | null;
  // the finished dictation is in the library already (its paste failed)
  dictationSaved: boolean;
}

const INITIAL: ControllerState = {
  status: 'disconnected',
  recordingMode: null,
  recordingAuto: false,
  backendPaused: false,
  osLanguage: '',
  noSpeechNotice: false,
  insertionProblem: null,
  dictationWait: null,
  dictationSaved: false,
};

export const useControllerStore = create<ControllerState>(() => ({ ...INITIAL }));

const state = () => useControllerStore.getState();
const set = (partial: Partial<ControllerState>) => useControllerStore.setState(partial);
const app = () => useAppStore.getState();

// What only the controller sees.
const internal = {
  captureModes: new Map<number, RecordingMode>(),
  currentCapture: null as number | null,
  cancelled: false,
  liveSession: null as number | null,
  callStart: false,
  popupShown: false,
};

function isBusy(): boolean {
  return state().status === 'recording' || state().status === 'transcribing';
}

function meetingRecording(): boolean {
  return state().recordingMode === 'meeting' && isBusy();
}

function meetingRecordingNow(): boolean {
  return state().recordingMode === 'meeting' && state().status === 'recording';
}

// ---- start and stop -------------------------------------------------------

export async function startRecording(mode: RecordingMode = 'dictate', options: { auto?: boolean } = {}): Promise<void> {
  const auto = options.auto === true && mode === 'meeting';
  const modelStatus = useModelStore.getState().modelStatus;
  if (modelStatus !== 'ready') {
    void uiLog(
      auto
        ? `meet: auto-start → skipped(model-${modelStatus})`
        : `startRecording(${mode}) refused: model status is '${modelStatus}'`,
    );
    return;
  }
  if (isBusy()) {
    void uiLog(
      auto
        ? `meet: auto-start → skipped(already-${state().status})`
        : `startRecording(${mode}) ignored: already '${state().status}'`,
    );
    return;
  }
  void uiLog(auto ? `startRecording(${mode}) for a Google Meet call` : `startRecording(${mode})`);

  internal.callStart = false;
  app().clearLiveTranscriptions();
  app().setLiveMeetTitle(null);
  internal.liveSession = null;
  app().setRecordingLiveSession(null);
  internal.cancelled = false;
  internal.currentCapture = null;
  set({
    noSpeechNotice: false,
    insertionProblem: null,
    dictationSaved: false,
    recordingAuto: auto,
    recordingMode: mode,
    status: 'recording',
  });

  const config = currentSettings();
  try {
    const captureId = await invoke('capture_start', {
      profile: mode === 'meeting' ? 'meeting' : 'dictation',
      micDeviceId: config.capture.inputDevice,
      keepAudio: config.storage.keepAudio,
      autoStart: auto,
    });
    if (typeof captureId === 'number') {
      internal.captureModes.set(captureId, mode);
      internal.currentCapture = captureId;
    }
  } catch (error) {
    const code = errorCode(error);
    if (code === 'file_transcribe_in_progress') {
      if (auto) void uiLog(`meet: auto-start → skipped(${code})`);
      else {
        void uiLog(`startRecording(${mode}) refused: a file transcription is running`);
        void invoke('main_show').catch(() => {});
        app().showToast(errorText(error), { durationMs: 5_000 });
      }
    } else if (auto) {
      void uiLog(`meet: auto-start → failed: ${errorText(error)}`);
      app().showToast(`Couldn't record this Meet call: ${errorText(error)}`, { durationMs: 6_000 });
    } else {
      window.alert(`Failed to start recording: ${errorText(error)}`);
    }
    set({ status: 'idle', recordingMode: null });
    return;
  }

  if (auto) {
    internal.callStart = true;
    app().showToast('Recording this Meet call', { durationMs: 4_000 });
    internal.popupShown = true;
    void uiLog('meeting popup: shown');
    void emit('meeting-popup:open').catch(() => {});
    invoke('meeting_popup_show').catch((error) => void uiLog(`meeting popup: could not be shown: ${errorText(error)}`));
  }

  if (mode === 'meeting') {
    try {
      const session = await invoke('engine_start_live_meeting', {
        opts: liveMeetingOptions(config, useModelStore.getState().downloadedModels),
      });
      if (typeof session === 'number') {
        internal.liveSession = session;
        app().setRecordingLiveSession(session);
      }
    } catch (error) {
      console.error('engine_start_live_meeting failed; the meeting records without live lines', error);
    }
  }
}

export async function stopRecording(): Promise<void> {
  if (state().status !== 'recording') return;
  internal.callStart = false;
  set({ status: 'transcribing' });

  if (state().recordingMode === 'meeting') {
    const captureId = internal.currentCapture;
    internal.currentCapture = null;
    let stop = { session: null as number | null, pendingSecs: 0, etaSecs: null as number | null };
    try {
      const reply = await invoke('engine_stop_live_meeting');
      if (reply) stop = reply;
    } catch (error) {
      console.error('engine_stop_live_meeting failed', error);
    }
    app().beginLiveFinish(stop, captureId);
    if (stop.session !== null && stop.pendingSecs > 0) {
      void uiLog(
        `meeting: stopped with ${stop.pendingSecs.toFixed(1)}s still owed (session ${stop.session}), finishing in the background`,
      );
    }
    internal.liveSession = null;
    app().setRecordingLiveSession(null);
    invoke('capture_stop').catch((error) => {
      if (captureId !== null) internal.captureModes.delete(captureId);
      void uiLog(`meeting: capture_stop FAILED after the transcript was saved: ${errorText(error)}`);
    });
    set({ status: 'idle', recordingMode: null });
    return;
  }

  try {
    await invoke('capture_stop');
  } catch (error) {
    console.error('capture_stop failed', error);
    if (internal.currentCapture !== null) internal.captureModes.delete(internal.currentCapture);
    internal.currentCapture = null;
    set({ status: 'idle', recordingMode: null });
  }
}

export async function cancelDictation(): Promise<void> {
  void uiLog(`cancelDictation: status=${state().status}`);
  if (meetingRecording()) {
    void uiLog('cancelDictation ignored: meeting recording');
    return;
  }
  internal.cancelled = true;
  set({ noSpeechNotice: false, insertionProblem: null });
  app().clearLiveTranscriptions();
  if (state().status === 'recording') {
    try {
      await invoke('capture_stop');
    } catch (error) {
      console.error('capture_stop failed', error);
    }
  }
  set({ status: 'idle', recordingMode: null });
}

export async function pauseRecording(): Promise<void> {
  set({ backendPaused: true });
  await invoke('capture_pause').catch((error) => console.error('capture_pause failed', error));
}

export async function resumeRecording(): Promise<void> {
  set({ backendPaused: false });
  await invoke('capture_resume').catch((error) => console.error('capture_resume failed', error));
}

export function clearNoSpeechNotice(): void {
  set({ noSpeechNotice: false });
}

export function clearInsertionProblem(): void {
  set({ insertionProblem: null });
}

// ---- a finished capture ---------------------------------------------------

function languageSetting(config: AppSettings): string {
  return config.engine.language.trim() || 'auto';
}

async function finishDictation(payload: CaptureFinished, config: AppSettings): Promise<void> {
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
  if (internal.cancelled) {
    internal.cancelled = false;
    void uiLog('dictation: transcription discarded (cancelled) - nothing typed');
    app().clearLiveTranscriptions();
    return;
  }
  const verdict = silenceVerdict(raw, strongSpeech);
  if (verdict.action === 'silence') {
    void uiLog(`dictation: nothing typed (${verdict.reason}, strongSpeech=${strongSpeech}, ${raw.length} chars)`);
    app().clearLiveTranscriptions();
    set({ noSpeechNotice: true });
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
  if (!result.confirmed) {
    // Kept at once, not after the notice: a quit or a crash meanwhile would lose it.
    set({ insertionProblem: result, dictationSaved: true });
    void app().addDictation(text.trim());
  }
  if (config.feedback.doneSound) doneSound();
}

function polishSources(payload: CaptureFinished): MeetingSource[] {
  return payload.sources
    .filter((source) => source.hasSpeech && (source.strongMs ?? source.speechMs ?? 0) >= 1_000)
    .map((source) => ({
      wavPath: source.wavPath,
      speaker: source.kind === 'system' ? 1 : 0,
      strongSpeech: source.strongSpeech ?? true,
    }));
}

async function finishMeeting(payload: CaptureFinished, config: AppSettings): Promise<void> {
  if (payload.lostSec) {
    app().showToast(`Your disk was full, so ${durationWords(payload.lostSec)} of this meeting couldn't be recorded.`, {
      durationMs: 10_000,
    });
  }
  const meetingId = await app().meetingIdForCapture(payload.captureId);
  if (!meetingId) {
    void uiLog('meeting: no saved meeting to polish (no live segments)');
    return;
  }
  await app().attachMeetingAudio(meetingId, config.storage.keepAudio && payload.wavPath ? payload.wavPath : null);
  const sources = polishSources(payload);
  if (sources.length === 0) {
    void uiLog('meeting: no source passed the gate; nothing to polish');
    return;
  }
  const policy = config.engine.meetingPolish;
  const decision = policy === 'never' ? 'skip' : policy === 'always' ? 'run' : 'offer';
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
  const finishing = Object.values(app().liveFinishes).some((entry) => entry.meetingId === meetingId && !entry.done);
  if (decision === 'run' && !finishing) void app().startMeetingPolish(job);
  else app().offerMeetingPolish(job);
}

async function onCaptureFinished(payload: CaptureFinished): Promise<void> {
  const mode = internal.captureModes.get(payload.captureId);
  internal.captureModes.delete(payload.captureId);
  const current = mode === 'dictate' && payload.captureId === internal.currentCapture;
  void uiLog(`capture:finished handler: capture=${payload.captureId} mode=${mode ?? 'none'} hasSpeech=${payload.hasSpeech}`);
  if (!mode) {
    void uiLog('capture:finished ignored: no recording mode is known for this capture');
    return;
  }
  if (mode === 'dictate' && !current) {
    void uiLog('capture:finished ignored: that dictation is no longer the current one');
    return;
  }
  if (mode === 'dictate' && internal.cancelled) {
    internal.cancelled = false;
    void uiLog('capture:finished ignored: dictation was cancelled');
    app().clearLiveTranscriptions();
    return;
  }
  const config = currentSettings();
  try {
    if (!payload.hasSpeech) {
      if (mode === 'meeting') {
        void uiLog('meeting: its recording held no speech; nothing to polish');
        void app().meetingIdForCapture(payload.captureId);
      } else {
        app().clearLiveTranscriptions();
        set({ noSpeechNotice: true });
      }
      return;
    }
    if (mode === 'meeting') await finishMeeting(payload, config);
    else await finishDictation(payload, config);
  } catch (error) {
    void uiLog(`transcription FAILED: ${errorText(error)}`);
    if (errorCode(error) === 'engine_busy') {
      void invoke('main_show').catch(() => {});
      app().showToast(errorText(error), { durationMs: 6_000 });
    }
  } finally {
    if (current) {
      internal.currentCapture = null;
      set({ dictationWait: null, status: 'idle', recordingMode: null });
    }
  }
}

// ---- events ---------------------------------------------------------------

function hidePopupWhenMeetingEnds(): void {
  if (internal.popupShown && !meetingRecordingNow()) {
    internal.popupShown = false;
    void uiLog('meeting popup: hidden, the meeting stopped');
    void invoke('meeting_popup_hide').catch(() => {});
  }
}

function listenAll(): UnlistenFn[] {
  return [
    listen('capture:finished', (payload) => void onCaptureFinished(payload)),
    listen('engine:segment', (segment) => app().handleLiveSegment(segment, meetingRecording())),
    listen('engine:dictation-waiting', (payload) => {
      void uiLog(`dictation: ${payload.waiting ? `waiting for the engine (${payload.reason})` : 'got the engine'}`);
      set({ dictationWait: payload.waiting ? (payload.reason ?? 'other') : null });
    }),
    listen('meet:title', (payload) => {
      const title = (payload.title ?? '').trim();
      if (title) app().setLiveMeetTitle(title);
    }),
    listen('meet:self-name', (payload) => {
      setMeetSelfName(payload.name);
      if (!useSettingsStore.getState().loaded) return;
      const filled = prefillProfileName(currentSettings(), payload.name);
      if (!filled) return;
      void saveConfig(filled).then(() => {
        void app().loadLibrary();
        void uiLog('meet: your name filled in from Google Meet');
      });
    }),
    listen('app:quit-requested', (payload) => {
      void uiLog(`quit requested with ${Math.round(payload.pendingSecs ?? 0)}s of a meeting still finishing`);
      app().setQuitRequest(payload);
    }),
    listen('engine:live-finish', (payload) => {
      if (payload.done) {
        void uiLog(
          `meeting: session ${payload.session} finished${payload.failed ? ` FAILED with ${(payload.pendingSecs ?? 0).toFixed(1)}s not transcribed` : ''}`,
        );
      }
      app().applyLiveFinish(payload);
      app().settleQuitRequest(payload);
    }),
    listen('file-transcribe:progress', (payload) => app().applyFileTranscribeProgress(payload)),
    listen('file-transcribe:finished', (payload) => {
      void uiLog(`file transcription finished: meeting ${payload.meetingId}`);
      app().finishFileTranscribe(payload);
    }),
    listen('file-transcribe:failed', (payload) => {
      void uiLog(`file transcription ended: cancelled=${payload.cancelled}`);
      app().failFileTranscribe(payload);
    }),
    listen('hotkey:dictate', (payload) => {
      void uiLog(`hotkey:dictate kind=${payload.kind} status=${state().status}`);
      if (meetingRecordingNow()) {
        void uiLog('hotkey:dictate ignored: meeting recording');
        return;
      }
      if (payload.kind === 'press') void startRecording('dictate');
      else if (payload.kind === 'release' || state().status === 'recording') void stopRecording();
      else void startRecording('dictate');
    }),
    listen('hotkey:meeting', () => {
      void uiLog(`hotkey:meeting status=${state().status}`);
      if (state().status === 'recording') void stopRecording();
      else void startRecording('meeting');
    }),
    listen('meet:auto-start', () => {
      void uiLog(`meet:auto-start status=${state().status}`);
      void startRecording('meeting', { auto: true });
    }),
    listen('meet:auto-stop', () => {
      void uiLog(`meet:auto-stop status=${state().status}`);
      if (meetingRecordingNow() && internal.callStart) void stopRecording();
      else void uiLog('meet: auto-stop ignored: no meeting started for the call is recording');
    }),
    listen('meeting-popup:stop', () => {
      void uiLog(`meeting popup: Stop status=${state().status}`);
      internal.popupShown = false;
      void invoke('meeting_popup_hide').catch(() => {});
      if (meetingRecordingNow() && internal.callStart) void stopRecording();
      else void uiLog('meeting popup: Stop ignored: no meeting started for the call is recording');
    }),
    listen('meeting-popup:expired', () => {
      internal.popupShown = false;
      void invoke('meeting_popup_hide').catch(() => {});
    }),
  ];
}

// ---- start ----------------------------------------------------------------

// Starts the controller of the main window: every listener it answers, the
// display language, and the move from "disconnected" to "idle" once the
// model is ready. The settings, shortcuts and model start elsewhere
// (startMainWindow). Returns the removal of everything it registered.
export function startController(): () => void {
  const offs = listenAll();
  offs.push(useControllerStore.subscribe(hidePopupWhenMeetingEnds));
  const followModel = () => {
    if (useModelStore.getState().modelStatus === 'ready' && state().status === 'disconnected') set({ status: 'idle' });
  };
  offs.push(useModelStore.subscribe(followModel));
  followModel();
  invoke('system_display_language').then(
    (language) => set({ osLanguage: language ?? '' }),
    () => set({ osLanguage: '' }),
  );
  return () => offs.forEach((off) => off());
}

// Back to the start; for tests.
export function resetControllerForTests(): void {
  useControllerStore.setState({ ...INITIAL });
  internal.captureModes.clear();
  internal.currentCapture = null;
  internal.cancelled = false;
  internal.liveSession = null;
  internal.callStart = false;
  internal.popupShown = false;
}

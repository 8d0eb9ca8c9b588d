import { create } from 'zustand';
import {
  errorCode,
  errorText,
  invoke,
  listen,
  emit,
  uiLog,
  type CaptureFinished,
  type LiveStopResult,
  type MeetingSource,
  type RunningRecording,
  type TranscriptSegment,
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
import { startPendingWorkReport } from './pendingWork';
import { currentSettings, saveConfig, useSettingsStore } from './settings';
import { setMeetSelfName, speakerContext } from './speakerContext';

export type ControllerStatus = 'disconnected' | 'idle' | 'recording' | 'transcribing';
export type RecordingMode = 'dictate' | 'meeting';

// One recording, from its start until its text is handled. Every step that
// waits for the back end acts on the recording it started for: an await that
// returns to find another recording (or none) current knows its own is over.
export interface Recording {
  // counts the recordings of this window
  id: number;
  mode: RecordingMode;
  // what capture_start answered, once it has
  captureId: number | null;
  // the meeting's live session, once engine_start_live_meeting answered
  liveSession: number | null;
  // the stop was asked for
  stopping: boolean;
  // when it started (Date.now()): the one clock of the console's time and a
  // meeting's saved length, pauses included (a recording taken over started
  // before this page loaded)
  startedAt: number;
  // this page found it running when it loaded
  takenOver: boolean;
}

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
  // the notice's dictation was stored at the first try
  insertionSaved: boolean;

  recording: Recording | null;
  recordingCount: number;
  // the mode and recording of every capture whose "capture:finished" is due
  captureModes: Record<number, { mode: RecordingMode; recording: number }>;
  // the meeting was started for a call (and may be stopped by its end)
  callStart: boolean;
  popupShown: boolean;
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
  insertionSaved: false,
  recording: null,
  recordingCount: 0,
  captureModes: {},
  callStart: false,
  popupShown: false,
};

export const useControllerStore = create<ControllerState>(() => ({ ...INITIAL }));

const state = () => useControllerStore.getState();
const set = (partial: Partial<ControllerState>) => useControllerStore.setState(partial);
const app = () => useAppStore.getState();

// The answers of the capture stops in flight, by capture id.
const captureStops = new Map<number, Promise<void>>();

function isBusy(): boolean {
  return state().status === 'recording' || state().status === 'transcribing';
}

function meetingRecording(): boolean {
  return state().recordingMode === 'meeting' && isBusy();
}

function meetingRecordingNow(): boolean {
  return state().recordingMode === 'meeting' && state().status === 'recording';
}

function isCurrent(recording: number): boolean {
  return state().recording?.id === recording;
}

function recordingOf(recording: number): Recording | null {
  const current = state().recording;
  return current?.id === recording ? current : null;
}

function patchRecording(recording: number, patch: Partial<Recording>): void {
  const current = recordingOf(recording);
  if (current) set({ recording: { ...current, ...patch } });
}

function rememberCapture(captureId: number, mode: RecordingMode, recording: number): void {
  set({ captureModes: { ...state().captureModes, [captureId]: { mode, recording } } });
}

function forgetCapture(captureId: number | null): void {
  if (captureId === null || !(captureId in state().captureModes)) return;
  const rest = { ...state().captureModes };
  delete rest[captureId];
  set({ captureModes: rest });
}

// Back to idle with no recording.
function endRecording(): void {
  set({ recording: null, status: 'idle', recordingMode: null, backendPaused: false, dictationWait: null });
}

// Stops one capture by its id; the answer is kept until it comes, so a start
// that the back end refuses meanwhile can wait for it. A capture the back end
// no longer runs counts as stopped.
function stopCapture(captureId: number): Promise<void> {
  const known = captureStops.get(captureId);
  if (known) return known;
  const stop = invoke('capture_stop', { captureId })
    .then(
      () => undefined,
      (error: unknown) => {
        if (errorCode(error) !== 'not_found') throw error;
      },
    )
    .finally(() => captureStops.delete(captureId));
  captureStops.set(captureId, stop);
  return stop;
}

// Stops one live session by its id, never another one.
function stopLiveSession(session: number): Promise<LiveStopResult | null> {
  return invoke('engine_stop_live_meeting', { session }).catch((error: unknown) => {
    if (errorCode(error) !== 'not_found') console.error(`engine_stop_live_meeting of session ${session} failed`, error);
    return null;
  });
}

// ---- start and stop -------------------------------------------------------

// A capture that answered after its recording was stopped or cancelled: its
// finish is not waited for, and it is stopped.
function dropLateCapture(captureId: number, mode: RecordingMode): void {
  forgetCapture(captureId);
  void uiLog(`startRecording(${mode}): capture ${captureId} started after its recording ended; stopping it`);
  stopCapture(captureId).catch((error) => console.error('capture_stop of a late capture failed', error));
}

// A live session that answered after its meeting was stopped.
function stopLateLiveSession(session: number): void {
  void uiLog(`live meeting: session ${session} started after its meeting stopped; stopping it`);
  void stopLiveSession(session);
}

// Starts the recording's capture. The back end refuses a start while a
// capture this page stopped has not let go yet (a cancel answers only once
// its audio is put away): the start then waits for those stops and is tried
// once more, unless its recording ended meanwhile.
async function startCapture(recording: number, mode: RecordingMode, auto: boolean): Promise<unknown> {
  const config = currentSettings();
  const args = {
    profile: mode === 'meeting' ? ('meeting' as const) : ('dictation' as const),
    micDeviceId: config.capture.inputDevice,
    keepAudio: config.storage.keepAudio,
    autoStart: auto,
  };
  try {
    return await invoke('capture_start', args);
  } catch (error) {
    const earlier = [...captureStops.values()];
    if (earlier.length === 0 || errorCode(error) === 'file_transcribe_in_progress') throw error;
    void uiLog(`startRecording(${mode}): refused while an earlier capture stops; starting once it has stopped`);
    await Promise.allSettled(earlier);
    const current = recordingOf(recording);
    if (!current || (mode === 'meeting' && current.stopping)) return null;
    return invoke('capture_start', args);
  }
}

function refusedStart(mode: RecordingMode, auto: boolean, error: unknown): void {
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
}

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

  const id = state().recordingCount + 1;
  app().clearLiveTranscriptions();
  app().setLiveMeetTitle(null);
  app().setRecordingLiveSession(null);
  set({
    recordingCount: id,
    recording: {
      id,
      mode,
      captureId: null,
      liveSession: null,
      stopping: false,
      startedAt: Date.now(),
      takenOver: false,
    },
    callStart: false,
    noSpeechNotice: false,
    insertionProblem: null,
    backendPaused: false,
    recordingAuto: auto,
    recordingMode: mode,
    status: 'recording',
  });

  let captureId: unknown;
  try {
    captureId = await startCapture(id, mode, auto);
  } catch (error) {
    refusedStart(mode, auto, error);
    if (isCurrent(id)) endRecording();
    return;
  }

  if (typeof captureId !== 'number') {
    if (captureId === null && isCurrent(id)) endRecording();
    return;
  }
  // A dictation released before this answer still wants its text; a
  // cancelled one, and a meeting whose stop went out already, do not.
  const recording = recordingOf(id);
  if (!recording || (mode === 'meeting' && recording.stopping)) {
    dropLateCapture(captureId, mode);
    return;
  }
  rememberCapture(captureId, mode, id);
  patchRecording(id, { captureId });
  if (recording.stopping) {
    await stopDictationCapture(id, captureId);
    return;
  }

  if (auto) {
    set({ callStart: true, popupShown: true });
    app().showToast('Recording this Meet call', { durationMs: 4_000 });
    void uiLog('meeting popup: shown');
    void emit('meeting-popup:open').catch(() => {});
    invoke('meeting_popup_show').catch((error) => void uiLog(`meeting popup: could not be shown: ${errorText(error)}`));
  }

  if (mode === 'meeting') await startLiveSession(id);
}

async function startLiveSession(recording: number): Promise<void> {
  let session: unknown;
  try {
    session = await invoke('engine_start_live_meeting', {
      opts: liveMeetingOptions(currentSettings(), useModelStore.getState().downloadedModels),
    });
  } catch (error) {
    console.error('engine_start_live_meeting failed; the meeting records without live lines', error);
    return;
  }
  if (typeof session !== 'number') return;
  const current = recordingOf(recording);
  if (!current || current.stopping) {
    stopLateLiveSession(session);
    return;
  }
  patchRecording(recording, { liveSession: session });
  app().setRecordingLiveSession(session);
}

// The stop of a dictation's capture; a failed one ends the dictation.
async function stopDictationCapture(recording: number, captureId: number): Promise<void> {
  try {
    await stopCapture(captureId);
  } catch (error) {
    console.error('capture_stop failed', error);
    forgetCapture(captureId);
    if (isCurrent(recording)) endRecording();
  }
}

export async function stopRecording(): Promise<void> {
  const recording = state().recording;
  if (state().status !== 'recording' || !recording) return;
  const { id, captureId } = recording;
  patchRecording(id, { stopping: true });
  set({ callStart: false, status: 'transcribing' });

  if (recording.mode === 'dictate') {
    // Without a capture yet, its start stops it once it answers.
    if (captureId !== null) await stopDictationCapture(id, captureId);
    return;
  }

  // A meeting: its live session and its capture, each by its own number.
  const session = recording.liveSession;
  const stop = (session !== null ? await stopLiveSession(session) : null) ?? {
    session: null,
    pendingSecs: 0,
    etaSecs: null,
  };
  app().beginLiveFinish(stop, captureId);
  if (stop.session !== null && stop.pendingSecs > 0) {
    void uiLog(
      `meeting: stopped with ${stop.pendingSecs.toFixed(1)}s still owed (session ${stop.session}), finishing in the background`,
    );
  }
  if (isCurrent(id)) {
    app().setRecordingLiveSession(null);
    endRecording();
  }
  // Without a capture yet, its start drops it once it answers.
  if (captureId !== null) {
    stopCapture(captureId).catch((error) => {
      forgetCapture(captureId);
      void uiLog(`meeting: capture_stop FAILED after the transcript was saved: ${errorText(error)}`);
    });
  }
}

// Ends the dictation for the user at once; the back end puts its audio away
// in the background, and nothing of it is typed or saved.
export async function cancelDictation(): Promise<void> {
  void uiLog(`cancelDictation: status=${state().status}`);
  if (meetingRecording()) {
    void uiLog('cancelDictation ignored: meeting recording');
    return;
  }
  const recording = state().recording;
  set({ noSpeechNotice: false, insertionProblem: null });
  app().clearLiveTranscriptions();
  if (!recording) {
    if (isBusy()) endRecording();
    return;
  }
  forgetCapture(recording.captureId);
  endRecording();
  if (recording.captureId !== null && !recording.stopping) {
    await stopCapture(recording.captureId).catch((error) => console.error('capture_stop failed', error));
  }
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

async function finishDictation(payload: CaptureFinished, config: AppSettings, recording: number): Promise<void> {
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
  if (!isCurrent(recording)) {
    void uiLog('dictation: transcription discarded (cancelled) - nothing typed');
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
  if (!isCurrent(recording)) {
    void uiLog('dictation: cancelled while it was typed; it is not saved');
    return;
  }
  const save = app().addDictation(text.trim(), payload.captureId);
  if (!result.confirmed) {
    // The notice says the text is in the library only once it is.
    const saved = await save;
    if (!isCurrent(recording)) return;
    set({ insertionProblem: result, insertionSaved: saved });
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
  const known = state().captureModes[payload.captureId];
  forgetCapture(payload.captureId);
  const mode = known?.mode;
  void uiLog(`capture:finished handler: capture=${payload.captureId} mode=${mode ?? 'none'} hasSpeech=${payload.hasSpeech}`);
  if (!known) {
    void uiLog('capture:finished ignored: no recording mode is known for this capture');
    return;
  }
  const recording = known.recording;
  if (mode === 'dictate' && !isCurrent(recording)) {
    void uiLog('capture:finished ignored: that dictation is no longer the current one');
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
    else await finishDictation(payload, config, recording);
  } catch (error) {
    void uiLog(`transcription FAILED: ${errorText(error)}`);
    if (errorCode(error) === 'engine_busy') {
      void invoke('main_show').catch(() => {});
      app().showToast(errorText(error), { durationMs: 6_000 });
    }
  } finally {
    // Only the dictation that is still current ends here; a newer recording
    // may run by now.
    if (mode === 'dictate' && isCurrent(recording)) endRecording();
  }
}

// ---- taking over on load --------------------------------------------------

// Live lines that arrive while the page asks what runs; null when not asking.
let heldSegments: TranscriptSegment[] | null = null;

function sameSegment(a: TranscriptSegment, b: TranscriptSegment): boolean {
  return a.liveSession === b.liveSession && a.startCs === b.startCs && a.stopCs === b.stopCs && a.text === b.text;
}

// A page that (re)loads asks the back end what records and takes it over:
// its clock, pause and live lines so far, and a stop that saves it as if this
// page had started it.
async function takeOverRunning(): Promise<void> {
  heldSegments = [];
  let running: RunningRecording | null = null;
  try {
    running = await invoke('capture_current');
  } catch (error) {
    void uiLog(`taking over: could not ask what records: ${errorText(error)}`);
  }
  const held = heldSegments;
  heldSegments = null;
  if (running && state().recording === null) takeOver(running);
  const known = running?.live?.segments ?? [];
  for (const segment of held) {
    if (!known.some((line) => sameSegment(line, segment))) routeLiveSegment(segment);
  }
}

function takeOver(running: RunningRecording): void {
  const mode: RecordingMode = running.profile === 'meeting' ? 'meeting' : 'dictate';
  const session = mode === 'meeting' ? (running.live?.session ?? null) : null;
  void uiLog(`taking over: the ${mode} of capture ${running.captureId} records (live session ${session ?? 'none'})`);
  const id = state().recordingCount + 1;
  app().clearLiveTranscriptions();
  app().setLiveMeetTitle(null);
  rememberCapture(running.captureId, mode, id);
  set({
    recordingCount: id,
    recording: {
      id,
      mode,
      captureId: running.captureId,
      liveSession: session,
      stopping: false,
      startedAt: Date.now() - running.elapsedMs,
      takenOver: true,
    },
    callStart: false,
    noSpeechNotice: false,
    insertionProblem: null,
    backendPaused: running.paused,
    recordingAuto: false,
    recordingMode: mode,
    status: 'recording',
  });
  app().setRecordingLiveSession(session);
  for (const segment of running.live?.segments ?? []) routeLiveSegment(segment);
}

// ---- events ---------------------------------------------------------------

function routeLiveSegment(segment: TranscriptSegment): void {
  if (heldSegments) heldSegments.push(segment);
  else app().handleLiveSegment(segment, meetingRecording());
}

function hidePopupWhenMeetingEnds(): void {
  if (state().popupShown && !meetingRecordingNow()) {
    set({ popupShown: false });
    void uiLog('meeting popup: hidden, the meeting stopped');
    void invoke('meeting_popup_hide').catch(() => {});
  }
}

function listenAll(): UnlistenFn[] {
  return [
    listen('capture:finished', (payload) => void onCaptureFinished(payload)),
    listen('engine:segment', routeLiveSegment),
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
      void saveConfig(filled).then((outcome) => {
        void app().loadLibrary();
        void uiLog(
          outcome.saved
            ? 'meet: your name filled in from Google Meet'
            : `meet: your name from Google Meet couldn't be saved: ${outcome.error}`,
        );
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
      // a press stops a dictation this page took over (its press is gone)
      const takenOver = state().recording?.takenOver === true && state().status === 'recording';
      if (payload.kind === 'press' && !takenOver) void startRecording('dictate');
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
      if (meetingRecordingNow() && state().callStart) void stopRecording();
      else void uiLog('meet: auto-stop ignored: no meeting started for the call is recording');
    }),
    listen('meeting-popup:stop', () => {
      void uiLog(`meeting popup: Stop status=${state().status}`);
      set({ popupShown: false });
      void invoke('meeting_popup_hide').catch(() => {});
      if (meetingRecordingNow() && state().callStart) void stopRecording();
      else void uiLog('meeting popup: Stop ignored: no meeting started for the call is recording');
    }),
    listen('meeting-popup:expired', () => {
      set({ popupShown: false });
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
  offs.push(startPendingWorkReport());
  offs.push(useControllerStore.subscribe(hidePopupWhenMeetingEnds));
  const followModel = () => {
    if (useModelStore.getState().modelStatus === 'ready' && state().status === 'disconnected') set({ status: 'idle' });
  };
  offs.push(useModelStore.subscribe(followModel));
  followModel();
  void takeOverRunning();
  invoke('system_display_language').then(
    (language) => set({ osLanguage: language ?? '' }),
    () => set({ osLanguage: '' }),
  );
  return () => offs.forEach((off) => off());
}

// Back to the start; for tests.
export function resetControllerForTests(): void {
  captureStops.clear();
  heldSegments = null;
  useControllerStore.setState({ ...INITIAL });
}

import { emit, errorCode, errorText, invoke, uiLog } from '../bridge';
import {
  app,
  capturesStopping,
  controller,
  controllerStatus,
  endRecording,
  forgetCapture,
  isCurrent,
  meetingOpen,
  patchRecording,
  recordingOf,
  recordingSeconds,
  releaseCapture,
  rememberCapture,
  setController,
  startingRecording,
  stopCapture,
  stopLiveSession,
  type RecordingMode,
} from './controllerStore';
import { answerModelNotReady } from './controllerNotReady';
import { liveMeetingOptions } from './liveMeetingOptions';
import { useModelStore } from './models';
import { currentSettings } from './settings';

// The recording state machine: start, stop, cancel, pause and resume.

// A capture that answered after its recording was stopped or cancelled: its
// finish is not waited for, and it is stopped.
function dropLateCapture(captureId: number, mode: RecordingMode): void {
  forgetCapture(captureId);
  void uiLog(`startRecording(${mode}): capture ${captureId} started after its recording ended; stopping it`);
  const stop = stopCapture(captureId).catch((error) => console.error('capture_stop of a late capture failed', error));
  // a cancelled dictation gets no library row
  if (mode === 'dictate') void stop.then(() => releaseCapture(captureId));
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
async function startCapture(recordingId: number, mode: RecordingMode, auto: boolean): Promise<unknown> {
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
    const earlier = capturesStopping();
    if (earlier.length === 0 || errorCode(error) === 'file_transcribe_in_progress') throw error;
    void uiLog(`startRecording(${mode}): refused while an earlier capture stops; starting once it has stopped`);
    patchRecording(recordingId, { awaitsEarlierStop: true });
    await Promise.allSettled(earlier);
    const current = recordingOf(recordingId);
    if (!current || (mode === 'meeting' && current.stopping)) return null;
    // its clock starts with its capture, not with the wait
    patchRecording(recordingId, { startedAt: Date.now() });
    try {
      return await invoke('capture_start', args);
    } finally {
      patchRecording(recordingId, { awaitsEarlierStop: false });
    }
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

// The pop-up of a meeting a call started.
function showCallPopup(): void {
  setController({ popupShown: true });
  app().showToast('Recording this Meet call', { durationMs: 4_000 });
  void uiLog('meeting popup: shown');
  void emit('meeting-popup:open').catch(() => {});
  invoke('meeting_popup_show').catch((error) => void uiLog(`meeting popup: could not be shown: ${errorText(error)}`));
}

export async function startRecording(mode: RecordingMode = 'dictate', options: { auto?: boolean } = {}): Promise<void> {
  const auto = options.auto === true && mode === 'meeting';
  // a press while the page asks what records waits for the answer: what
  // records is the page's to take over first
  const asking = controller().takingOver;
  if (asking) await asking;
  const modelStatus = useModelStore.getState().modelStatus;
  if (modelStatus !== 'ready') {
    void uiLog(
      auto
        ? `meet: auto-start → skipped(model-${modelStatus})`
        : `startRecording(${mode}) refused: model status is '${modelStatus}'`,
    );
    if (!auto) answerModelNotReady(mode);
    return;
  }
  const status = controllerStatus(controller());
  if (controller().recording) {
    void uiLog(
      auto ? `meet: auto-start → skipped(already-${status})` : `startRecording(${mode}) ignored: already '${status}'`,
    );
    return;
  }
  void uiLog(auto ? `startRecording(${mode}) for a Google Meet call` : `startRecording(${mode})`);

  const id = controller().recordingCount + 1;
  app().clearLiveTranscriptions();
  app().setLiveMeetTitle(null);
  setController({
    recordingCount: id,
    recording: startingRecording(id, mode, auto),
    noSpeechNotice: false,
    insertionProblem: null,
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
  patchRecording(id, { captureId, callStart: auto });
  if (recording.stopping) {
    await stopDictationCapture(id, captureId);
    return;
  }

  if (auto) showCallPopup();
  if (mode === 'meeting') await startLiveSession(id);
}

async function startLiveSession(recordingId: number): Promise<void> {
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
  const current = recordingOf(recordingId);
  if (!current || current.stopping) {
    stopLateLiveSession(session);
    return;
  }
  patchRecording(recordingId, { liveSession: session });
}

// The stop of a dictation's capture; a failed one ends the dictation.
async function stopDictationCapture(recordingId: number, captureId: number): Promise<void> {
  try {
    await stopCapture(captureId);
  } catch (error) {
    console.error('capture_stop failed', error);
    forgetCapture(captureId);
    if (isCurrent(recordingId)) endRecording();
  }
}

export async function stopRecording(): Promise<void> {
  const recording = controller().recording;
  if (!recording || recording.stopping) return;
  const { id, captureId } = recording;
  patchRecording(id, { stopping: true, callStart: false });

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
  // The stopped meeting, as the user saw it, goes to its save keyed by its
  // capture; without a capture yet nothing of it was recorded.
  const lines = app().liveTranscriptions;
  const durationSec = recordingSeconds(recordingOf(id) ?? recording, Date.now());
  if (captureId !== null) {
    app().finishStoppedMeeting({ captureId, session: stop.session, lines, durationSec, meetTitle: app().liveMeetTitle, pendingSecs: stop.pendingSecs, etaSecs: stop.etaSecs });
  }
  if (stop.session !== null && stop.pendingSecs > 0) {
    void uiLog(
      `meeting: stopped with ${stop.pendingSecs.toFixed(1)}s still owed (session ${stop.session}), finishing in the background`,
    );
  }
  if (isCurrent(id)) endRecording();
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
  void uiLog(`cancelDictation: status=${controllerStatus(controller())}`);
  if (meetingOpen(controller())) {
    void uiLog('cancelDictation ignored: meeting recording');
    return;
  }
  const recording = controller().recording;
  setController({ noSpeechNotice: false, insertionProblem: null });
  app().clearLiveTranscriptions();
  if (!recording) return;
  const { captureId } = recording;
  forgetCapture(captureId);
  endRecording();
  if (recording.heldDictation !== undefined && !recording.saved) app().dropDictation(recording.heldDictation);
  // Without a capture yet, its start stops and releases it once it answers.
  if (captureId === null) return;
  if (!recording.stopping) {
    await stopCapture(captureId).catch((error) => console.error('capture_stop failed', error));
  }
  if (!recording.saved) await releaseCapture(captureId);
}

// Pauses or resumes the capture; the recording shows it once the back end
// has (its clock holds still from then), and a refusal leaves it as it was
// and says so, unless the recording ended meanwhile.
async function setPaused(paused: boolean): Promise<void> {
  const recording = controller().recording;
  if (!recording) return;
  const verb = paused ? 'pause' : 'resume';
  try {
    await invoke(paused ? 'capture_pause' : 'capture_resume');
  } catch (error) {
    void uiLog(`capture_${verb} FAILED: ${errorText(error)}`);
    const current = recordingOf(recording.id);
    if (current && !current.stopping) app().showToast(`Couldn't ${verb} the recording: ${errorText(error)}`, { durationMs: 6_000 });
    return;
  }
  patchRecording(recording.id, { paused, pausedAt: paused ? Date.now() : null });
}

export function pauseRecording(): Promise<void> {
  return setPaused(true);
}

export function resumeRecording(): Promise<void> {
  return setPaused(false);
}

export function clearNoSpeechNotice(): void {
  setController({ noSpeechNotice: false });
}

export function clearInsertionProblem(): void {
  setController({ insertionProblem: null });
}

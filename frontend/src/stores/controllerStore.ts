import { create } from 'zustand';
import { errorCode, errorText, invoke, uiLog, type CaptureFinished, type LiveStopResult, type RecordingSettled, type TranscriptSegment, type TypeTextResult } from '../bridge';
import { useAppStore } from './app';

export {
  controllerStatus,
  meetingCapturing,
  meetingOpen,
  recordingModeOf,
  recordingPaused,
  recordingSeconds,
  recordingStarting,
} from './recordingView';

export type ControllerStatus = 'disconnected' | 'idle' | 'recording' | 'transcribing';
export type RecordingMode = 'dictate' | 'meeting';

// One recording, from its start until its text is handled. Every step that
// waits for the back end acts on the recording it started for: an await that
// returns to find another recording (or none) current knows its own is over.
export interface Recording {
  // counts the recordings of this window
  id: number;
  mode: RecordingMode;
  // started for a call (a meeting the meeting link asked for)
  auto: boolean;
  // the call's end and the pop-up's Stop may stop it
  callStart: boolean;
  // what capture_start answered, once it has
  captureId: number | null;
  // the meeting's live session, once engine_start_live_meeting answered
  liveSession: number | null;
  // the stop was asked for
  stopping: boolean;
  // its start was refused while an earlier capture stopped: it waits for
  // that stop, and nothing records yet
  awaitsEarlierStop: boolean;
  // the back end holds the capture paused, since `pausedAt` (Date.now())
  paused: boolean;
  pausedAt: number | null;
  // a dictation's text went to the library (its save is under way or done)
  saved: boolean;
  // a dictation's text listed as not stored yet while it is typed (its
  // number in the library's unsaved dictations)
  heldDictation?: number;
  // when it started (Date.now()): the one clock of the console's time and a
  // meeting's saved length, pauses included (a recording taken over started
  // before this page loaded)
  startedAt: number;
  // this page found it running when it loaded
  takenOver: boolean;
}

// A recording as this page starts it: nothing asked of the back end yet.
export function startingRecording(id: number, mode: RecordingMode, auto: boolean): Recording {
  return {
    id,
    mode,
    auto,
    callStart: false,
    captureId: null,
    liveSession: null,
    stopping: false,
    awaitsEarlierStop: false,
    paused: false,
    pausedAt: null,
    saved: false,
    startedAt: Date.now(),
    takenOver: false,
  };
}

// The capture whose "capture:finished" is due: its mode and its recording.
export interface AwaitedCapture {
  mode: RecordingMode;
  recordingId: number;
}

// The recording state machine of the main window. What the window shows
// (idle, recording, transcribing, the mode, paused) is read from
// `recording` by the selectors below, never kept beside it.
export interface ControllerState {
  // the model was ready once: the controller left "disconnected"
  connected: boolean;
  osLanguage: string;
  noSpeechNotice: boolean;
  insertionProblem: TypeTextResult | null;
  // why the dictation waits for the engine: "meeting", "setup", "other"
  dictationWait: string | null;
  // the notice's dictation was stored at the first try
  insertionSaved: boolean;

  recording: Recording | null;
  recordingCount: number;
  // by capture id, every capture whose "capture:finished" is due
  captureModes: Record<number, AwaitedCapture>;
  // by capture id, the answers of the capture stops in flight
  captureStops: Record<number, Promise<void>>;
  // live lines that arrive while the page asks what records; null when not
  // asking
  heldSegments: TranscriptSegment[] | null;
  // captures' finishes that arrive while the page asks what records; null
  // when not asking
  heldFinishes: CaptureFinished[] | null;
  // recordings the back end completed while the page asks what records;
  // null when not asking
  heldSettles: RecordingSettled[] | null;
  // the page asks what records: a shortcut or a call waits for the answer
  takingOver: Promise<void> | null;
  // lines the take-over's answer held, whose events may still come
  answeredSegments: TranscriptSegment[];
  popupShown: boolean;
}

const INITIAL: ControllerState = {
  connected: false,
  osLanguage: '',
  noSpeechNotice: false,
  insertionProblem: null,
  dictationWait: null,
  insertionSaved: false,
  recording: null,
  recordingCount: 0,
  captureModes: {},
  captureStops: {},
  heldSegments: null,
  heldFinishes: null,
  heldSettles: null,
  takingOver: null,
  answeredSegments: [],
  popupShown: false,
};

export const useControllerStore = create<ControllerState>(() => ({ ...INITIAL }));

// ---- the store's steps ------------------------------------------------------

export const controller = () => useControllerStore.getState();
export const setController = (partial: Partial<ControllerState>) => useControllerStore.setState(partial);
export const app = () => useAppStore.getState();

export function recordingOf(recordingId: number): Recording | null {
  const current = controller().recording;
  return current?.id === recordingId ? current : null;
}

export function isCurrent(recordingId: number): boolean {
  return recordingOf(recordingId) !== null;
}

export function patchRecording(recordingId: number, patch: Partial<Recording>): void {
  const current = recordingOf(recordingId);
  if (current) setController({ recording: { ...current, ...patch } });
}

export function rememberCapture(captureId: number, mode: RecordingMode, recordingId: number): void {
  setController({ captureModes: { ...controller().captureModes, [captureId]: { mode, recordingId } } });
}

export function forgetCapture(captureId: number | null): void {
  if (captureId === null || !(captureId in controller().captureModes)) return;
  const rest = { ...controller().captureModes };
  delete rest[captureId];
  setController({ captureModes: rest });
}

// Back to idle with no recording.
export function endRecording(): void {
  setController({ recording: null, dictationWait: null });
}

// Stops one capture by its id; the answer is kept until it comes, so a start
// that the back end refuses meanwhile can wait for it. A capture the back end
// no longer runs counts as stopped.
export function stopCapture(captureId: number): Promise<void> {
  const known = controller().captureStops[captureId];
  if (known) return known;
  const stop = invoke('capture_stop', { captureId })
    .then(
      () => undefined,
      (error: unknown) => {
        if (errorCode(error) !== 'not_found') throw error;
      },
    )
    .finally(() => {
      const rest = { ...controller().captureStops };
      delete rest[captureId];
      setController({ captureStops: rest });
    });
  setController({ captureStops: { ...controller().captureStops, [captureId]: stop } });
  return stop;
}

// The stops this page asked for that have not answered yet.
export function capturesStopping(): Promise<void>[] {
  return Object.values(controller().captureStops);
}

// Gives a dictation that gets no library row back to the back end, which
// removes its audio; done once its stop (if one runs) has answered.
export async function releaseCapture(captureId: number): Promise<void> {
  await controller().captureStops[captureId]?.catch(() => {});
  await invoke('capture_release', { captureId }).catch(
    (error: unknown) => void uiLog(`capture ${captureId} could not be released: ${errorText(error)}`),
  );
}

// Stops one live session by its id, never another one.
export function stopLiveSession(session: number): Promise<LiveStopResult | null> {
  return invoke('engine_stop_live_meeting', { session }).catch((error: unknown) => {
    if (errorCode(error) !== 'not_found') console.error(`engine_stop_live_meeting of session ${session} failed`, error);
    return null;
  });
}

// Back to the start; for tests.
export function resetControllerForTests(): void {
  useControllerStore.setState({ ...INITIAL });
}

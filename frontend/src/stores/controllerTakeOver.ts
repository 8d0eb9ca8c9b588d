import { invoke, errorText, uiLog, type CaptureFinished, type RecordingSettled, type RunningRecording, type TranscriptSegment } from '../bridge';
import { lineFromSegment } from '../rules/liveLines';
import { onCaptureFinished } from './controllerFinish';
import { app, controller, meetingOpen, rememberCapture, setController, type RecordingMode } from './controllerStore';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// Taking over on load: a page that (re)loads asks the back end what records
// and takes it over, with its clock, pause and live lines so far, and a stop
// that saves it as if this page had started it. What comes while it asks
// (live lines, captures' finishes, recordings completed, shortcuts and
// presses) waits for the answer.

function sameSegment(a: TranscriptSegment, b: TranscriptSegment): boolean {
  return a.liveSession === b.liveSession && a.startCs === b.startCs && a.stopCs === b.stopCs && a.text === b.text;
}

// The live session of the meeting this page records, if one does.
function recordingSession(): number | null {
  const state = controller();
  return meetingOpen(state) ? (state.recording?.liveSession ?? null) : null;
}

// A live line for the recording meeting, or for a stopped one that finishes;
// held while the page asks what records.
export function routeLiveSegment(segment: TranscriptSegment): void {
  const { heldSegments, answeredSegments } = controller();
  if (heldSegments) {
    setController({ heldSegments: [...heldSegments, segment] });
    return;
  }
  const answered = answeredSegments.findIndex((line) => sameSegment(line, segment));
  if (answered >= 0) {
    // the take-over's answer held it already
    setController({ answeredSegments: answeredSegments.filter((_, index) => index !== answered) });
    return;
  }
  app().handleLiveSegment(segment, recordingSession());
}

// A capture's finish; held while the page asks what records, so the
// recording it belongs to is known first.
export function routeCaptureFinished(payload: CaptureFinished): void {
  const held = controller().heldFinishes;
  if (held) {
    setController({ heldFinishes: [...held, payload] });
    return;
  }
  void onCaptureFinished(payload);
}

// The back end's word that a recording is complete; held while the page asks
// what records, so the meeting it completes is known first.
export function routeRecordingSettled(payload: RecordingSettled): void {
  const held = controller().heldSettles;
  if (held) {
    setController({ heldSettles: [...held, payload] });
    return;
  }
  app().recordingSettled(payload);
}

// Runs `step` once the page knows what records: at once when it is not
// asking.
export function afterTakeOver(step: () => void): void {
  const asking = controller().takingOver;
  if (asking) void asking.then(step);
  else step();
}

export async function takeOverRunning(): Promise<void> {
  let answered!: () => void;
  setController({ heldSegments: [], heldFinishes: [], heldSettles: [], takingOver: new Promise<void>((done) => (answered = done)) });
  let running: RunningRecording | null = null;
  try {
    running = await invoke('capture_current');
  } catch (error) {
    void uiLog(`taking over: could not ask what records: ${errorText(error)}`);
  }
  try {
    const held = controller().heldSegments ?? [];
    const finishes = controller().heldFinishes ?? [];
    const settles = controller().heldSettles ?? [];
    const lines = running?.live?.segments ?? [];
    // an event of a line the answer held is dropped, now or when it comes
    setController({ heldSegments: null, heldFinishes: null, heldSettles: null, answeredSegments: lines });
    if (running && controller().recording === null) {
      if ((running.phase ?? 'recording') === 'recording') takeOver(running);
      else takeOverFinishing(running);
    }
    for (const segment of held) {
      if (!lines.some((line) => sameSegment(line, segment))) routeLiveSegment(segment);
    }
    for (const payload of finishes) routeCaptureFinished(payload);
    for (const payload of settles) routeRecordingSettled(payload);
  } finally {
    // what waited for the answer goes on, whatever the answer did
    setController({ heldSegments: null, heldFinishes: null, heldSettles: null, takingOver: null });
    answered();
  }
}

// A recording whose stop ran when the page was lost: a meeting's live
// session still finishes, and its lines go to the meeting they belong to.
function takeOverFinishing(running: RunningRecording): void {
  const session = running.live?.session ?? null;
  if (running.profile !== 'meeting' || session === null) {
    void uiLog(`taking over: capture ${running.captureId} is ${running.phase}; nothing of it is left to this page`);
    return;
  }
  void uiLog(`taking over: the meeting of capture ${running.captureId} finishes (live session ${session})`);
  // Its capture still puts its audio away: its finish offers the polish of
  // the meeting (no recording of this page owns it: recording 0).
  if (running.phase === 'stopping') rememberCapture(running.captureId, 'meeting', 0);
  const typing = currentSettings().typing;
  const context = speakerContext();
  app().resumeFinishingMeeting({
    session,
    captureId: running.captureId,
    meetingId: running.meetingId ?? null,
    lines: (running.live?.segments ?? []).map((segment) => lineFromSegment(segment, typing, context)),
    durationSec: Math.floor(running.elapsedMs / 1_000),
    // what the session still owes, as the back end answered it
    report: { pendingSecs: running.live?.pendingSecs ?? 0, etaSecs: running.live?.etaSecs ?? null, done: false, failed: false },
  });
}

function takeOver(running: RunningRecording): void {
  const mode: RecordingMode = running.profile === 'meeting' ? 'meeting' : 'dictate';
  const session = mode === 'meeting' ? (running.live?.session ?? null) : null;
  void uiLog(`taking over: the ${mode} of capture ${running.captureId} records (live session ${session ?? 'none'})`);
  const id = controller().recordingCount + 1;
  app().clearLiveTranscriptions();
  app().setLiveMeetTitle(null);
  rememberCapture(running.captureId, mode, id);
  setController({
    recordingCount: id,
    recording: {
      id,
      mode,
      auto: running.autoStart === true,
      callStart: running.autoStart === true,
      captureId: running.captureId,
      liveSession: session,
      stopping: false,
      awaitsEarlierStop: false,
      paused: running.paused,
      pausedAt: running.paused ? Date.now() : null,
      saved: false,
      startedAt: Date.now() - running.elapsedMs,
      takenOver: true,
    },
    noSpeechNotice: false,
    insertionProblem: null,
  });
  for (const segment of running.live?.segments ?? []) app().handleLiveSegment(segment, session);
}

import { invoke, errorText, uiLog, type RunningRecording, type TranscriptSegment } from '../bridge';
import { app, controller, meetingOpen, rememberCapture, setController, type RecordingMode } from './controllerStore';

// Taking over on load: a page that (re)loads asks the back end what records
// and takes it over, with its clock, pause and live lines so far, and a stop
// that saves it as if this page had started it.

function sameSegment(a: TranscriptSegment, b: TranscriptSegment): boolean {
  return a.liveSession === b.liveSession && a.startCs === b.startCs && a.stopCs === b.stopCs && a.text === b.text;
}

// A live line for the recording meeting, or for a stopped one that finishes;
// held while the page asks what records.
export function routeLiveSegment(segment: TranscriptSegment): void {
  const held = controller().heldSegments;
  if (held) setController({ heldSegments: [...held, segment] });
  else app().handleLiveSegment(segment, meetingOpen(controller()));
}

export async function takeOverRunning(): Promise<void> {
  setController({ heldSegments: [] });
  let running: RunningRecording | null = null;
  try {
    running = await invoke('capture_current');
  } catch (error) {
    void uiLog(`taking over: could not ask what records: ${errorText(error)}`);
  }
  const held = controller().heldSegments ?? [];
  setController({ heldSegments: null });
  if (running && controller().recording === null) takeOver(running);
  const known = running?.live?.segments ?? [];
  for (const segment of held) {
    if (!known.some((line) => sameSegment(line, segment))) routeLiveSegment(segment);
  }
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
      auto: false,
      callStart: false,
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
  app().setRecordingLiveSession(session);
  for (const segment of running.live?.segments ?? []) routeLiveSegment(segment);
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureFinished, CommandName, HudState } from '../bridge';
import { startRecordingGlue, useFrameStore } from '../frame/recordingGlue';
import { drained, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import {
  controllerStatus,
  pauseRecording,
  recordingModeOf,
  recordingPaused,
  resetControllerForTests,
  resumeRecording,
  startController,
  useControllerStore,
} from './controller';
import { useModelStore } from './models';
import { pendingWorkOf } from './pendingWork';
import { resetSettingsForTests, useSettingsStore } from './settings';

// The controller under every order in which its commands may answer and its
// events may arrive: the commands below wait until a step answers them.
const HELD = [
  'capture_start',
  'capture_stop',
  'engine_transcribe',
  'engine_start_live_meeting',
  'engine_stop_live_meeting',
  'type_text',
  'library_save_dictation',
] as const;
type Held = (typeof HELD)[number];

// The store as the page starts it, put back after each test.
const appAtStart = useAppStore.getState();

let bridge: FakeBridge;
let stops: Array<() => void> = [];
let pending: Map<
  Held,
  Array<{ args: Record<string, unknown>; resolve: (value: unknown) => void; reject: (error: unknown) => void }>
>;
let nextCapture: number;
let nextSession: number;

function finished(captureId: number): CaptureFinished {
  const wavPath = `/scratch/capture-${captureId}.wav`;
  return {
    captureId,
    wavPath,
    durationSec: 3,
    hasSpeech: true,
    sources: [{ kind: 'mic', wavPath, hasSpeech: true, strongSpeech: true }],
  };
}

function oldestCall(command: Held) {
  const call = pending.get(command)?.shift();
  if (!call) throw new Error(`no ${command} call is waiting for its answer`);
  return call;
}

// Answers the oldest waiting call of a command the way the back end would.
function answer(command: Held): void {
  const call = oldestCall(command);
  switch (command) {
    case 'capture_start':
      call.resolve(nextCapture++);
      break;
    case 'engine_transcribe': {
      const capture = /capture-(\d+)/.exec(String((call.args.opts as { wavPath: string }).wavPath))![1];
      call.resolve({ segments: [{ startCs: 0, stopCs: 100, text: ` Words of capture ${capture}.`, speaker: 0 }] });
      break;
    }
    case 'engine_start_live_meeting':
      call.resolve(nextSession++);
      break;
    case 'engine_stop_live_meeting':
      call.resolve({ session: null, pendingSecs: 0, etaSecs: null });
      break;
    case 'type_text':
      call.resolve({ sent: true, confirmed: true, reason: null, onClipboard: true });
      break;
    case 'library_save_dictation':
      call.resolve('dictation-id');
      break;
    default:
      call.resolve(null);
  }
}

// A step of the user or the back end:
// - "paste fails": the oldest type_text answers that nothing was pasted;
// - "refuse capture_start": the oldest capture_start answers that a
//   recording runs still (the back end has not taken the last stop yet);
// - "fail <command>": the oldest call of it fails.
type Step =
  | 'press'
  | 'release'
  | 'cancel'
  | 'meeting'
  | 'pause'
  | 'resume'
  | 'paste fails'
  | 'typing fails'
  | 'heard nothing'
  | `silent ${number}`
  | 'refuse capture_start'
  | `fail ${Held}`
  | `answer ${Held}`
  | `finished ${number}`;

async function run(steps: readonly Step[]): Promise<void> {
  for (const step of steps) {
    if (step === 'press' || step === 'release') bridge.deliver('hotkey:dictate', { kind: step });
    else if (step === 'cancel') bridge.deliver('hud:cancel', null);
    else if (step === 'meeting') bridge.deliver('hotkey:meeting', {});
    else if (step === 'pause') void pauseRecording();
    else if (step === 'resume') void resumeRecording();
    else if (step === 'paste fails') oldestCall('type_text').resolve({ sent: false, confirmed: false, reason: 'no_window', onClipboard: true });
    else if (step === 'typing fails') oldestCall('type_text').reject({ code: 'typing_failed', message: 'neither the paste nor the keys reached the window' });
    else if (step === 'heard nothing') oldestCall('engine_transcribe').resolve({ segments: [{ startCs: 0, stopCs: 100, text: '  ', speaker: 0 }] });
    else if (step.startsWith('silent ')) bridge.deliver('capture:finished', { ...finished(Number(step.slice('silent '.length))), hasSpeech: false });
    else if (step === 'refuse capture_start') oldestCall('capture_start').reject({ code: 'internal_error', message: 'a recording is already in progress' });
    else if (step.startsWith('fail ')) oldestCall(step.slice('fail '.length) as Held).reject({ code: 'internal_error', message: 'failed' });
    else if (step.startsWith('answer ')) answer(step.slice('answer '.length) as Held);
    else bridge.deliver('capture:finished', finished(Number(step.slice('finished '.length))));
    await drained();
  }
}

const typed = () => bridge.argsOf('type_text').map((args) => args.text.trim());
const count = (command: CommandName) => bridge.count(command);
// The controller's state with what it shows, read from its recording.
const controller = () => {
  const state = useControllerStore.getState();
  return { ...state, status: controllerStatus(state), recordingMode: recordingModeOf(state), backendPaused: recordingPaused(state) };
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ loaded: true });
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
  useAppStore.setState({ toast: null, screen: 'home', liveTranscriptions: [] });
  useModelStore.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'], engineDevice: null });
  pending = new Map();
  nextCapture = 1;
  nextSession = 7;
  bridge = installFakeBridge()
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => []);
  for (const command of HELD) {
    bridge.on(command, ((args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const queue = pending.get(command) ?? [];
        queue.push({ args, resolve, reject });
        pending.set(command, queue);
      })) as never);
  }
  stops = [startController(), startRecordingGlue()];
});

afterEach(() => {
  stops.forEach((stop) => stop());
  useAppStore.setState(appAtStart, true);
  vi.useRealTimers();
});

// One dictation from the press to its text, every call answered in turn.
const DICTATE_1: Step[] = ['press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 1'];
const DICTATE_2: Step[] = ['press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe'];
const TYPED_AND_SAVED: Step[] = ['answer type_text', 'answer library_save_dictation'];
const saved = () => bridge.argsOf('library_save_dictation');
const hudStatuses = () =>
  bridge.emitted.filter((sent) => sent.event === 'hud:state').map((sent) => (sent.payload as HudState).status);

describe('dictation event orders', () => {
  it.each<{ name: string; steps: Step[]; typed: string[]; saved: number[]; captureStops: number[] }>([
    {
      name: 'one dictation answered in order',
      steps: [...DICTATE_1, 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.'],
      saved: [1],
      captureStops: [1],
    },
    {
      name: 'a release before capture_start answered (a quick tap)',
      steps: ['press', 'release', 'answer capture_start', 'answer capture_stop', 'finished 1', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.'],
      saved: [1],
      captureStops: [1],
    },
    {
      name: 'cancelled while transcribing, the next one pressed before the engine answers',
      steps: [
        ...DICTATE_1,
        'cancel',
        'press',
        'answer capture_start',
        'answer engine_transcribe',
        'release',
        'answer capture_stop',
        'finished 2',
        'answer engine_transcribe',
        ...TYPED_AND_SAVED,
      ],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled while transcribing, the engine answering after the next one finished',
      steps: [...DICTATE_1, 'cancel', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled while recording, its capture finishing during the next one',
      steps: ['press', 'answer capture_start', 'cancel', 'answer capture_stop', 'press', 'finished 1', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled before capture_start answered: the late capture is stopped by its id and dropped',
      steps: ['press', 'cancel', 'answer capture_start', 'answer capture_stop', 'finished 1', ...DICTATE_2, ...TYPED_AND_SAVED],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled with nothing recording, then a dictation',
      steps: ['cancel', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 1', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.'],
      saved: [1],
      captureStops: [1],
    },
    {
      name: 'cancelled while its text is typed, the paste failing while the next one is transcribed',
      steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'paste fails', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.', 'Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled while its text is typed, the paste failing while the next one records',
      steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel', 'press', 'answer capture_start', 'paste fails', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.', 'Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'cancelled while its failed paste is saved, the save answering during the next one',
      steps: [...DICTATE_1, 'answer engine_transcribe', 'paste fails', 'cancel', 'press', 'answer capture_start', 'answer library_save_dictation', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 1.', 'Words of capture 2.'],
      saved: [1, 2],
      captureStops: [1, 2],
    },
    {
      name: 'pressed right after a cancel, capture_start refused until the cancelled capture has stopped',
      steps: ['press', 'answer capture_start', 'cancel', 'press', 'refuse capture_start', 'answer capture_stop', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'finished 1', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
    {
      name: 'pressed and released right after a cancel, capture_start refused until the cancelled capture has stopped',
      steps: ['press', 'answer capture_start', 'cancel', 'press', 'release', 'refuse capture_start', 'answer capture_stop', 'answer capture_start', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      typed: ['Words of capture 2.'],
      saved: [2],
      captureStops: [1, 2],
    },
  ])('$name', async ({ steps, typed: expected, saved: savedCaptures, captureStops }) => {
    await run(steps);
    expect(typed()).toEqual(expected);
    expect(saved()).toEqual(savedCaptures.map((captureId) => ({ text: `Words of capture ${captureId}.`, captureId })));
    expect(bridge.argsOf('capture_stop')).toEqual(captureStops.map((captureId) => ({ captureId })));
    expect(controller().status).toBe('idle');
    expect(controller().recordingMode).toBeNull();
    expect(controller().insertionProblem).toBeNull();
    expect(useAppStore.getState().toast).toBeNull();
  });

  it('ends a cancelled recording for the user at once, before the back end has stopped it', async () => {
    await run(['press', 'answer capture_start', 'cancel']);
    expect(controller().status).toBe('idle');
    expect(useFrameStore.getState().hudShown).toBe(false);
    await run(['press']);
    expect(controller().status).toBe('recording');
    expect(count('capture_start')).toBe(2);
    // the HUD heard that the first recording ended: its timer starts again
    expect(hudStatuses()).toEqual(['recording', 'idle', 'recording']);
  });

  it('keeps recording the second dictation while the cancelled one is answered, and stops it on release', async () => {
    await run([...DICTATE_1, 'cancel', 'press', 'answer capture_start', 'answer engine_transcribe']);
    expect(controller().status).toBe('recording');
    expect(typed()).toEqual([]);
    expect(useFrameStore.getState().hudShown).toBe(true);
    await run(['release']);
    expect(bridge.argsOf('capture_stop')).toEqual([{ captureId: 1 }, { captureId: 2 }]);
    expect(controller().status).toBe('transcribing');
  });

  it('gives up a press that capture_start refuses with no earlier stop under way', async () => {
    await run(['press', 'fail capture_start']);
    expect(controller().status).toBe('idle');
    expect(count('capture_start')).toBe(1);
  });
});

// A dictation that gets no library row is given back to the back end, which
// removes its audio; one that is saved, or will be, is not.
describe('dictations released or saved', () => {
  const released = () => bridge.argsOf('capture_release').map((args) => args.captureId);
  const savedCaptures = () => saved().map((args) => args.captureId);

  it.each<{ name: string; steps: Step[]; saved: number[]; released: number[] }>([
    { name: 'typed', steps: [...DICTATE_1, 'answer engine_transcribe', ...TYPED_AND_SAVED], saved: [1], released: [] },
    { name: 'its typing failed', steps: [...DICTATE_1, 'answer engine_transcribe', 'typing fails', 'answer library_save_dictation'], saved: [1], released: [] },
    { name: 'cancelled before capture_start answered', steps: ['press', 'cancel', 'answer capture_start', 'answer capture_stop'], saved: [], released: [1] },
    { name: 'cancelled while recording', steps: ['press', 'answer capture_start', 'cancel', 'answer capture_stop', 'finished 1'], saved: [], released: [1] },
    { name: 'cancelled after its stop, before its audio was ready', steps: ['press', 'answer capture_start', 'release', 'cancel', 'answer capture_stop', 'finished 1'], saved: [], released: [1] },
    { name: 'cancelled while transcribed', steps: [...DICTATE_1, 'cancel', 'answer engine_transcribe'], saved: [], released: [1] },
    { name: 'cancelled while typed', steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel', 'answer type_text'], saved: [], released: [1] },
    { name: 'cancelled while typed, its typing failing', steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel', 'typing fails'], saved: [], released: [1] },
    { name: 'cancelled while its failed paste is saved', steps: [...DICTATE_1, 'answer engine_transcribe', 'paste fails', 'cancel', 'answer library_save_dictation'], saved: [1], released: [] },
    { name: 'silent', steps: ['press', 'answer capture_start', 'release', 'answer capture_stop', 'silent 1'], saved: [], released: [1] },
    { name: 'heard nothing', steps: [...DICTATE_1, 'heard nothing'], saved: [], released: [1] },
  ])('$name', async ({ steps, saved: expectedSaves, released: expectedReleases }) => {
    await run(steps);
    expect(savedCaptures()).toEqual(expectedSaves);
    expect(released()).toEqual(expectedReleases);
    expect(bridge.argsOf('engine_transcribe').map((args) => args.opts.captureId)).toEqual(
      bridge.argsOf('engine_transcribe').map(() => 1),
    );
  });

  // Its text exists once transcribed: from then until the library answers, a
  // quit would lose it.
  it.each<{ name: string; steps: Step[]; pending: boolean }>([
    { name: 'while it is typed', steps: [...DICTATE_1, 'answer engine_transcribe'], pending: true },
    { name: 'while it is saved', steps: [...DICTATE_1, 'answer engine_transcribe', 'answer type_text'], pending: true },
    { name: 'once saved', steps: [...DICTATE_1, 'answer engine_transcribe', ...TYPED_AND_SAVED], pending: false },
    { name: 'cancelled while it is typed', steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel', 'answer type_text'], pending: false },
    { name: 'cancelled while it is typed, the typing answering later', steps: [...DICTATE_1, 'answer engine_transcribe', 'cancel'], pending: false },
  ])('is work not stored yet $name: $pending', async ({ steps, pending: expected }) => {
    await run(steps);
    expect(pendingWorkOf(useAppStore.getState())).toEqual(
      expected ? [{ kind: 'dictation-save', label: 'a dictation: “Words of capture 1.”' }] : [],
    );
  });

  it('says a dictation whose typing failed is in the library, and ends it', async () => {
    await run([...DICTATE_1, 'answer engine_transcribe', 'typing fails', 'answer library_save_dictation']);
    expect(controller().status).toBe('idle');
    expect(controller().insertionProblem).toMatchObject({ confirmed: false, onClipboard: false });
    expect(useAppStore.getState().toast?.text).toBe(
      "We couldn't place your text in that window. The transcript is saved in your library.",
    );
  });
});

describe('meeting event orders', () => {
  it.each<{ name: string; steps: Step[]; liveStarts: number; liveStops: number[]; captureStops: number[] }>([
    {
      name: 'started, live session answered, stopped',
      steps: ['meeting', 'answer capture_start', 'answer engine_start_live_meeting', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop'],
      liveStarts: 1,
      liveStops: [7],
      captureStops: [1],
    },
    {
      name: 'stopped before capture_start answered: no live session is started',
      steps: ['meeting', 'meeting', 'answer capture_start', 'answer capture_stop'],
      liveStarts: 0,
      liveStops: [],
      captureStops: [1],
    },
    {
      name: 'stopped while the live session starts: the late session is stopped by its id',
      steps: ['meeting', 'answer capture_start', 'meeting', 'answer capture_stop', 'answer engine_start_live_meeting', 'answer engine_stop_live_meeting'],
      liveStarts: 1,
      liveStops: [7],
      captureStops: [1],
    },
    {
      name: "the late live session answering during the next meeting stops only itself",
      steps: ['meeting', 'answer capture_start', 'meeting', 'answer capture_stop', 'meeting', 'answer capture_start', 'answer engine_start_live_meeting', 'answer engine_stop_live_meeting', 'answer engine_start_live_meeting', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop'],
      liveStarts: 2,
      liveStops: [7, 8],
      captureStops: [1, 2],
    },
    {
      name: 'a meeting whose capture_start failed, stopped meanwhile: the dictation started after it is not stopped',
      steps: ['meeting', 'meeting', 'fail capture_start', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 1', 'answer engine_transcribe', ...TYPED_AND_SAVED],
      liveStarts: 0,
      liveStops: [],
      captureStops: [1],
    },
  ])('$name', async ({ steps, liveStarts, liveStops, captureStops }) => {
    await run(steps);
    expect(count('engine_start_live_meeting')).toBe(liveStarts);
    expect(bridge.argsOf('engine_stop_live_meeting')).toEqual(liveStops.map((session) => ({ session })));
    expect(bridge.argsOf('capture_stop')).toEqual(captureStops.map((captureId) => ({ captureId })));
    expect(pending.get('engine_stop_live_meeting') ?? []).toEqual([]);
    expect(controller().status).toBe('idle');
    expect(controller().recording?.liveSession ?? null).toBeNull();
  });

  it('keeps the second meeting live while the first one\'s late session is stopped', async () => {
    await run(['meeting', 'answer capture_start', 'meeting', 'answer capture_stop', 'meeting', 'answer capture_start', 'answer engine_start_live_meeting', 'answer engine_stop_live_meeting', 'answer engine_start_live_meeting']);
    expect(controller().status).toBe('recording');
    expect(controller().recording?.liveSession).toBe(8);
  });

  it('starts the next meeting unpaused after a paused one was stopped', async () => {
    await run(['meeting', 'answer capture_start', 'answer engine_start_live_meeting', 'pause']);
    expect(controller().backendPaused).toBe(true);
    await run(['meeting', 'answer engine_stop_live_meeting', 'answer capture_stop']);
    await run(['meeting', 'answer capture_start', 'answer engine_start_live_meeting']);
    expect(controller().status).toBe('recording');
    expect(controller().backendPaused).toBe(false);
  });
});

// A start refused while an earlier capture stops waits for that stop: nothing
// records meanwhile.
describe('a start that waits for an earlier capture to stop', () => {
  it.each<{ name: string; steps: Step[] }>([
    { name: 'pressed right after a cancel', steps: ['press', 'answer capture_start', 'cancel', 'press', 'refuse capture_start'] },
    { name: 'pressed and released right after a cancel', steps: ['press', 'answer capture_start', 'cancel', 'press', 'release', 'refuse capture_start'] },
  ])('the HUD shows it starting, not recording, until its capture runs: $name', async ({ steps }) => {
    await run(steps);
    expect(hudStatuses().at(-1)).not.toBe('recording');
    await run(['answer capture_stop']);
    expect(hudStatuses().at(-1)).not.toBe('recording');
    await run(['answer capture_start']);
    expect(hudStatuses().slice(3)).toEqual(steps.includes('release') ? ['transcribing'] : ['starting', 'recording']);
  });

  it("counts a meeting's length from its capture's start, not from the wait", async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    await run(['press', 'answer capture_start', 'cancel', 'meeting', 'refuse capture_start']);
    vi.setSystemTime(1_004_000);
    await run(['answer capture_stop']);
    vi.setSystemTime(1_005_000);
    await run(['answer capture_start']);
    expect(controller().status).toBe('recording');
    expect(controller().recording?.startedAt).toBe(1_004_000);
  });
});

describe('a pause or resume the back end refuses', () => {
  const MEETING: Step[] = ['meeting', 'answer capture_start', 'answer engine_start_live_meeting'];
  it.each<{ name: string; refused: 'capture_pause' | 'capture_resume'; steps: Step[]; paused: boolean }>([
    { name: 'a refused pause leaves it recording', refused: 'capture_pause', steps: [...MEETING, 'pause'], paused: false },
    { name: 'a refused resume leaves it paused', refused: 'capture_resume', steps: [...MEETING, 'pause', 'resume'], paused: true },
  ])('$name', async ({ refused, steps, paused }) => {
    bridge.on(refused, () => Promise.reject({ code: 'internal_error', message: 'the recorder did not answer' }));
    await run(steps);
    expect(controller().status).toBe('recording');
    expect(controller().backendPaused).toBe(paused);
    expect(useAppStore.getState().toast?.text).toMatch(/^Couldn't (pause|resume) the recording: the recorder did not answer$/);
  });

  it('a pause answered after its meeting stopped leaves the next meeting unpaused', async () => {
    let answerPause: () => void = () => {};
    bridge.on('capture_pause', () => new Promise((resolve) => (answerPause = () => resolve(null))));
    await run([...MEETING, 'pause', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop', ...MEETING]);
    answerPause();
    await drained();
    expect(controller().status).toBe('recording');
    expect(controller().backendPaused).toBe(false);
  });
});

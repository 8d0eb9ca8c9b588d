import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureFinished, CommandName } from '../bridge';
import { startRecordingGlue, useFrameStore } from '../frame/recordingGlue';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import { pauseRecording, resetControllerForTests, startController, useControllerStore } from './controller';
import { useModelStore } from './models';
import { resetSettingsForTests, useSettingsStore } from './settings';

// The controller under every order in which its commands may answer and its
// events may arrive: the commands below wait until a step answers them.
const HELD = ['capture_start', 'capture_stop', 'engine_transcribe', 'engine_start_live_meeting', 'engine_stop_live_meeting'] as const;
type Held = (typeof HELD)[number];

let bridge: FakeBridge;
let stops: Array<() => void> = [];
let pending: Map<Held, Array<{ args: Record<string, unknown>; resolve: (value: unknown) => void }>>;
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

// Answers the oldest waiting call of a command the way the back end would.
function answer(command: Held): void {
  const call = pending.get(command)?.shift();
  if (!call) throw new Error(`no ${command} call is waiting for its answer`);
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
    default:
      call.resolve(null);
  }
}

type Step =
  | 'press'
  | 'release'
  | 'cancel'
  | 'meeting'
  | 'pause'
  | `answer ${Held}`
  | `finished ${number}`;

async function run(steps: readonly Step[]): Promise<void> {
  for (const step of steps) {
    if (step === 'press' || step === 'release') bridge.deliver('hotkey:dictate', { kind: step });
    else if (step === 'cancel') bridge.deliver('hud:cancel', null);
    else if (step === 'meeting') bridge.deliver('hotkey:meeting', {});
    else if (step === 'pause') void pauseRecording();
    else if (step.startsWith('answer ')) answer(step.slice('answer '.length) as Held);
    else bridge.deliver('capture:finished', finished(Number(step.slice('finished '.length))));
    await settle(40);
  }
}

const typed = () => bridge.argsOf('type_text').map((args) => args.text.trim());
const count = (command: CommandName) => bridge.count(command);
const controller = () => useControllerStore.getState();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ loaded: true });
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: false });
  useAppStore.setState({ toast: null, screen: 'home', liveTranscriptions: [], recordingLiveSession: null });
  useModelStore.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'], engineDevice: null });
  pending = new Map();
  nextCapture = 1;
  nextSession = 7;
  bridge = installFakeBridge()
    .on('type_text', () => ({ sent: true, confirmed: true, reason: null, onClipboard: true }))
    .on('library_save_dictation', () => 'dictation-id')
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => []);
  for (const command of HELD) {
    bridge.on(command, ((args: Record<string, unknown>) =>
      new Promise((resolve) => {
        const queue = pending.get(command) ?? [];
        queue.push({ args, resolve });
        pending.set(command, queue);
      })) as never);
  }
  stops = [startController(), startRecordingGlue()];
});

afterEach(() => {
  stops.forEach((stop) => stop());
});

// One dictation from the press to its text, every call answered in turn.
const DICTATE_1: Step[] = ['press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 1'];
const DICTATE_2: Step[] = ['press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe'];

describe('dictation event orders', () => {
  it.each<{ name: string; steps: Step[]; typed: string[]; captureStops: number }>([
    {
      name: 'one dictation answered in order',
      steps: [...DICTATE_1, 'answer engine_transcribe'],
      typed: ['Words of capture 1.'],
      captureStops: 1,
    },
    {
      name: 'a release before capture_start answered (a quick tap)',
      steps: ['press', 'release', 'answer capture_start', 'answer capture_stop', 'finished 1', 'answer engine_transcribe'],
      typed: ['Words of capture 1.'],
      captureStops: 1,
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
      ],
      typed: ['Words of capture 2.'],
      captureStops: 2,
    },
    {
      name: 'cancelled while transcribing, the engine answering after the next one finished',
      steps: [...DICTATE_1, 'cancel', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe', 'answer engine_transcribe'],
      typed: ['Words of capture 2.'],
      captureStops: 2,
    },
    {
      name: 'cancelled while recording, its capture finishing during the next one',
      steps: ['press', 'answer capture_start', 'cancel', 'answer capture_stop', 'press', 'finished 1', 'answer capture_start', 'release', 'answer capture_stop', 'finished 2', 'answer engine_transcribe'],
      typed: ['Words of capture 2.'],
      captureStops: 2,
    },
    {
      name: 'cancelled before capture_start answered: the late capture is stopped and dropped',
      steps: ['press', 'cancel', 'answer capture_stop', 'answer capture_start', 'answer capture_stop', 'finished 1', ...DICTATE_2],
      typed: ['Words of capture 2.'],
      captureStops: 3,
    },
    {
      name: 'cancelled with nothing recording, then a dictation',
      steps: ['cancel', 'press', 'answer capture_start', 'release', 'answer capture_stop', 'finished 1', 'answer engine_transcribe'],
      typed: ['Words of capture 1.'],
      captureStops: 1,
    },
  ])('$name', async ({ steps, typed: expected, captureStops }) => {
    await run(steps);
    expect(typed()).toEqual(expected);
    expect(count('capture_stop')).toBe(captureStops);
    expect(controller().status).toBe('idle');
    expect(controller().recordingMode).toBeNull();
  });

  it('keeps recording the second dictation while the cancelled one is answered, and stops it on release', async () => {
    await run([...DICTATE_1, 'cancel', 'press', 'answer capture_start', 'answer engine_transcribe']);
    expect(controller().status).toBe('recording');
    expect(typed()).toEqual([]);
    expect(useFrameStore.getState().hudShown).toBe(true);
    await run(['release']);
    expect(count('capture_stop')).toBe(2);
    expect(controller().status).toBe('transcribing');
  });
});

describe('meeting event orders', () => {
  it.each<{ name: string; steps: Step[]; liveStarts: number; liveStops: number; captureStops: number }>([
    {
      name: 'started, live session answered, stopped',
      steps: ['meeting', 'answer capture_start', 'answer engine_start_live_meeting', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop'],
      liveStarts: 1,
      liveStops: 1,
      captureStops: 1,
    },
    {
      name: 'stopped before capture_start answered: no live session is started',
      steps: ['meeting', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop', 'answer capture_start', 'answer capture_stop'],
      liveStarts: 0,
      liveStops: 1,
      captureStops: 2,
    },
    {
      name: 'stopped while capture_start and the live stop are both waiting',
      steps: ['meeting', 'meeting', 'answer capture_start', 'answer engine_stop_live_meeting', 'answer capture_stop'],
      liveStarts: 0,
      liveStops: 1,
      captureStops: 1,
    },
    {
      name: 'stopped while the live session starts: the late session is stopped',
      steps: ['meeting', 'answer capture_start', 'meeting', 'answer engine_stop_live_meeting', 'answer capture_stop', 'answer engine_start_live_meeting', 'answer engine_stop_live_meeting'],
      liveStarts: 1,
      liveStops: 2,
      captureStops: 1,
    },
  ])('$name', async ({ steps, liveStarts, liveStops, captureStops }) => {
    await run(steps);
    expect(count('engine_start_live_meeting')).toBe(liveStarts);
    expect(count('engine_stop_live_meeting')).toBe(liveStops);
    expect(count('capture_stop')).toBe(captureStops);
    expect(pending.get('engine_stop_live_meeting') ?? []).toEqual([]);
    expect(controller().status).toBe('idle');
    expect(useAppStore.getState().recordingLiveSession).toBeNull();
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

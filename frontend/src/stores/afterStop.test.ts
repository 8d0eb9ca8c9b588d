import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureFinished, LiveStopResult, MeetingInput, RunningRecording, TranscriptSegment } from '../bridge';
import { startRecordingGlue, useFrameStore } from '../frame/recordingGlue';
import { QuitFinishingDialog } from '../screens/account/QuitFinishingDialog';
import { PolishBar } from '../screens/library/PolishBar';
import { drained, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import { pauseRecording, resetControllerForTests, startController, useControllerStore } from './controller';
import { useModelStore } from './models';
import { pendingWorkOf } from './pendingWork';
import { resetSettingsForTests, useSettingsStore } from './settings';

// What follows a meeting's Stop, driven as the back end drives the page:
// events in, commands out, in the orders they can come.

const appAtStart = useAppStore.getState();
const SESSION = 12;

let bridge: FakeBridge;
let stops: Array<() => void> = [];
let nextCapture = 1;
let stopAnswer: LiveStopResult = { session: SESSION, pendingSecs: 0, etaSecs: null };
let saved: Array<{ meeting: MeetingInput; captureId?: number }> = [];
// While set, the library's saves and appends wait for it.
let saveGate: Promise<void> | null = null;
let appendGate: Promise<void> | null = null;
let saveFailures = 0;

const line = (startCs: number, text: string, session = SESSION, speakerName?: string): TranscriptSegment => ({
  startCs,
  stopCs: startCs + 100,
  text,
  speaker: speakerName ? 2 : 0,
  liveSession: session,
  ...(speakerName ? { speakerName } : {}),
});

function finished(captureId: number): CaptureFinished {
  const wavPath = `/scratch/capture-${captureId}.wav`;
  return {
    captureId,
    wavPath,
    durationSec: 60,
    hasSpeech: true,
    sources: [{ kind: 'mic', wavPath, hasSpeech: true, strongSpeech: true, strongMs: 5_000 }],
  };
}

async function deliver(...args: Parameters<FakeBridge['deliver']>) {
  bridge.deliver(...args);
  await drained();
}

// A meeting recorded with these live lines, then stopped with `stop` owed.
async function recordAndStop(texts: string[], stop: Partial<LiveStopResult> = {}) {
  await deliver('hotkey:meeting', {});
  for (const [index, text] of texts.entries()) await deliver('engine:segment', line(index * 100, text));
  stopAnswer = { session: SESSION, pendingSecs: 0, etaSecs: null, ...stop };
  await deliver('hotkey:meeting', {});
}

const polishDecisions = () => bridge.logLines().filter((text) => text.startsWith('meeting polish: decision='));
const labels = () => pendingWorkOf(useAppStore.getState()).map((work) => work.label);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ loaded: true });
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null, detailAwaited: null });
  useAppStore.setState({ toast: null, screen: 'home', liveTranscriptions: [], liveMeetTitle: null });
  useModelStore.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'], engineDevice: null });
  nextCapture = 1;
  saved = [];
  saveGate = null;
  appendGate = null;
  saveFailures = 0;
  bridge = installFakeBridge()
    .on('capture_start', () => nextCapture++)
    .on('engine_start_live_meeting', () => SESSION)
    .on('engine_stop_live_meeting', () => stopAnswer)
    .on('library_save_meeting', async (args) => {
      await saveGate;
      if (saveFailures-- > 0) throw { code: 'storage_error', message: 'database is locked' };
      saved.push(args);
      return `meeting-${saved.length}`;
    })
    .on('library_append_meeting_segments', async ({ segments }) => {
      await appendGate;
      return segments.length;
    })
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => [])
    .on('system_display_language', () => 'en-US');
  stops = [startController(), startRecordingGlue()];
});

afterEach(() => {
  stops.forEach((stop) => stop());
  useAppStore.setState(appAtStart, true);
  vi.useRealTimers();
});

// A page that reloads while a meeting records or finishes asks the back end
// what records; whatever comes while it asks waits for the answer.
describe('taking over while the page asks what records', () => {
  const recording: RunningRecording = {
    captureId: 4,
    profile: 'meeting',
    paused: false,
    elapsedMs: 60_000,
    pausedMs: 0,
    live: { session: SESSION, segments: [line(0, 'Before the reload.')] },
  };

  async function reload(running: RunningRecording | null, whileAsking: () => Promise<void>) {
    stops.forEach((stop) => stop());
    let answer: (value: RunningRecording | null) => void = () => {};
    bridge.on('capture_current', () => new Promise((resolve) => (answer = resolve)));
    stops = [startController(), startRecordingGlue()];
    await drained();
    await whileAsking();
    answer(running);
    await drained();
  }

  it.each([
    { name: 'the meeting shortcut stops the meeting it takes over', running: recording, press: 'meeting', starts: 0, stopsCapture: [4], mode: null },
    { name: 'the dictation shortcut leaves the meeting it takes over recording', running: recording, press: 'dictate', starts: 0, stopsCapture: [], mode: 'meeting' },
    { name: 'the meeting shortcut starts a meeting when nothing records', running: null, press: 'meeting', starts: 1, stopsCapture: [], mode: 'meeting' },
  ] as const)('a shortcut pressed while it asks: $name', async ({ running, press, starts, stopsCapture, mode }) => {
    await reload(running, async () => {
      if (press === 'meeting') await deliver('hotkey:meeting', {});
      else await deliver('hotkey:dictate', { kind: 'press' });
    });
    expect(bridge.count('capture_start')).toBe(starts);
    expect(bridge.argsOf('capture_stop')).toEqual(stopsCapture.map((captureId) => ({ captureId })));
    expect(useControllerStore.getState().recording?.mode ?? null).toBe(mode);
    if (stopsCapture.length) expect(saved.map((save) => save.captureId)).toEqual([4]);
  });

  it("keeps a capture's finish that comes while it asks, and offers the polish of the meeting it belongs to", async () => {
    bridge.on('library_save_meeting', () => 'meeting-1');
    await reload({ ...recording, phase: 'stopping', meetingId: null }, () => deliver('capture:finished', finished(4)));
    expect(polishDecisions()).toEqual([expect.stringContaining('decision=offer')]);
  });

  it('stores a line the answer held once, even after a shortcut started a new recording', async () => {
    await reload({ ...recording, phase: 'finishing', meetingId: 'meeting-9' }, async () => {});
    await deliver('hotkey:meeting', {});
    await deliver('engine:segment', line(0, 'Before the reload.'));
    await deliver('engine:live-finish', { session: SESSION, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    expect(bridge.count('library_append_meeting_segments')).toBe(0);
  });
});

// The stop found no lines and nothing owed, yet the session still finished
// a line: that line makes the meeting, and its polish is offered, whichever
// of the capture's finish and the line comes first.
describe('a meeting that had no lines at its stop', () => {
  it.each([
    { name: 'the finish, then the line', order: ['finished', 'line', 'done'], offered: true },
    { name: 'the line, then the finish', order: ['line', 'finished', 'done'], offered: true },
    { name: 'the finish, and the session ends with no line', order: ['finished', 'done'], offered: false },
  ])('$name', async ({ order, offered }) => {
    await recordAndStop([]);
    for (const step of order) {
      if (step === 'finished') await deliver('capture:finished', finished(1));
      else if (step === 'line') await deliver('engine:segment', line(900, 'A late line.'));
      else await deliver('engine:live-finish', { session: SESSION, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    }
    expect(saved.map((save) => [save.captureId, save.meeting.segments?.map((segment) => segment.text.trim())])).toEqual(
      offered ? [[1, ['A late line.']]] : [],
    );
    expect(polishDecisions()).toEqual(offered ? [expect.stringContaining('decision=offer')] : []);
  });
});

describe('polish', () => {
  it("finishes each meeting's polish, whatever another meeting's polish does meanwhile", async () => {
    bridge.on('library_replace_meeting_segments', ({ segments }) => segments.length);
    let answerA: (lines: never[]) => void = () => {};
    const polished = [{ text: 'Polished.', speaker: 'You', speakerId: 0, timestamp: '00:01', provisional: false }];
    const first = useAppStore.getState().startMeetingPolish({ meetingId: 'meeting-a', run: () => new Promise((resolve) => (answerA = resolve)) });
    const second = useAppStore.getState().startMeetingPolish({ meetingId: 'meeting-b', run: async () => polished });
    answerA(polished as never[]);
    await Promise.all([first, second]);
    expect(bridge.argsOf('library_replace_meeting_segments').map((args) => args.id).sort()).toEqual(['meeting-a', 'meeting-b']);
  });
});

describe('work not stored yet', () => {
  it('lists lines that come while an earlier append still names its speakers', async () => {
    let named: () => void = () => {};
    bridge.on('library_set_speaker_name', () => new Promise<null>((resolve) => (named = () => resolve(null))));
    await recordAndStop(['Weekly numbers first'], { pendingSecs: 20, etaSecs: 8 });
    await deliver('engine:segment', line(900, 'From Alice.', SESSION, 'Alice'));
    await new Promise((resolve) => setTimeout(resolve, 1_600));
    // the append answered; its speaker's name is on its way
    await deliver('engine:segment', line(1_000, 'The very last line.'));
    appendGate = new Promise(() => {});
    await deliver('engine:live-finish', { session: SESSION, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    expect(labels()).toEqual(['1 line of “Discussion: Weekly numbers first...”']);
    named();
  });

  it('lists a meeting whose save is retried once, with its title, lines that came meanwhile included', async () => {
    saveFailures = 1;
    await recordAndStop(['One', 'Two'], { pendingSecs: 20, etaSecs: 8 });
    await deliver('engine:segment', line(900, 'Three'));
    expect(labels()).toEqual(['3 lines of “Discussion: One Two...”']);
  });

  // A quit right after the work appears must already find it listed.
  it.each([
    { name: 'a dictation being typed', make: () => void useAppStore.getState().holdDictation('Call the bank'), label: 'a dictation: “Call the bank”' },
    { name: 'a meeting being saved', make: () => void recordAndStop(['Budget'], { pendingSecs: 0 }), label: '1 line of “Discussion: Budget...”' },
  ])('tells $name to the back end at once', async ({ make, label }) => {
    saveGate = new Promise(() => {});
    make();
    await drained();
    await drained();
    expect(bridge.argsOf('app_set_pending_work').at(-1)?.items.map((item) => item.label)).toEqual([label]);
  });

  it('is told to the back end at once when it appears, then once for a burst of changes', async () => {
    await recordAndStop(['First'], { pendingSecs: 20, etaSecs: 8 });
    appendGate = new Promise(() => {});
    await new Promise((resolve) => setTimeout(resolve, 1_600));
    const before = bridge.count('app_set_pending_work');
    for (let index = 1; index <= 20; index += 1) bridge.deliver('engine:segment', line(1_000 + index * 100, `Line ${index}`));
    for (let index = 0; index < 20; index += 1) useAppStore.getState().showToast(`Toast ${index}`);
    await new Promise((resolve) => setTimeout(resolve, 400));
    const told = bridge.argsOf('app_set_pending_work').slice(before);
    expect(told.map((args) => args.items.map((item) => item.label))).toEqual([
      ['1 line of “Discussion: First...”'],
      ['20 lines of “Discussion: First...”'],
    ]);
  });
});

// The quit question says what happens to work not stored yet: the back end
// stores what it heard at the next start.
describe('the quit question over work not stored yet', () => {
  const ask = () =>
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action: 'quit', pending: [{ kind: 'meeting-save', label: 'x' }] }));

  it.each([
    { name: 'a first save on its way', failures: 0, lead: 'If you quit now, ORVEL saves what it heard the next time it starts.' },
    { name: 'a save that failed and is tried again', failures: 1, lead: 'Saving it is tried again. If you quit now, ORVEL saves what it heard the next time it starts.' },
    { name: 'a save whose tries ran out', failures: 1_000, lead: 'If you quit now, ORVEL saves what it heard the next time it starts.' },
  ])('$name', async ({ failures, lead }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    saveFailures = failures;
    if (!failures) saveGate = new Promise(() => {});
    render(createElement(QuitFinishingDialog));
    await act(async () => {
      bridge.deliver('hotkey:meeting', {});
      await vi.advanceTimersByTimeAsync(0);
      bridge.deliver('engine:segment', line(0, 'Kept words'));
      await vi.advanceTimersByTimeAsync(0);
      bridge.deliver('hotkey:meeting', {});
      // a retried save waits for its next try; tries that ran out are over
      await vi.advanceTimersByTimeAsync(failures === 1 ? 0 : 2 * 60 * 60 * 1_000);
    });
    ask();
    expect(screen.getByRole('alertdialog')).toHaveTextContent("Some of your work isn't saved yet");
    expect(screen.getByText(lead)).toBeInTheDocument();
    expect(screen.getByRole('list', { name: 'Not saved yet' })).toHaveTextContent('1 line of “Discussion: Kept words...”');
  });

  it('lists two dictations with the same words as two, and one once the other is stored', () => {
    const errors = vi.mocked(console.error);
    useAppStore.setState({ unsavedDictations: [{ save: 1, text: 'Call the bank' }, { save: 2, text: 'Call the bank' }] });
    render(createElement(QuitFinishingDialog));
    ask();
    const rows = () => Array.from(screen.getByRole('list', { name: 'Not saved yet' }).querySelectorAll('li'));
    expect(rows()).toHaveLength(2);
    act(() => useAppStore.setState({ unsavedDictations: [{ save: 2, text: 'Call the bank' }] }));
    expect(rows()).toHaveLength(1);
    expect(errors.mock.calls.flat().join(' ')).not.toMatch(/same key/);
  });
});

// The detail's banner counts down from each report; a new report never makes
// the seconds go up.
describe('the finishing banner', () => {
  it('never counts up when a report says more than the countdown shows', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    await act(async () => {
      bridge.deliver('hotkey:meeting', {});
      await vi.advanceTimersByTimeAsync(0);
      bridge.deliver('engine:segment', line(0, 'Words'));
      stopAnswer = { session: SESSION, pendingSecs: 16, etaSecs: 8 };
      bridge.deliver('hotkey:meeting', {});
      await vi.advanceTimersByTimeAsync(0);
    });
    render(createElement(PolishBar, { meetingId: 'meeting-1' }));
    const shown: number[] = [];
    const read = () => shown.push(Number(/about (\d+) s left/.exec(screen.getByRole('status').textContent ?? '')?.[1]));
    const report = (etaSecs: number, pendingSecs: number) =>
      bridge.deliver('engine:live-finish', { session: SESSION, pendingSecs, etaSecs, done: false, failed: false });
    read();
    for (const [eta, pending] of [[6, 12], [8, 16], [3, 6]] as const) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1_000);
        report(eta, pending);
        await vi.advanceTimersByTimeAsync(1_000);
      });
      read();
    }
    expect(shown).toEqual([8, 5, 3, 1]);
  });
});

describe('smaller orders', () => {
  it('says nothing of a pause the back end refused after its meeting stopped', async () => {
    let refuse: () => void = () => {};
    bridge.on('capture_pause', () => new Promise((_, reject) => (refuse = () => reject({ code: 'not_found', message: 'nothing records' }))));
    await deliver('hotkey:meeting', {});
    void pauseRecording();
    await deliver('hotkey:meeting', {});
    refuse();
    await drained();
    expect(useAppStore.getState().toast).toBeNull();
  });

  it('holds the clock from when the back end paused, not from the press', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let paused: () => void = () => {};
    bridge.on('capture_pause', () => new Promise((resolve) => (paused = () => resolve(null))));
    bridge.deliver('hotkey:meeting', {});
    await vi.advanceTimersByTimeAsync(0);
    void pauseRecording();
    await vi.advanceTimersByTimeAsync(3_000);
    paused();
    await vi.advanceTimersByTimeAsync(0);
    expect(useControllerStore.getState().recording?.pausedAt).toBe(Date.now());
  });

  it('says why the dictation shortcut does nothing while a meeting records', async () => {
    await deliver('hotkey:meeting', {});
    await deliver('hotkey:dictate', { kind: 'press' });
    expect(useAppStore.getState().toast?.text).toBe("You can't dictate while a meeting records. Stop the meeting first.");
    expect(bridge.count('capture_start')).toBe(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureFinished, HudState, RunningRecording, TranscriptSegment, TypeTextResult } from '../bridge';
import { startRecordingGlue, useFrameStore } from '../frame/recordingGlue';
import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { meetingSeconds } from '../rules/meetingClock';
import { LiveConsole } from '../screens/MainScreens';
import { QuitFinishingDialog } from '../screens/account/QuitFinishingDialog';
import { PolishBar } from '../screens/library/PolishBar';
import { drained, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import {
  cancelDictation,
  controllerStatus,
  pauseRecording,
  recordingPaused,
  resetControllerForTests,
  resumeRecording,
  startController,
  startRecording,
  useControllerStore,
} from './controller';
import { useModelStore, type ModelState } from './models';
import { PENDING_REPORT_DELAY_MS } from './pendingWork';
import { resetSettingsForTests, useSettingsStore } from './settings';
import { latestToast, recordToasts } from '../test/toasts';

// The store as the page starts it: tests that swap its actions get it back.
const appAtStart = useAppStore.getState();

let bridge: FakeBridge;
let stops: Array<() => void> = [];
let nextCapture = 1;
let typed: TypeTextResult;

const confirmed: TypeTextResult = { sent: true, confirmed: true, reason: null, onClipboard: true };

function finished(captureId: number, overrides: Partial<CaptureFinished> = {}): CaptureFinished {
  return {
    captureId,
    wavPath: `/scratch/capture-${captureId}.wav`,
    durationSec: 3,
    hasSpeech: true,
    sources: [{ kind: 'mic', wavPath: `/scratch/capture-${captureId}.wav`, hasSpeech: true, strongSpeech: true }],
    ...overrides,
  };
}

function hudStates(): HudState[] {
  return bridge.emitted.filter((sent) => sent.event === 'hud:state').map((sent) => sent.payload as HudState);
}

function lastHud(): HudState | undefined {
  return hudStates().at(-1);
}

async function deliver(...args: Parameters<FakeBridge['deliver']>) {
  bridge.deliver(...args);
  await drained();
}

function status() {
  return controllerStatus(useControllerStore.getState());
}

// the captures whose meetings the page still finishes
const finishingCaptures = () =>
  Object.values(useAppStore.getState().finishingMeetings)
    .filter((meeting) => meeting.state.phase !== 'done')
    .map((meeting) => meeting.captureId);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ loaded: true });
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
  useAppStore.setState({ toast: null, screen: 'home', liveTranscriptions: [] });
  useModelStore.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'], engineDevice: null });
  nextCapture = 1;
  typed = confirmed;
  bridge = installFakeBridge()
    .on('capture_start', () => nextCapture++)
    .on('engine_transcribe', () => ({ segments: [{ startCs: 0, stopCs: 200, text: ' Hello world.', speaker: 0 }] }))
    .on('type_text', () => typed)
    .on('library_save_dictation', () => 'dictation-id')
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

describe('a dictation', () => {
  it('records while the shortcut is held, types the text on release and saves it once idle', async () => {
    expect(status()).toBe('idle');
    await deliver('hotkey:dictate', { kind: 'press' });
    expect(bridge.argsOf('capture_start')).toEqual([
      { profile: 'dictation', micDeviceId: null, keepAudio: true, autoStart: false },
    ]);
    expect(status()).toBe('recording');
    expect(bridge.count('hud_show')).toBe(1);
    expect(lastHud()).toEqual({ status: 'recording', noSpeech: false, insertionNotice: null, waitNotice: null, mode: 'hold' });

    await deliver('hotkey:dictate', { kind: 'release' });
    expect(bridge.argsOf('capture_stop')).toEqual([{ captureId: 1 }]);
    expect(status()).toBe('transcribing');
    expect(lastHud()?.status).toBe('transcribing');

    await deliver('capture:finished', finished(1));
    expect(bridge.argsOf('engine_transcribe')).toEqual([
      { opts: { wavPath: '/scratch/capture-1.wav', temperature: 0, strongSpeech: true, language: 'auto', captureId: 1 } },
    ]);
    expect(bridge.argsOf('type_text')).toEqual([{ text: 'Hello world. ' }]);
    expect(status()).toBe('idle');
    expect(bridge.argsOf('library_save_dictation')).toEqual([{ text: 'Hello world.', captureId: 1 }]);
    expect(bridge.count('hud_hide')).toBe(1);
    expect(useAppStore.getState().liveTranscriptions).toEqual([]);
  });

  it('keeps a dictation whose paste failed in the library at once, and saves it only once', async () => {
    vi.useFakeTimers();
    typed = { sent: false, confirmed: false, reason: 'no_window', onClipboard: true };
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    await deliver('capture:finished', finished(1));

    expect(bridge.argsOf('library_save_dictation')).toEqual([{ text: 'Hello world.', captureId: 1 }]);
    expect(lastHud()?.insertionNotice).toBe("Couldn't paste. Press Ctrl + V where you want it");
    expect(useFrameStore.getState().hudShown).toBe(true);
    const toast = useAppStore.getState().toast;
    expect(toast?.text).toBe(
      "We couldn't place your text in that window. Click where you want it and press Ctrl + V. The transcript is saved in your library too.",
    );
    expect(toast?.action?.label).toBe('Show transcript');
    expect(bridge.logLines()).toContain('insertion notice: reason=no_window');

    vi.advanceTimersByTime(6_000);
    await drained();
    expect(useFrameStore.getState().hudShown).toBe(false);
    expect(bridge.count('library_save_dictation')).toBe(1);
    toast?.action?.onClick();
    expect(useAppStore.getState().screen).toBe('library');
  });

  it('says a paste-failed dictation is saved only once a retried save has stored it', async () => {
    vi.useFakeTimers();
    typed = { sent: false, confirmed: false, reason: 'no_window', onClipboard: false };
    let saves = 0;
    bridge.on('library_save_dictation', () => {
      saves += 1;
      return saves === 1 ? Promise.reject({ code: 'db_error', message: 'disk full' }) : 'dictation-id';
    });
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    await deliver('capture:finished', finished(1));

    expect(bridge.count('library_save_dictation')).toBe(1);
    expect(lastHud()?.insertionNotice).toBe("Couldn't paste your text");
    expect(useAppStore.getState().toast?.text).not.toMatch(/saved in your library/);

    vi.advanceTimersByTime(2_000);
    await drained();
    expect(bridge.argsOf('library_save_dictation')).toEqual([{ text: 'Hello world.', captureId: 1 }, { text: 'Hello world.', captureId: 1 }]);
    expect(latestToast(useAppStore.getState())?.text).toBe('Dictation saved');
    vi.advanceTimersByTime(120_000);
    await drained();
    expect(bridge.count('library_save_dictation')).toBe(2);
  });

  it.each([
    ['  ', true, 'empty'],
    ['[BLANK_AUDIO]', false, 'annotation'],
  ])('that heard nothing (%j, strong speech %s) types nothing and shows the notice for 1.8 s', async (text, strong, reason) => {
    vi.useFakeTimers();
    bridge.on('engine_transcribe', () => ({ segments: [{ startCs: 0, stopCs: 100, text, speaker: 0 }] }));
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    const mic = { kind: 'mic' as const, wavPath: '/m.wav', hasSpeech: true, strongSpeech: strong };
    await deliver('capture:finished', finished(1, { sources: [mic] }));
    expect(bridge.logLines()).toContain(`dictation: nothing typed (${reason}, strongSpeech=${strong}, ${text.length} chars)`);
    expect(bridge.count('type_text')).toBe(0);
    expect(lastHud()).toMatchObject({ status: 'idle', noSpeech: true });
    vi.advanceTimersByTime(1_800);
    await drained();
    expect(useFrameStore.getState().hudShown).toBe(false);
    expect(bridge.count('library_save_dictation')).toBe(0);
  });

  it('ignores a late capture:finished of an older capture', async () => {
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    await deliver('capture:finished', finished(99));
    expect(bridge.count('engine_transcribe')).toBe(0);
    expect(bridge.logLines()).toContain('capture:finished ignored: no recording mode is known for this capture');
    expect(status()).toBe('transcribing');
  });

  it('cancelled while it is transcribed types nothing', async () => {
    let answer: (value: { segments: TranscriptSegment[] }) => void = () => {};
    bridge.on('engine_transcribe', () => new Promise((resolve) => (answer = resolve)));
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    await deliver('capture:finished', finished(1));
    await cancelDictation();
    expect(status()).toBe('idle');
    answer({ segments: [{ startCs: 0, stopCs: 100, text: ' Too late.', speaker: 0 }] });
    await vi.waitFor(() =>
      expect(bridge.logLines()).toContain('dictation: transcription discarded (cancelled) - nothing typed'),
    );
    expect(bridge.count('type_text')).toBe(0);
  });

  it('tells the HUD why it waits for the engine', async () => {
    bridge.on('engine_transcribe', () => new Promise(() => {}));
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'release' });
    await deliver('capture:finished', finished(1));
    await deliver('engine:dictation-waiting', { waiting: true, reason: 'meeting' });
    expect(lastHud()?.waitNotice).toBe('Finishing a bit of your meeting first…');
    await deliver('engine:dictation-waiting', { waiting: false, reason: null });
    expect(lastHud()?.waitNotice).toBeNull();
    expect(bridge.logLines()).toEqual(
      expect.arrayContaining(['dictation: waiting for the engine (meeting)', 'dictation: got the engine']),
    );
  });
});

describe('the shortcuts and the start', () => {
  it('a press while recording and a release while idle do nothing', async () => {
    await deliver('hotkey:dictate', { kind: 'release' });
    expect(bridge.count('capture_stop')).toBe(0);
    await deliver('hotkey:dictate', { kind: 'press' });
    await deliver('hotkey:dictate', { kind: 'press' });
    expect(bridge.count('capture_start')).toBe(1);
  });

  it('toggle starts and stops; the meeting shortcut during a dictation stops the dictation', async () => {
    await deliver('hotkey:dictate', { kind: 'toggle' });
    expect(status()).toBe('recording');
    await deliver('hotkey:dictate', { kind: 'toggle' });
    expect(bridge.count('capture_stop')).toBe(1);
    await deliver('capture:finished', finished(1));
    await deliver('hotkey:dictate', { kind: 'toggle' });
    await deliver('hotkey:meeting', {});
    expect(bridge.count('capture_stop')).toBe(2);
    expect(bridge.argsOf('capture_start').map((args) => args.profile)).toEqual(['dictation', 'dictation']);
  });

  it('refuses to record while the model is not ready', async () => {
    useModelStore.setState({ modelStatus: 'loading' });
    await startRecording('dictate');
    expect(bridge.count('capture_start')).toBe(0);
    expect(bridge.logLines()).toContain("startRecording(dictate) refused: model status is 'loading'");
  });

  // A press the model can't serve records nothing and says why, in the main
  // window brought up for it, with the way to get ready where there is one.
  const ENGINE_STOPPED = "Nothing was recorded. The speech engine stopped and couldn't be started again. Choose Try again to start it.";
  const notReady: [string, Partial<ModelState>, string, string | null][] = [
    ['the engine stopped', { modelStatus: 'none', modelFailure: 'engine', modelError: 'ended again after 3 restarts' }, ENGINE_STOPPED, 'Try again'],
    [
      'the model failed to download',
      { modelStatus: 'none', modelFailure: 'download', modelError: 'connection reset' },
      "Nothing was recorded. The speech model couldn't be downloaded. Check your internet connection, then choose Try again.",
      'Try again',
    ],
    [
      'the model failed to load',
      { modelStatus: 'none', modelFailure: 'load', modelError: 'out of memory' },
      "Nothing was recorded. The speech model couldn't be loaded: out of memory",
      'Try again',
    ],
    ['the model downloads', { modelStatus: 'downloading' }, 'Nothing was recorded: the speech model is still downloading. Press again once it is ready.', null],
    ['the model loads', { modelStatus: 'loading' }, 'Nothing was recorded: the speech model is still loading. Press again in a moment.', null],
    [
      'no model is on this computer',
      { modelStatus: 'none', modelConsentRequired: true },
      'Nothing was recorded: no speech model is downloaded yet. Choose one on the Models page.',
      null,
    ],
    ['the model is not checked yet', { modelStatus: 'none' }, 'Nothing was recorded: the speech model is not ready yet. Press again in a moment.', null],
  ];
  let hoursLater = 0;
  const presses: [string, () => Promise<void>][] = [
    ['the dictation shortcut held', async () => {
      await deliver('hotkey:dictate', { kind: 'press' });
      await deliver('hotkey:dictate', { kind: 'release' });
    }],
    ['the dictation shortcut as a toggle', () => deliver('hotkey:dictate', { kind: 'toggle' })],
    ['the meeting shortcut', () => deliver('hotkey:meeting', {})],
  ];
  describe.each(presses)('%s', (_press, press) => {
    it.each(notReady)('while %s says why once and records nothing', async (_state, model, text, action) => {
      useModelStore.setState({ modelFailure: null, modelError: null, modelConsentRequired: false, ...model });
      // long after any word said before
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(Date.now() + ++hoursLater * 3_600_000);
      const toasts = recordToasts(useAppStore);
      await press();
      toasts.stop();
      expect(bridge.count('capture_start')).toBe(0);
      expect(toasts.said).toEqual([text]);
      expect(latestToast(useAppStore.getState())?.action?.label ?? null).toBe(action);
      expect(bridge.count('main_show')).toBe(1);
    });
  });

  it("the press's Try again starts the stopped engine afresh, and a call's start says nothing", async () => {
    useModelStore.setState({ modelStatus: 'none', modelFailure: 'engine', modelError: 'ended again after 3 restarts' });
    bridge.on('engine_prepare_model', () => null).on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0']);
    await deliver('meet:auto-start', null);
    expect(latestToast(useAppStore.getState())).toBeNull();
    await deliver('hotkey:dictate', { kind: 'toggle' });
    latestToast(useAppStore.getState())?.action?.onClick();
    await vi.waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    expect(bridge.argsOf('engine_prepare_model')).toEqual([expect.objectContaining({ tryAgain: true })]);
    await deliver('hotkey:dictate', { kind: 'toggle' });
    expect(status()).toBe('recording');
  });

  it('a refused start during a file job shows its message and goes back to idle', async () => {
    bridge.on('capture_start', () => Promise.reject({ code: 'file_transcribe_in_progress', message: 'A file is being transcribed.' }));
    await startRecording('dictate');
    expect(status()).toBe('idle');
    expect(useAppStore.getState().toast?.text).toBe('A file is being transcribed.');
    expect(bridge.count('main_show')).toBe(1);
  });
});

describe('the name from Meet', () => {
  it.each([
    [null, 'meet: your name filled in from Google Meet'],
    [{ code: 'io_error', message: 'disk full' }, "meet: your name from Google Meet couldn't be saved: disk full"],
  ])('is filled in and told by the outcome of its save (failure %o)', async (failure, line) => {
    bridge.failSave = failure;
    await deliver('meet:self-name', { name: ' Dana ' });
    expect(useSettingsStore.getState().config.profile.name).toBe('Dana');
    await vi.waitFor(() => expect(bridge.logLines().filter((logged) => logged.startsWith('meet: your name'))).toEqual([line]));
  });
});

describe('meetings', () => {
  beforeEach(() => {
    bridge
      .on('engine_start_live_meeting', () => 5)
      .on('engine_stop_live_meeting', () => ({ session: 5, pendingSecs: 0, etaSecs: null }));
  });

  it('a meeting started by hand ignores the call ending and the pop-up Stop', async () => {
    await startRecording('meeting');
    expect(useFrameStore.getState().meetingView).toBe(true);
    expect(bridge.count('main_show')).toBe(1);
    await deliver('meet:auto-stop', null);
    await deliver('meeting-popup:stop', null);
    expect(status()).toBe('recording');
    expect(bridge.logLines()).toContain('meet: auto-stop ignored: no meeting started for the call is recording');
  });

  it('a call starts a meeting with the pop-up, and its end stops it', async () => {
    await deliver('meet:auto-start', null);
    expect(bridge.argsOf('capture_start')).toEqual([
      { profile: 'meeting', micDeviceId: null, keepAudio: true, autoStart: true },
    ]);
    expect(bridge.count('meeting_popup_show')).toBe(1);
    expect(bridge.emitted.map((sent) => sent.event)).toContain('meeting-popup:open');
    expect(bridge.count('main_show')).toBe(0);
    await deliver('meet:auto-stop', null);
    expect(bridge.count('engine_stop_live_meeting')).toBe(1);
    expect(bridge.count('capture_stop')).toBe(1);
    expect(status()).toBe('idle');
    expect(bridge.count('meeting_popup_hide')).toBe(1);
  });

  // The audio is the back end's to link: the page only says what was lost.
  const kept = '/Recordings/Meeting.wav';
  it.each([
    { what: 'a full disk before any audio was prepared', lostSec: 25.4, wavPath: '', keptAudio: null, meetingId: 'meeting-1', note: '25 s' },
    { what: 'a full disk before any audio was prepared, its recording kept', lostSec: 25.4, wavPath: '', keptAudio: kept, meetingId: 'meeting-1', note: '25 s' },
    { what: 'a full disk late in the meeting', lostSec: 3, wavPath: '/m.wav', keptAudio: null, meetingId: 'meeting-1', note: '3 s' },
    { what: 'a full disk and no live lines saved', lostSec: 70, wavPath: '', keptAudio: kept, meetingId: null, note: '1 min' },
    { what: 'no audio lost', lostSec: undefined, wavPath: '/m.wav', keptAudio: undefined, meetingId: 'meeting-1', note: null },
    { what: 'no audio lost, none kept', lostSec: undefined, wavPath: '/m.wav', keptAudio: null, meetingId: 'meeting-1', note: null },
  ])('says how much audio the disk refused and leaves the audio to the back end: $what', async ({ lostSec, wavPath, keptAudio, meetingId, note }) => {
    useAppStore.setState({ meetingIdForCapture: async () => meetingId });
    // Audio the stop kept is the meeting's whatever keep-audio says.
    useSettingsStore.setState((state) => ({ config: { ...state.config, storage: { ...state.config.storage, keepAudio: !keptAudio } } }));
    await startRecording('meeting');
    const captureId = bridge.argsOf('capture_start').length;
    await deliver('hotkey:meeting', {});
    // No source prepared: nothing of it is known to hold speech.
    const sources = wavPath ? finished(captureId).sources : [];
    await deliver('capture:finished', { ...finished(captureId), wavPath, sources, hasSpeech: sources.length > 0, lostSec, keptAudio });
    const toast = useAppStore.getState().toast?.text ?? null;
    expect(toast).toBe(note === null ? null : `Your disk was full, so ${note} of this meeting couldn't be recorded.`);
    expect(bridge.count('library_set_meeting_audio_path')).toBe(0);
  });

  it.each([
    { order: 'the first save lands while the second meeting records', firstLands: 'recording' },
    { order: 'the first save lands after the second stopped, before its own save', firstLands: 'stopped' },
  ])('opens the saved meeting over no other meeting: $order', async ({ firstLands }) => {
    let session = 10;
    bridge
      .on('engine_start_live_meeting', () => ++session)
      .on('engine_stop_live_meeting', () => ({ session, pendingSecs: 0, etaSecs: null }));
    const saves: Array<(id: string) => void> = [];
    bridge.on('library_save_meeting', () => new Promise<string>((resolve) => saves.push(resolve)));
    const meeting = async (text: string) => {
      await deliver('hotkey:meeting', {});
      await deliver('engine:segment', { startCs: 0, stopCs: 100, text, speaker: 0, liveSession: session });
      await deliver('hotkey:meeting', {});
    };
    const detail = () => useFrameStore.getState().meetingDetail;

    await meeting('First meeting.');
    await deliver('hotkey:meeting', {});
    expect(detail()).toBeNull();
    await deliver('engine:segment', { startCs: 0, stopCs: 100, text: 'Second meeting.', speaker: 0, liveSession: session });
    if (firstLands === 'recording') saves.shift()!('meeting-1');
    await drained();
    expect(useFrameStore.getState().meetingView).toBe(true);
    expect(detail()).toBeNull();
    await deliver('hotkey:meeting', {});
    if (firstLands === 'stopped') saves.shift()!('meeting-1');
    await drained();
    expect(detail()).toBeNull();
    saves.shift()!('meeting-2');
    await drained();
    expect(detail()).toBe('meeting-2');
  });

  // The console's clock holds still while paused: a meeting stopped then is
  // saved with the length it shows, whether or not it was resumed before.
  it.each([
    { name: 'stopped while paused', steps: ['pause'], shown: '1:00', saved: 60 },
    { name: 'paused, resumed and stopped', steps: ['pause', 'resume'], shown: '1:30', saved: 90 },
  ])('is saved with the length its console shows: $name', async ({ steps, shown, saved }) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    bridge.on('library_save_meeting', () => 'meeting-1');
    await startRecording('meeting');
    await deliver('engine:segment', { startCs: 0, stopCs: 100, text: 'Hello there.', speaker: 0, liveSession: 5 });
    vi.setSystemTime(1_060_000);
    await pauseRecording();
    vi.setSystemTime(1_090_000);
    if (steps.includes('resume')) await resumeRecording();
    render(createElement(LiveConsole));
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent(shown);
    await deliver('hotkey:meeting', {});
    expect(bridge.argsOf('library_save_meeting').map((args) => args.meeting.durationSec)).toEqual([saved]);
  });

  it('polishes only channels with 1 s of strong speech, not in parallel on built-in graphics', async () => {
    useModelStore.setState({ engineDevice: { kind: 'igpu', name: 'Iris Xe', fallback: false } });
    useSettingsStore.setState((state) => ({ config: { ...state.config, engine: { ...state.config.engine, meetingPolish: 'always' } } }));
    useAppStore.setState({
      meetingIdForCapture: async () => 'meeting-1',
      startMeetingPolish: vi.fn(async () => {}),
      offerMeetingPolish: vi.fn(),
    });
    await startRecording('meeting');
    const captureId = bridge.argsOf('capture_start').length;
    await deliver('hotkey:meeting', {});
    await deliver('capture:finished', {
      ...finished(captureId),
      sources: [
        { kind: 'system', wavPath: '/s.wav', hasSpeech: true, strongMs: 900, speechMs: 5_000 },
        { kind: 'mic', wavPath: '/m.wav', hasSpeech: true, strongMs: 1_000, strongSpeech: false },
      ],
    });
    expect(bridge.logLines()).toContain(
      'meeting polish: decision=run policy=always device=igpu (Iris Xe) parallel=false sources=1',
    );
    const job = vi.mocked(useAppStore.getState().startMeetingPolish).mock.calls[0]![0];
    expect(job.meetingId).toBe('meeting-1');
  });
});

describe('unsaved work', () => {
  it('is told to the back end each time the list changes, and cleared once saved', async () => {
    const told = () => new Promise((resolve) => setTimeout(resolve, PENDING_REPORT_DELAY_MS + 50));
    useAppStore.setState({ unsavedDictations: [{ save: 1, text: 'Call the bank' }] });
    await told();
    useAppStore.setState({ toast: null });
    await told();
    useAppStore.setState({ unsavedDictations: [] });
    await told();
    expect(bridge.argsOf('app_set_pending_work')).toEqual([
      { items: [{ kind: 'dictation-save', label: 'a dictation: “Call the bank”' }] },
      { items: [] },
    ]);
  });
});

describe('unsaved work the back end could not take', () => {
  it('is told again until the back end takes it, and a newer list wins over an older answer', async () => {
    vi.useFakeTimers();
    let refusals = 1;
    bridge.on('app_set_pending_work', () => {
      if (refusals-- > 0) return Promise.reject({ code: 'internal_error', message: 'busy' });
      return null;
    });
    useAppStore.setState({ unsavedDictations: [{ save: 1, text: 'Call the bank' }] });
    await vi.advanceTimersByTimeAsync(PENDING_REPORT_DELAY_MS);
    expect(bridge.count('app_set_pending_work')).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    const told = { items: [{ kind: 'dictation-save', label: 'a dictation: “Call the bank”' }] };
    expect(bridge.argsOf('app_set_pending_work')).toEqual([told, told]);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(bridge.count('app_set_pending_work')).toBe(2);
  });
});

describe('a page that loads while something records', () => {
  const restart = async (running: RunningRecording) => {
    stops.forEach((stop) => stop());
    bridge.on('capture_current', () => running);
    stops = [startController(), startRecordingGlue()];
    await drained();
  };
  const liveLine = (startCs: number, text: string): TranscriptSegment => ({ startCs, stopCs: startCs + 100, text, speaker: 0, liveSession: 12 });
  // Capture 4's meeting (live session 12), five minutes long, found with its
  // stop under way and its live transcript still finishing.
  const restartFinishing = (live: RunningRecording['live'], meetingId: string | null) =>
    restart({ captureId: 4, profile: 'meeting', paused: false, elapsedMs: 300_000, pausedMs: 0, live, phase: 'finishing', meetingId });

  it('takes over the meeting with its lines, pause and clock, and saves every line when stopped by the shortcut', async () => {
    bridge
      .on('engine_stop_live_meeting', () => ({ session: 12, pendingSecs: 0, etaSecs: null }))
      .on('library_save_meeting', () => 'meeting-1');
    await restart({
      captureId: 4,
      profile: 'meeting',
      paused: true,
      elapsedMs: 95_000,
      pausedMs: 20_000,
      live: { session: 12, segments: [liveLine(0, 'Before the reload.'), liveLine(300, 'Also before.')] },
    });
    expect(status()).toBe('recording');
    expect(recordingPaused(useControllerStore.getState())).toBe(true);
    expect(useFrameStore.getState().meetingView).toBe(true);
    expect(meetingSeconds(useControllerStore.getState().recording?.startedAt ?? null, Date.now())).toBe(95);
    expect(useAppStore.getState().liveTranscriptions.map((line) => line.text.trim())).toEqual(['Before the reload.', 'Also before.']);

    await deliver('engine:segment', liveLine(600, 'After the reload.'));
    await deliver('hotkey:meeting', {});
    expect(bridge.argsOf('engine_stop_live_meeting')).toEqual([{ session: 12 }]);
    expect(bridge.argsOf('capture_stop')).toEqual([{ captureId: 4 }]);
    expect(bridge.count('capture_start')).toBe(0);
    const [{ meeting }] = bridge.argsOf('library_save_meeting');
    expect(meeting.segments?.map((segment) => segment.text.trim())).toEqual(['Before the reload.', 'Also before.', 'After the reload.']);
    expect(meeting.durationSec).toBe(95);
  });

  it('keeps a line that arrives while the page asks once, whether or not the answer holds it', async () => {
    let answer: (running: RunningRecording) => void = () => {};
    stops.forEach((stop) => stop());
    bridge.on('capture_current', () => new Promise((resolve) => (answer = resolve)));
    stops = [startController(), startRecordingGlue()];
    await deliver('engine:segment', liveLine(0, 'Sent before the answer.'));
    await deliver('engine:segment', liveLine(300, 'Sent after the snapshot.'));
    answer({
      captureId: 4,
      profile: 'meeting',
      paused: false,
      elapsedMs: 5_000,
      pausedMs: 0,
      live: { session: 12, segments: [liveLine(0, 'Sent before the answer.')] },
    });
    await drained();
    expect(useAppStore.getState().liveTranscriptions.map((line) => line.text.trim())).toEqual([
      'Sent before the answer.',
      'Sent after the snapshot.',
    ]);
    expect(finishingCaptures()).toEqual([]);
  });

  it.each(['press', 'release'] as const)('takes over a dictation: the HUD shows it, a %s stops it, and its text is typed and saved', async (kind) => {
    await restart({ captureId: 6, profile: 'dictation', paused: false, elapsedMs: 3_000, pausedMs: 0, live: null });
    expect(status()).toBe('recording');
    expect(useFrameStore.getState().hudShown).toBe(true);
    await deliver('hotkey:dictate', { kind });
    expect(bridge.argsOf('capture_stop')).toEqual([{ captureId: 6 }]);
    expect(bridge.count('capture_start')).toBe(0);
    await deliver('capture:finished', finished(6));
    expect(bridge.argsOf('type_text')).toEqual([{ text: 'Hello world. ' }]);
    expect(bridge.argsOf('library_save_dictation')).toEqual([{ text: 'Hello world.', captureId: 6 }]);
    expect(status()).toBe('idle');
  });

  // The answer holds every line sent so far; an event of one of them may
  // still come before or after it.
  it.each<{ name: string; order: Array<'answer' | 'A' | 'B'> }>([
    { name: 'a line of the answer sent again just after it', order: ['answer', 'A', 'B'] },
    { name: 'a line of the answer sent while asking and again after it', order: ['A', 'answer', 'A', 'B'] },
    { name: 'both lines sent while asking', order: ['A', 'B', 'answer'] },
    { name: 'a new line, then a line of the answer sent again', order: ['answer', 'B', 'A'] },
  ])('shows and saves each line once: $name', async ({ order }) => {
    let answer: (running: RunningRecording) => void = () => {};
    stops.forEach((stop) => stop());
    bridge
      .on('capture_current', () => new Promise((resolve) => (answer = resolve)))
      .on('engine_stop_live_meeting', () => ({ session: 12, pendingSecs: 0, etaSecs: null }))
      .on('library_save_meeting', () => 'meeting-1');
    stops = [startController(), startRecordingGlue()];
    const lines = { A: liveLine(0, 'In the answer.'), B: liveLine(300, 'After the answer.') };
    for (const step of order) {
      if (step === 'answer') {
        answer({ captureId: 4, profile: 'meeting', paused: false, elapsedMs: 5_000, pausedMs: 0, live: { session: 12, segments: [lines.A] } });
      } else {
        bridge.deliver('engine:segment', lines[step]);
      }
      await drained();
    }
    const texts = ['In the answer.', 'After the answer.'];
    expect(useAppStore.getState().liveTranscriptions.map((line) => line.text.trim())).toEqual(texts);
    await deliver('hotkey:meeting', {});
    expect(bridge.argsOf('library_save_meeting').map(({ meeting }) => meeting.segments?.map((segment) => segment.text.trim()))).toEqual([texts]);
  });

  // The call's end may come while the reloaded page still asks what
  // records: it waits for the answer, then stops the meeting the call started.
  it.each([
    { event: 'meeting-popup:stop' as const, autoStart: true, order: ['answer', 'end'], stopped: true },
    { event: 'meet:auto-stop' as const, autoStart: true, order: ['answer', 'end'], stopped: true },
    { event: 'meeting-popup:stop' as const, autoStart: false, order: ['answer', 'end'], stopped: false },
    { event: 'meeting-popup:stop' as const, autoStart: true, order: ['end', 'answer'], stopped: true },
    { event: 'meet:auto-stop' as const, autoStart: true, order: ['end', 'answer'], stopped: true },
    { event: 'meet:auto-stop' as const, autoStart: false, order: ['end', 'answer'], stopped: false },
  ])('stops a meeting a call started on $event, $order (started for a call: $autoStart)', async ({ event, autoStart, order, stopped }) => {
    let answer: (running: RunningRecording) => void = () => {};
    stops.forEach((stop) => stop());
    bridge
      .on('capture_current', () => new Promise((resolve) => (answer = resolve)))
      .on('engine_stop_live_meeting', () => ({ session: 12, pendingSecs: 0, etaSecs: null }));
    stops = [startController(), startRecordingGlue()];
    for (const step of order) {
      if (step === 'answer') answer({ captureId: 4, profile: 'meeting', paused: false, elapsedMs: 5_000, pausedMs: 0, live: { session: 12, segments: [] }, autoStart });
      else bridge.deliver(event, null);
      await drained();
    }
    expect(bridge.argsOf('capture_stop')).toEqual(stopped ? [{ captureId: 4 }] : []);
    expect(status()).toBe(stopped ? 'idle' : 'recording');
  });

  // A meeting whose stop ran (or whose live session still finishes) when the
  // page was lost: shown as finishing, its lines go to its own meeting.
  it.each([
    { phase: 'finishing' as const, meetingId: 'meeting-9', snapshot: ['Before the reload.'], saved: [], appendedTo: 'meeting-9' },
    { phase: 'stopping' as const, meetingId: null, snapshot: ['Before the reload.'], saved: [['Before the reload.']], appendedTo: 'meeting-1' },
    { phase: 'finishing' as const, meetingId: null, snapshot: [], saved: [['After the reload.']], appendedTo: null },
  ])('takes over a meeting in its $phase phase (saved as $meetingId) as finishing', async ({ phase, meetingId, snapshot, saved, appendedTo }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    bridge
      .on('library_save_meeting', () => 'meeting-1')
      .on('library_append_meeting_segments', ({ segments }) => segments.length);
    await restart({
      captureId: 4,
      profile: 'meeting',
      paused: false,
      elapsedMs: 95_000,
      pausedMs: 0,
      live: { session: 12, segments: snapshot.map((text, index) => liveLine(index * 100, text)) },
      phase,
      meetingId,
    });
    expect(status()).toBe('idle');
    expect(useFrameStore.getState().meetingView).toBe(false);
    expect(useAppStore.getState().finishingMeetings[4]).toMatchObject({ session: 12, report: { done: false } });
    await deliver('engine:segment', liveLine(600, 'After the reload.'));
    await vi.advanceTimersByTimeAsync(5_000);
    await deliver('engine:live-finish', { session: 12, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(5_000);
    const saves = bridge.argsOf('library_save_meeting');
    expect(saves.map(({ meeting }) => meeting.segments?.map((segment) => segment.text.trim()))).toEqual(saved);
    expect(saves.map((args) => args.captureId)).toEqual(saved.map(() => 4));
    expect(bridge.argsOf('library_append_meeting_segments').map(({ id, segments }) => [id, segments.map((segment) => segment.text.trim())])).toEqual(
      appendedTo ? [[appendedTo, ['After the reload.']]] : [],
    );
    expect(bridge.count('capture_stop')).toBe(0);
    expect(finishingCaptures()).toEqual([]);
  });

  it("offers the polish of a meeting taken over while its stop ran, for the meeting its lines were saved as, and leaves its audio to the back end", async () => {
    bridge.on('library_save_meeting', () => 'meeting-1');
    await restart({
      captureId: 4,
      profile: 'meeting',
      paused: false,
      elapsedMs: 95_000,
      pausedMs: 0,
      live: { session: 12, segments: [liveLine(0, 'Before the reload.')] },
      phase: 'stopping',
      meetingId: null,
    });
    await deliver('capture:finished', { ...finished(4), wavPath: '/kept/meeting.wav', sources: [{ kind: 'mic', wavPath: '/kept/meeting.wav', hasSpeech: true, strongSpeech: true, strongMs: 5_000 }] });
    expect(bridge.count('library_set_meeting_audio_path')).toBe(0);
    expect(useAppStore.getState().meetingPolishes['meeting-1']?.state).toBe('offered');
  });

  // The meeting's live transcript finishes just as the page asks: the answer
  // names nothing, yet a last line of it still comes. The back end holds the
  // meeting's record and stores it; a page that made a meeting of the line
  // would store a second one.
  it.each<{ name: string; order: Array<'answer' | 'line'>; fails?: boolean }>([
    { name: 'the line comes while the page asks', order: ['line', 'answer'] },
    { name: 'the line comes after the answer', order: ['answer', 'line'] },
    { name: 'the question fails and the line came while asking', order: ['line', 'answer'], fails: true },
  ])('leaves a line of a meeting it did not take over to the back end: $name', async ({ order, fails }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let answer: (running: RunningRecording | null) => void = () => {};
    let refuse: (error: unknown) => void = () => {};
    stops.forEach((stop) => stop());
    bridge
      .on('capture_current', () => new Promise((resolve, reject) => ((answer = resolve), (refuse = reject))))
      .on('library_save_meeting', () => 'meeting-1');
    stops = [startController(), startRecordingGlue()];
    for (const step of order) {
      if (step === 'answer') {
        if (fails) refuse('the back end did not answer');
        else answer(null);
      } else {
        bridge.deliver('engine:segment', liveLine(600, 'The last line.'));
      }
      await drained();
    }
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.count('library_save_meeting')).toBe(0);
    expect(finishingCaptures()).toEqual([]);
    expect(useAppStore.getState().liveTranscriptions).toEqual([]);
  });

  // A page that asks what records while a Home tile is pressed: the press
  // waits for the answer, as the shortcuts do.
  it.each<{ mode: 'meeting' | 'dictate'; records: boolean }>([
    { mode: 'meeting', records: true },
    { mode: 'dictate', records: true },
    { mode: 'meeting', records: false },
  ])('a $mode tile pressed while the page asks waits for the answer (something records: $records)', async ({ mode, records }) => {
    let answer: (running: RunningRecording | null) => void = () => {};
    stops.forEach((stop) => stop());
    bridge.on('capture_current', () => new Promise((resolve) => (answer = resolve))).on('engine_start_live_meeting', () => 5);
    stops = [startController(), startRecordingGlue()];
    const pressed = startRecording(mode);
    await drained();
    answer(records ? { captureId: 4, profile: 'meeting', paused: false, elapsedMs: 5_000, pausedMs: 0, live: { session: 12, segments: [] } } : null);
    await pressed;
    await drained();
    expect(status()).toBe('recording');
    expect(useControllerStore.getState().recording).toMatchObject(records ? { captureId: 4, liveSession: 12, takenOver: true } : { mode, takenOver: false });
    expect(bridge.count('capture_start')).toBe(records ? 0 : 1);
    expect(useFrameStore.getState().meetingView).toBe(records || mode === 'meeting');
  });

  // A meeting whose stop ran before the page loaded: what its session still
  // owes is the back end's figure, and its first state is chosen as a
  // stop's would be.
  it.each([
    { name: 'lines so far', segments: ['Before the reload.'], owes: 0, meetingId: null, phase: 'saving', saves: 1 },
    { name: 'no lines, audio still owed', segments: [], owes: 240, meetingId: null, phase: 'saving', saves: 1 },
    { name: 'no lines, nothing owed yet', segments: [], owes: 0, meetingId: null, phase: 'awaiting-lines', saves: 0 },
    { name: 'saved by the page before', segments: ['Before the reload.'], owes: 240, meetingId: 'meeting-9', phase: 'saved', saves: 0 },
  ])('takes over a finishing meeting with $name as a stop would', async ({ segments, owes, meetingId, phase, saves }) => {
    const save = new Promise<string>(() => {});
    bridge.on('library_save_meeting', () => save);
    await restartFinishing({ session: 12, segments: segments.map((text, index) => liveLine(index * 100, text)), pendingSecs: owes, etaSecs: owes ? 60 : null }, meetingId);
    const entry = useAppStore.getState().finishingMeetings[4]!;
    expect(entry.state.phase).toBe(phase);
    expect(entry.report).toMatchObject({ pendingSecs: owes, etaSecs: owes ? 60 : null, done: false });
    expect(bridge.count('library_save_meeting')).toBe(saves);
  });

  it('says what a taken-over meeting still owes as the back end counts it, in the quit question and its detail', async () => {
    await restartFinishing({ session: 12, segments: [liveLine(0, 'Before the reload.')], pendingSecs: 240, etaSecs: 60 }, 'meeting-9');
    render(createElement('div', null, createElement(PolishBar, { meetingId: 'meeting-9' }), createElement(QuitFinishingDialog)));
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 240, etaSecs: 60, sessions: [12], action: 'quit', pending: [] }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent("If you quit now, the last 4 min of “Discussion: Before the reload....” won't be transcribed.");
    expect(screen.getByText(/^Finishing the last/)).toHaveTextContent('Finishing the last 4 min of this meeting, about 1 min left.');
  });

  // The back end completes a meeting with no lines while the page asks: its
  // word waits for the answer, so the meeting the answer makes is done.
  it.each<{ name: string; order: Array<'answer' | 'settled'> }>([
    { name: 'settled while the page asks', order: ['settled', 'answer'] },
    { name: 'settled after the answer', order: ['answer', 'settled'] },
  ])('is done with a taken-over meeting the back end completed: $name', async ({ order }) => {
    let answer: (running: RunningRecording) => void = () => {};
    stops.forEach((stop) => stop());
    bridge.on('capture_current', () => new Promise((resolve) => (answer = resolve)));
    stops = [startController(), startRecordingGlue()];
    for (const step of order) {
      if (step === 'answer') {
        answer({ captureId: 4, profile: 'meeting', paused: false, elapsedMs: 5_000, pausedMs: 0, live: { session: 12, segments: [] }, phase: 'finishing', meetingId: null });
      } else {
        bridge.deliver('recording:settled', { captureId: 4, kind: 'meeting', row: null, audioPath: null, untranscribedSec: 0, deleted: false, silent: false });
      }
      await drained();
    }
    expect(useAppStore.getState().finishingMeetings[4]?.state.phase).toBe('done');
    expect(finishingCaptures()).toEqual([]);
  });

  it('starts as usual when nothing records', async () => {
    bridge.on('capture_current', () => null);
    expect(status()).toBe('idle');
    await deliver('hotkey:dictate', { kind: 'press' });
    expect(bridge.count('capture_start')).toBe(1);
  });
});

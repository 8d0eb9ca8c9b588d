import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { resetControllerForTests, startController } from '../stores/controller';
import { useModelStore } from '../stores/models';
import { resetSettingsForTests, useSettingsStore } from '../stores/settings';
import { drained, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { startRecordingGlue, useFrameStore } from './recordingGlue';

// The store as the page starts it: tests that swap its actions get it back.
const appAtStart = useAppStore.getState();

let bridge: FakeBridge;
let stops: Array<() => void> = [];
let saves: Array<{ resolve: (id: string) => void; reject: (error: unknown) => void }>;

async function deliver(...args: Parameters<FakeBridge['deliver']>) {
  bridge.deliver(...args);
  await drained();
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ loaded: true });
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
  useAppStore.setState({ toast: null, screen: 'library', liveTranscriptions: [] });
  useModelStore.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'], engineDevice: null });
  saves = [];
  let capture = 1;
  bridge = installFakeBridge()
    .on('capture_start', () => capture++)
    .on('engine_start_live_meeting', () => 5)
    .on('engine_stop_live_meeting', () => ({ session: 5, pendingSecs: 0, etaSecs: null }))
    .on('library_save_meeting', () => new Promise<string>((resolve, reject) => saves.push({ resolve, reject })))
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => [])
    .on('system_display_language', () => 'en-US');
  stops = [startController(), startRecordingGlue()];
});

afterEach(() => {
  stops.forEach((stop) => stop());
  useAppStore.setState(appAtStart, true);
  document.querySelectorAll('dialog').forEach((dialog) => dialog.remove());
  vi.useRealTimers();
});

// What the user does between the stop and the save landing.
const DOINGS: Record<string, () => void> = {
  nothing: () => {},
  'clicks somewhere': () => window.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })),
  'types somewhere': () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })),
  'goes to another screen': () => useAppStore.getState().setScreen('settings'),
  'has a dialog open (a detail from the Library)': () => {
    const dialog = document.createElement('dialog');
    document.body.append(dialog);
    dialog.setAttribute('open', '');
  },
};

// The saved meeting's detail opens over the screen only when its save lands
// while the user still waits for it; a save that lands after they moved on
// (a retry minutes later, say) opens nothing over what they do.
describe("a stopped meeting's detail", () => {
  it.each([
    { save: 'stored at once', doing: 'nothing', opens: true },
    { save: 'stored at once', doing: 'clicks somewhere', opens: false },
    { save: 'stored by a retry', doing: 'nothing', opens: true },
    { save: 'stored by a retry', doing: 'clicks somewhere', opens: false },
    { save: 'stored by a retry', doing: 'types somewhere', opens: false },
    { save: 'stored by a retry', doing: 'goes to another screen', opens: false },
    { save: 'stored by a retry', doing: 'has a dialog open (a detail from the Library)', opens: false },
  ])('$save, the user $doing: opens=$opens', async ({ save, doing, opens }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await deliver('hotkey:meeting', {});
    await deliver('engine:segment', { startCs: 0, stopCs: 100, text: 'Budget first.', speaker: 0, liveSession: 5 });
    await deliver('hotkey:meeting', {});
    await drained();
    expect(useFrameStore.getState().meetingView).toBe(false);
    if (save === 'stored by a retry') {
      saves.shift()!.reject({ code: 'db_locked', message: 'database is locked' });
      await drained();
      DOINGS[doing]!();
      await vi.advanceTimersByTimeAsync(120_000);
    } else {
      DOINGS[doing]!();
    }
    saves.shift()!.resolve('meeting-1');
    await drained();
    await drained();
    expect(useFrameStore.getState().meetingDetail).toBe(opens ? 'meeting-1' : null);
  });
});

import { act, render, screen, waitFor, within } from '@testing-library/react';
import { Profiler } from 'react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS } from '../stores/browserStorage';
import { resetControllerForTests } from '../stores/controller';
import { useModelStore } from '../stores/models';
import { resetSettingsForTests } from '../stores/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { MainApp } from '../windows/MainApp';
import { useFrameStore } from './recordingGlue';

let bridge: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
  useAppStore.setState({ toast: null, toastsWaiting: [], notices: [], screen: 'home', transcripts: [], meetings: [], fileTranscribe: null, feedbackDialog: null, fileTranscriptModalId: null });
  useModelStore.setState({ modelStatus: 'none', downloadedModels: [], engineDevice: null, modelConsentRequired: false });
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem(STORAGE_KEYS.needsSetup, 'false');
  bridge = installFakeBridge()
    .on('engine_list_devices', () => [])
    .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
    .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => []);
  bridge.storeFile.set('engine', { modelId: 'large-v3-turbo-q5_0', languageConfirmed: true, modelPinned: false });
});

// The whole main window starts in each test: room for a loaded machine.
describe('the main window frame', { timeout: 30_000 }, () => {
  it('shows Home with the engine ready, and the console placeholder from the sidebar', async () => {
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Meeting Console' }));
    expect(screen.getByText(/You can also press CTRL \+ ALT \+ M from anywhere\./)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Meeting Console' })).toHaveAttribute('aria-current', 'page');
    await user.click(screen.getByRole('button', { name: 'Report a bug' }));
    expect(useAppStore.getState().feedbackDialog).toBe('bug');
  });

  it.each(['home', 'settings'] as const)('does not draw %s again for every download figure of a separate download', async (screenId) => {
    let commits = 0;
    render(
      <Profiler id="main" onRender={() => (commits += 1)}>
        <MainApp />
      </Profiler>,
    );
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => useAppStore.getState().setScreen(screenId));
    await act(async () => {});
    commits = 0;
    for (const downloadedBytes of [1_000, 2_000, 3_000, 4_000]) {
      act(() => bridge.deliver('engine:model-progress', { phase: 'download', pct: 0, downloadedBytes, totalBytes: 1_000_000_000 }));
    }
    expect(commits).toBeLessThanOrEqual(1);
  });

  // Home names the model as every other screen does: a language-tuned
  // model by its language.
  it.each([
    { language: 'he', modelId: 'ivrit-ai-large-v3-turbo', footer: 'Model: Hebrew' },
    { language: 'en', modelId: 'large-v3-turbo-q5_0', footer: 'Model: Everyday' },
  ])('Home reads "$footer" for $modelId in $language', async ({ language, modelId, footer }) => {
    bridge.on('engine_list_downloaded_models', () => [modelId]);
    bridge.storeFile.set('engine', { modelId, language, languageConfirmed: true, modelPinned: true });
    render(<MainApp />);
    expect(await screen.findByText(footer)).toBeInTheDocument();
  });

  it('takes one dropped file on Home only', async () => {
    bridge.on('file_transcribe_start', () => 'job-1');
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => bridge.deliver('shell:drag-drop', { paths: ['/a.wav', ' /b.wav '] }));
    expect(useAppStore.getState().toast?.text).toBe('Drop one file at a time.');
    expect(bridge.count('file_transcribe_start')).toBe(0);
    act(() => useAppStore.getState().setScreen('library'));
    act(() => bridge.deliver('shell:drag-drop', { paths: ['/a.wav'] }));
    act(() => useAppStore.getState().setScreen('home'));
    act(() => bridge.deliver('shell:drag-drop', { paths: ['  ', ' /c.mp3 '] }));
    await waitFor(() => expect(bridge.argsOf('file_transcribe_start')).toHaveLength(1));
    expect(bridge.argsOf('file_transcribe_start')[0]!.opts.path).toBe('/c.mp3');
    expect(bridge.logLines()).toContain('file transcription started from a drop');
  });

  it('shows onboarding on a fresh install and leaves it with "Start using ORVEL"', async () => {
    localStorage.removeItem(STORAGE_KEYS.needsSetup);
    bridge.storeFile.set('engine', { modelId: 'large-v3-turbo-q5_0', languageConfirmed: true, modelPinned: false });
    render(<MainApp />);
    const start = await screen.findByRole('button', { name: 'Start using ORVEL' });
    // onboarding keeps its buttons at the bottom: a toast over it goes to the top
    act(() => useAppStore.getState().showToast('Copied'));
    expect(screen.getByText('Copied').closest('[role=status]')!.className).toMatch(/top/);
    await userEvent.setup().click(start);
    expect(localStorage.getItem(STORAGE_KEYS.needsSetup)).toBe('false');
    expect(await screen.findByText('Recent dictations')).toBeInTheDocument();
  });

  it('a download the language step started that fails asks the question again, saying the download failed', async () => {
    bridge
      .on('engine_list_downloaded_models', () => ['small'])
      .on('engine_download_model', () => Promise.reject({ code: 'download_failed', message: 'connection reset' }));
    bridge.storeFile.set('engine', { modelId: 'small', language: 'en', languageConfirmed: false, modelPinned: false });
    render(<MainApp />);
    await screen.findByRole('heading', { name: 'One question before you carry on' });
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    await userEvent.setup().click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(bridge.count('engine_download_model')).toBe(1));
    expect(await screen.findByRole('alert')).toHaveTextContent("We couldn't finish the download. Check your connection and try again.");
    expect(screen.getByRole('heading', { name: 'One question before you carry on' })).toBeInTheDocument();
    expect(bridge.storeFile.get('engine')).toMatchObject({ modelId: 'small', language: 'en', languageConfirmed: false });
    expect(screen.queryByText('Recent dictations')).toBeNull();
  });

  // The back end hands each notice out once: the page keeps it on screen,
  // whatever comes after it, until the user dismisses it.
  it.each([
    ['another toast comes after it', async () => act(() => useAppStore.getState().showToast('Copied'))],
    ['a toast came first and another one after', async () => act(() => useAppStore.getState().showToast('Saved'))],
    ['a minute passes', async () => act(() => vi.advanceTimersByTime(60_000))],
    ['the page loads again', async () => {}],
  ])('a notice from the back end stays listed until dismissed when %s', async (what, after) => {
    const notice = 'A meeting was interrupted. Its recording is in Recordings.';
    let waiting = [{ text: notice, kind: 'plain' as const }];
    bridge.on('app_take_notices', () => waiting.splice(0));
    if (what.startsWith('a toast came first')) useAppStore.getState().showToast('Copied');
    if (what === 'a minute passes') vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    const first = render(<MainApp />);
    const shown = () => screen.queryByText(notice);
    await waitFor(() => expect(shown()).not.toBeNull(), { timeout: 10_000 });
    if (what === 'the page loads again') {
      first.unmount();
      waiting = [];
      render(<MainApp />);
      await waitFor(() => expect(bridge.count('app_take_notices')).toBe(2));
    }
    await after();
    expect(shown()).not.toBeNull();
    await userEvent.setup().click(within(shown()!.closest('li')!).getByRole('button', { name: 'Dismiss' }));
    expect(shown()).toBeNull();
    expect(screen.queryByRole('list', { name: 'Notices' })).toBeNull();
    vi.useRealTimers();
  });

  // Notices that say the same are counted in one row, not merged into one;
  // a notice of audio kept in Recordings opens that folder, and says so when
  // it cannot.
  it('counts notices of one text, and opens Recordings from a notice of kept audio', async () => {
    const kept = 'A dictation was interrupted: its recording is in Recordings';
    const repaired = 'Your library was repaired';
    const waiting = [
      { text: kept, kind: 'keptAudio' as const },
      { text: repaired, kind: 'plain' as const },
      { text: kept, kind: 'keptAudio' as const },
    ];
    bridge.on('app_take_notices', () => waiting.splice(0));
    let opens = 0;
    bridge.on('system_open_recordings', () => {
      opens += 1;
      return opens === 1 ? null : Promise.reject({ code: 'not_found', message: 'no recording has been kept yet' });
    });
    render(<MainApp />);
    const list = await screen.findByRole('list', { name: 'Notices' }, { timeout: 10_000 });
    const rows = () => within(list).getAllByRole('listitem');
    expect(rows().map((row) => row.textContent)).toEqual([
      `${kept} ×2Open RecordingsDismiss`,
      `${repaired}Dismiss`,
    ]);
    const user = userEvent.setup();
    await user.click(within(rows()[0]).getByRole('button', { name: 'Open Recordings' }));
    expect(bridge.count('system_open_recordings')).toBe(1);
    await user.click(within(rows()[0]).getByRole('button', { name: 'Open Recordings' }));
    await waitFor(() => expect(useAppStore.getState().toast?.text).toBe("Couldn't open Recordings: no recording has been kept yet"));
    expect(rows()).toHaveLength(2);

    await user.click(within(rows()[0]).getByRole('button', { name: 'Dismiss' }));
    expect(rows().map((row) => row.textContent)).toEqual([`${repaired}Dismiss`]);
    expect(useAppStore.getState().notices.map((notice) => notice.text)).toEqual([repaired]);
  });

  // Over the Meeting Console the toasts go above its controls at the bottom
  // (Stop & save): drawn there, they would cover them. Where the window is
  // wide enough for the "In the room" column, they keep left of it.
  it.each([
    [1280, true],
    [800, true],
    [700, false],
  ])('raises the toasts over the Meeting Console only (window %i px wide, room beside: %s)', async (width, roomBeside) => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
    window.dispatchEvent(new Event('resize'));
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => useAppStore.getState().showToast('Copied'));
    const host = () => screen.getByText('Copied').closest('[role=status]')!;
    expect(host().className).not.toMatch(/raised|roomBeside/);
    act(() => useFrameStore.setState({ meetingView: true }));
    expect(host().className).toMatch(/raised/);
    expect(/roomBeside/.test(host().className)).toBe(roomBeside);
    expect(screen.queryByRole('complementary', { name: 'In the room' }) !== null).toBe(roomBeside);
    act(() => useFrameStore.setState({ meetingView: false }));
    expect(host().className).not.toMatch(/raised|roomBeside/);
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1024 });
  });

  // A meeting started while a meeting's detail is open brings its console up
  // in front: the detail would cover Stop & save.
  it.each(['from the Library', 'after a file was transcribed'] as const)('a meeting started with a detail open %s shows its console uncovered', async (opened) => {
    const record = {
      id: 'm1', title: 'Roadmap', createdAt: new Date().toISOString(), durationSec: 60, language: 'en', modelId: null, audioPath: null,
      summary: null, exportedPath: null, speakerCount: 1, source: 'meeting', untranscribedSec: 0,
      segments: [{ id: 1, startCs: 0, stopCs: 200, speaker: 0, text: 'Hello there' }], actionItems: [], speakerNames: [],
    };
    bridge.on('library_list_meetings', () => [record]).on('library_get_meeting', () => record);
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    if (opened === 'from the Library') {
      act(() => useAppStore.getState().setScreen('library'));
      await userEvent.setup().click(await screen.findByText('Roadmap'));
    } else {
      await act(async () => useAppStore.getState().loadLibrary());
      act(() => useAppStore.setState({ fileTranscriptModalId: 'm1' }));
    }
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    act(() => useFrameStore.setState({ meetingView: true }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('region', { name: 'Live transcript' })).toBeInTheDocument();
  });

  // During a meeting the console stays on screen whatever entry is pressed;
  // the highlight stays with what is shown.
  it.each([
    ['Home', 'Recent dictations'],
    ['Library', 'No meetings yet.'],
    ['Settings', 'How your speech becomes text.'],
    ['Models', 'The models that turn your speech into text.'],
    ['Account', 'Check for updates'],
  ])('the sidebar highlights the console while it shows, %s pressed meanwhile', async (entry, shownAfter) => {
    const highlighted = () =>
      within(screen.getByRole('navigation', { name: 'Main' }))
        .getAllByRole('button')
        .filter((button) => button.getAttribute('aria-current') === 'page')
        .map((button) => button.getAttribute('title'));
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => useFrameStore.setState({ meetingView: true }));
    expect(highlighted()).toEqual(['Meeting Console']);
    await userEvent.setup().click(screen.getByRole('button', { name: entry }));
    expect(screen.getByRole('region', { name: 'Live transcript' })).toBeInTheDocument();
    expect(highlighted()).toEqual(['Meeting Console']);
    // the meeting over, the screen pressed shows, highlighted
    act(() => useFrameStore.setState({ meetingView: false }));
    expect(highlighted()).toEqual([entry]);
    expect(await screen.findAllByText(shownAfter, { exact: false })).not.toHaveLength(0);
  });

  it('tells of a taken dictation shortcut only once onboarding is over', async () => {
    localStorage.removeItem(STORAGE_KEYS.needsSetup);
    bridge.on('system_set_hotkeys', () => ({ dictate: false, meeting: true }));
    render(<MainApp />);
    const start = await screen.findByRole('button', { name: 'Start using ORVEL' });
    await waitFor(() => expect(useAppStore.getState().hotkeyFailures.dictate).toBe(true));
    expect(useAppStore.getState().toast).toBeNull();
    await userEvent.setup().click(start);
    await waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent(
        "Ctrl + Alt + D is already used by another app on your computer, so Voice Typing won't start.Change shortcut",
      ),
    );
  });

  it('shows the tray hint once the hidden window is back on screen, and only once per installation', async () => {
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    const setVisibility = (state: DocumentVisibilityState) => {
      visibility = state;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    const hint = () => screen.queryByText(/ORVEL is still running in the tray\./);
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });

    // hidden to the tray: nobody can see the hint yet
    act(() => setVisibility('hidden'));
    act(() => bridge.deliver('app:hidden-to-tray', null));
    expect(hint()).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.trayHintShown)).toBeNull();

    // back on screen: the hint shows for 5 s and counts as shown
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      act(() => setVisibility('visible'));
      expect(hint()).toBeInTheDocument();
      expect(localStorage.getItem(STORAGE_KEYS.trayHintShown)).toBe('true');
      act(() => vi.advanceTimersByTime(5_000));
      expect(hint()).toBeNull();
    } finally {
      vi.useRealTimers();
    }

    // the next hide and show: no hint
    act(() => setVisibility('hidden'));
    act(() => bridge.deliver('app:hidden-to-tray', null));
    act(() => setVisibility('visible'));
    expect(hint()).toBeNull();
  });

  it('sees no hint in a window shown without a hide to the tray first', async () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(screen.queryByText(/ORVEL is still running in the tray\./)).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.trayHintShown)).toBeNull();
  });
});

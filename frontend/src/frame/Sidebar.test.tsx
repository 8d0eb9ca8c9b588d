import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS } from '../stores/browserStorage';
import { resetControllerForTests } from '../stores/controller';
import { useModelStore } from '../stores/models';
import { resetSettingsForTests } from '../stores/settings';
import { installFakeBridge } from '../test/fakeBridge';
import { MainApp } from '../windows/MainApp';
import { useFrameStore } from './recordingGlue';
import { Sidebar } from './Sidebar';

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

describe('the sidebar at the 640 px breakpoint', { timeout: 30_000 }, () => {
  it.each([
    [639, true],
    [640, false],
    [800, false],
  ])('at %i px it shows icons only: %s', (width, compact) => {
    setWidth(width);
    render(<Sidebar shown="home" onNavigate={vi.fn()} onFeedback={vi.fn()} />);
    expect(screen.queryByText('Runs entirely on this computer.') === null).toBe(compact);
    expect(screen.queryByText('Library') === null).toBe(compact);
    // the entries keep their names either way
    expect(screen.getByRole('button', { name: 'Library' })).toHaveAttribute('title', 'Library');
    expect(screen.getByRole('img', { name: 'ORVEL' })).toHaveTextContent(compact ? 'O' : 'ORVEL');
  });

  it('follows the window as it is resized across the breakpoint', () => {
    setWidth(1280);
    render(<Sidebar shown="home" onNavigate={vi.fn()} onFeedback={vi.fn()} />);
    act(() => setWidth(600));
    expect(screen.queryByText('Runs entirely on this computer.')).toBeNull();
    act(() => setWidth(640));
    expect(screen.getByText('Runs entirely on this computer.')).toBeInTheDocument();
  });
});

// The whole main window: during a meeting the console stays on screen
// whatever entry is pressed, and the highlight stays with what is shown.
describe('the sidebar during a meeting', { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setWidth(1280);
    resetSettingsForTests();
    resetControllerForTests();
    useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
    useAppStore.setState({ toast: null, screen: 'home', transcripts: [], meetings: [], fileTranscribe: null });
    useModelStore.setState({ modelStatus: 'none', downloadedModels: [], engineDevice: null, modelConsentRequired: false });
    localStorage.clear();
    localStorage.setItem(STORAGE_KEYS.needsSetup, 'false');
    const bridge = installFakeBridge()
      .on('engine_list_devices', () => [])
      .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
      .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
      .on('library_list_meetings', () => [])
      .on('library_list_dictations', () => []);
    bridge.storeFile.set('engine', { modelId: 'large-v3-turbo-q5_0', languageConfirmed: true, modelPinned: false });
  });

  const highlighted = () =>
    within(screen.getByRole('navigation', { name: 'Main' }))
      .getAllByRole('button')
      .filter((entry) => entry.getAttribute('aria-current') === 'page')
      .map((entry) => entry.getAttribute('title'));

  it.each([
    ['Home', 'Recent dictations'],
    ['Library', 'No meetings yet.'],
    ['Settings', 'How your speech becomes text.'],
    ['Models', 'The models that turn your speech into text.'],
    ['Account', 'Check for updates'],
  ])('%s pressed while the console shows', async (entry, shownAfter) => {
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'), { timeout: 10_000 });
    act(() => useFrameStore.setState({ meetingView: true }));
    expect(highlighted()).toEqual(['Meeting Console']);
    fireEvent.click(screen.getByRole('button', { name: entry }));
    expect(screen.getByRole('region', { name: 'Live transcript' })).toBeInTheDocument();
    expect(highlighted()).toEqual(['Meeting Console']);
    // the meeting over, the screen pressed shows, highlighted
    act(() => useFrameStore.setState({ meetingView: false }));
    expect(highlighted()).toEqual([entry]);
    expect(await screen.findAllByText(shownAfter, { exact: false })).not.toHaveLength(0);
  });
});

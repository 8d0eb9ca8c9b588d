import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingRecord } from '../bridge';
import { useFrameStore } from '../frame/recordingGlue';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS } from '../stores/browserStorage';
import { resetControllerForTests, useControllerStore } from '../stores/controller';
import { useModelStore } from '../stores/models';
import { resetSettingsForTests } from '../stores/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { MainApp } from '../windows/MainApp';

let bridge: FakeBridge;

const record: MeetingRecord = {
  id: 'm1',
  title: 'Budget review',
  createdAt: new Date().toISOString(),
  durationSec: 300,
  language: null,
  modelId: null,
  audioPath: null,
  summary: 'The budget.',
  exportedPath: null,
  speakerCount: 1,
  source: 'meeting',
  untranscribedSec: 0,
  segments: [{ id: 1, startCs: 0, stopCs: 100, speaker: 0, text: 'Hello' }],
  actionItems: [],
  speakerNames: [],
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  resetControllerForTests();
  useFrameStore.setState({ hudShown: false, meetingView: false, meetingDetail: null });
  useAppStore.setState({ toast: null, screen: 'home', transcripts: [], meetings: [], fileTranscribe: null, fileTranscriptModalId: null, feedbackDialog: null, quitRequest: null });
  useModelStore.setState({ modelStatus: 'none', downloadedModels: [], engineDevice: null, modelConsentRequired: false });
  localStorage.setItem(STORAGE_KEYS.needsSetup, 'false');
  bridge = installFakeBridge()
    .on('engine_list_devices', () => [])
    .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
    .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
    .on('library_list_meetings', () => [record])
    .on('library_get_meeting', () => record)
    .on('library_list_dictations', () => []);
  bridge.storeFile.set('engine', { modelId: 'large-v3-turbo-q5_0', languageConfirmed: true, modelPinned: false });
});

describe('the screens in the main window', { timeout: 30_000 }, () => {
  it('each sidebar entry shows its screen; a Library row opens the meeting over it', async () => {
    const user = userEvent.setup();
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'));
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByText('How your speech becomes text.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Models' }));
    expect(screen.getByText('The models that turn your speech into text.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Account' }));
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Contact us' }));
    expect(screen.getByRole('dialog', { name: 'Contact us' })).toBeInTheDocument();
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Library' }));
    await user.click(await screen.findByText('Budget review'));
    expect(screen.getByText(/Saved on your device/)).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByText(/Saved on your device/)).toBeNull();
  });

  it('the console covers any screen during a meeting; a finished file job opens its meeting', async () => {
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'));
    act(() => {
      useAppStore.getState().setScreen('library');
      useFrameStore.setState({ meetingView: true });
      useControllerStore.setState({
        connected: true,
        recording: { id: 1, mode: 'meeting', auto: false, callStart: false, captureId: 1, liveSession: null, stopping: false, awaitsEarlierStop: false, paused: false, pausedAt: null, saved: false, startedAt: Date.now(), takenOver: false },
      });
    });
    expect(screen.getByRole('button', { name: 'Stop & save' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Library' })).toBeNull();
    act(() => {
      useFrameStore.setState({ meetingView: false });
      useControllerStore.setState({ recording: null });
    });
    expect(await screen.findByRole('heading', { name: 'Library' })).toBeInTheDocument();
    await waitFor(() => expect(useAppStore.getState().meetings).toHaveLength(1));
    act(() => useAppStore.setState({ fileTranscriptModalId: 'm1' }));
    expect(screen.getByText(/Saved on your device/)).toBeInTheDocument();
    await userEvent.click(screen.getAllByRole('button', { name: 'Close' })[0]!);
    expect(useAppStore.getState().fileTranscriptModalId).toBeNull();
  });

  it('the quit question over a meeting answers Escape and Ctrl+F stays with it; the meeting beneath stays open, then answers', async () => {
    const user = userEvent.setup();
    render(<MainApp />);
    await waitFor(() => expect(screen.getByTestId('status-chip')).toHaveTextContent('Ready'));
    await user.click(screen.getByRole('button', { name: 'Library' }));
    await user.click(await screen.findByText('Budget review'));
    const opener = within(screen.getByRole('dialog')).getByRole('button', { name: 'Copy summary' });
    opener.focus();
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action: 'quit', pending: [] }));
    expect(screen.getByRole('button', { name: 'Keep ORVEL open' })).toHaveFocus();
    await user.keyboard('{Control>}f{/Control}');
    expect(screen.queryByRole('textbox', { name: 'Find in transcript' })).toBeNull();
    await user.keyboard('{Escape}');
    expect(useAppStore.getState().quitRequest).toBeNull();
    expect(screen.getByText(/Saved on your device/)).toBeInTheDocument();
    expect(opener).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByText(/Saved on your device/)).toBeNull();
  });
});

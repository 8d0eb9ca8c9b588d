import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../rules/settings';
import { listenModelEvents, useModelStore } from '../stores/models';
import { resetSettingsForTests, useSettingsStore } from '../stores/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { HomeScreen } from './home/HomeScreen';
import { ModelsScreen } from './models/ModelsScreen';
import { SettingsScreen } from './settings/SettingsScreen';

let bridge: FakeBridge;

const home = (
  <HomeScreen
    status="disconnected"
    dictationHotkey="ctrl+alt+d"
    meetingHotkey="ctrl+alt+m"
    modelName="Best balance"
    dictations={[]}
    meetingCount={0}
    fileJob={null}
    onStopFileJob={() => {}}
    relativeTime={() => ''}
    onMount={() => {}}
    onStartDictation={() => {}}
    onStartMeeting={() => {}}
    onTranscribeFile={() => {}}
    onViewLibrary={() => {}}
    onCopy={() => {}}
  />
);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ config: defaultSettings(), loaded: true });
  useModelStore.setState({
    downloadedModels: ['large-v3-turbo-q5_0'],
    modelStatus: 'none',
    modelError: 'the model file is damaged: bad magic',
    modelFailure: 'load',
    modelConsentRequired: false,
    preparing: false,
  });
  bridge = installFakeBridge()
    .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
    .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
    .on('capture_list_inputs', () => []);
});

describe('a model that failed to load', { timeout: 30_000 }, () => {
  it.each<[string, ReactElement]>([
    ['Home', home],
    ['Models', <ModelsScreen key="models" />],
    ['Settings', <SettingsScreen key="settings" />],
  ])('%s shows the error and a retry that prepares the model again', async (_screen, element) => {
    render(element);
    const problem = screen.getByRole('alert', { name: 'Speech model problem' });
    expect(problem).toHaveTextContent("The speech model couldn't be loaded: the model file is damaged: bad magic");
    fireEvent.click(within(problem).getByRole('button', { name: 'Try again' }));
    await waitFor(() =>
      expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'large-v3-turbo-q5_0', device: 'auto', expectedBytes: 574_041_195, tryAgain: true }]),
    );
    await waitFor(() => expect(screen.queryByRole('alert', { name: 'Speech model problem' })).toBeNull());
  });

  it('a damaged model file says so, and the retry fetches the model again', async () => {
    useModelStore.setState({ modelError: 'the model file is 1000 bytes, not 574041195; it was removed', modelFailure: 'damaged' });
    let prepared: (value: null) => void = () => {};
    bridge.on('engine_prepare_model', () => {
      bridge.deliver('engine:model-progress', { phase: 'download', pct: 10, downloadedBytes: 10, totalBytes: 100 });
      return new Promise((resolve) => (prepared = resolve));
    });
    const stop = listenModelEvents();
    render(home);
    const problem = screen.getByRole('alert', { name: 'Speech model problem' });
    expect(problem).toHaveTextContent('The speech model file on this computer is damaged. Choose Try again to download a fresh copy.');
    fireEvent.click(within(problem).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(useModelStore.getState()).toMatchObject({ modelStatus: 'downloading', downloadingModelId: 'large-v3-turbo-q5_0' }));
    expect(screen.queryByRole('alert', { name: 'Speech model problem' })).toBeNull();
    await act(async () => prepared(null));
    stop();
  });

  // Home follows the model the retry fetches: its progress, and a status
  // that is not "Offline" while it downloads and loads.
  it('after the retry Home shows the download and the load of the model, not "Offline"', async () => {
    useModelStore.setState({ modelError: 'the model file is 1000 bytes, not 574041195; it was removed', modelFailure: 'damaged' });
    let prepared: (value: null) => void = () => {};
    bridge.on('engine_prepare_model', () => new Promise((resolve) => (prepared = resolve)));
    const stop = listenModelEvents();
    render(home);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(bridge.count('engine_prepare_model')).toBe(1));
    const steps: [string, () => void, string, string][] = [
      ['download', () => bridge.deliver('engine:model-progress', { phase: 'download', pct: 40, downloadedBytes: 40, totalBytes: 100 }), 'Downloading model', 'Downloading… 40%'],
      ['download', () => bridge.deliver('engine:model-progress', { phase: 'download', pct: 90, downloadedBytes: 90, totalBytes: 100 }), 'Downloading model', 'Downloading… 90%'],
      ['load', () => bridge.deliver('engine:model-progress', { phase: 'load', pct: 0 }), 'Loading model', 'Loading model…'],
    ];
    for (const [phase, deliver, chip, progress] of steps) {
      act(deliver);
      expect(screen.getByTestId('status-chip'), phase).toHaveTextContent(chip);
      expect(screen.getByRole('status', { name: 'Speech model' }), phase).toHaveTextContent(progress);
    }
    await act(async () => prepared(null));
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    expect(screen.queryByRole('status', { name: 'Speech model' })).toBeNull();
    stop();
  });

  it('a model already on this computer is offered in place of the damaged one, and used at once', async () => {
    useModelStore.setState({ downloadedModels: ['tiny', 'base'], modelError: 'the model file was removed', modelFailure: 'damaged' });
    bridge.on('engine_list_downloaded_models', () => ['tiny', 'base']).on('engine_prepare_model', () => null);
    render(home);
    const problem = screen.getByRole('alert', { name: 'Speech model problem' });
    fireEvent.click(within(problem).getByRole('button', { name: 'Use Very light instead' }));
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    expect(bridge.argsOf('engine_prepare_model').map((args) => args.modelId)).toEqual(['base']);
    expect(useSettingsStore.getState().config.engine.modelId).toBe('base');
    expect(bridge.count('engine_download_model')).toBe(0);
  });

  // Another model helps where this one's file or load failed; an engine
  // that cannot start runs none, so only "Try again" is offered.
  it.each([
    { failure: 'damaged', installed: [], buttons: ['Try again'] },
    { failure: 'engine', installed: ['tiny', 'base'], buttons: ['Try again'] },
    { failure: 'load', installed: ['tiny', 'base'], buttons: ['Try again', 'Use Very light instead'] },
  ] as const)('with $failure failing and $installed.length other models here, offers $buttons', ({ failure, installed, buttons }) => {
    useModelStore.setState({ downloadedModels: [...installed], modelError: 'stopped', modelFailure: failure });
    render(home);
    expect(within(screen.getByRole('alert', { name: 'Speech model problem' })).getAllByRole('button').map((button) => button.textContent)).toEqual(buttons);
  });

  // "Try again" shows at once that the model is being fetched or started, and
  // a failure again reads as a sentence: the back end's words go to the log.
  it.each([
    [
      'a download with the host down',
      'download',
      [] as string[],
      'Downloading… 0%',
      'Downloading model',
      'model download failed after 4 attempts: failed to start model download: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server',
      "The speech model couldn't be downloaded. Check your internet connection, then choose Try again.",
    ],
    [
      'an engine the back end gave up on',
      'engine',
      ['large-v3-turbo-q5_0'],
      'Loading model…',
      'Loading model',
      'kesto could not be started: spawn failed',
      "The speech engine stopped and couldn't be started again. Choose Try again to start it.",
    ],
  ] as const)('after %s, Try again shows progress at once and then a plain sentence', async (_name, failure, installed, progress, chip, raw, sentence) => {
    useModelStore.setState({ downloadedModels: [...installed], modelError: raw, modelFailure: failure });
    bridge.on('engine_list_downloaded_models', () => [...installed]);
    let refuse: (error: unknown) => void = () => {};
    bridge.on('engine_prepare_model', () => new Promise((_resolve, reject) => (refuse = reject)));
    render(home);
    expect(screen.getByRole('alert', { name: 'Speech model problem' })).toHaveTextContent(sentence);
    expect(screen.getByTestId('status-chip')).toHaveTextContent(failure === 'engine' ? 'Engine stopped' : 'Model not ready');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByRole('status', { name: 'Speech model' })).toHaveTextContent(progress);
    expect(screen.getByTestId('status-chip')).toHaveTextContent(chip);
    expect(screen.queryByRole('alert', { name: 'Speech model problem' })).toBeNull();
    await waitFor(() => expect(bridge.argsOf('engine_prepare_model')).toMatchObject([{ tryAgain: true }]));
    await act(async () => refuse({ code: 'internal_error', message: raw }));
    const problem = await screen.findByRole('alert', { name: 'Speech model problem' });
    expect(problem).toHaveTextContent(failure === 'engine' ? "The speech model couldn't be loaded: " + raw : sentence);
    expect(problem).not.toHaveTextContent('127.0.0.1');
    expect(bridge.logLines().some((line) => line.includes(raw))).toBe(true);
  });
});

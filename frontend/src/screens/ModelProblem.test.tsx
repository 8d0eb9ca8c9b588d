import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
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
    await waitFor(() => expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'large-v3-turbo-q5_0', device: 'auto', expectedBytes: 574_041_195 }]));
    await waitFor(() => expect(screen.queryByRole('alert', { name: 'Speech model problem' })).toBeNull());
  });

  it('a damaged model file says so, and the retry fetches the model again', async () => {
    useModelStore.setState({ modelError: 'the model file is 1000 bytes, not 574041195; it was removed', modelFailure: 'damaged' });
    bridge.on('engine_prepare_model', () => {
      bridge.deliver('engine:model-progress', { phase: 'download', pct: 10, downloadedBytes: 10, totalBytes: 100 });
      return new Promise(() => {});
    });
    const stop = listenModelEvents();
    render(home);
    const problem = screen.getByRole('alert', { name: 'Speech model problem' });
    expect(problem).toHaveTextContent('The speech model file on this computer is damaged. Try again to download it again.');
    fireEvent.click(within(problem).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(useModelStore.getState()).toMatchObject({ modelStatus: 'downloading', downloadingModelId: 'large-v3-turbo-q5_0' }));
    expect(screen.queryByRole('alert', { name: 'Speech model problem' })).toBeNull();
    stop();
  });
});

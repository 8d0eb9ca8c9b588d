import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/app';
import { listenModelEvents, useModelStore } from '../../stores/models';
import { resetSettingsForTests, useSettingsStore } from '../../stores/settings';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { defaultSettings } from '../../rules/settings';
import { SettingsScreen } from '../settings/SettingsScreen';
import { ModelsScreen } from './ModelsScreen';

let bridge: FakeBridge;

function configure(engine: Partial<ReturnType<typeof defaultSettings>['engine']>) {
  const config = defaultSettings();
  Object.assign(config.engine, engine);
  useSettingsStore.setState({ config, loaded: true });
}

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

const rowIds = (within_: HTMLElement) =>
  within(within_)
    .queryAllByTestId(/^model-/)
    .map((row) => row.dataset.testid!.slice(6));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  setWidth(1024);
  configure({ modelId: 'large-v3-turbo-q5_0' });
  useModelStore.setState({
    downloadedModels: ['large-v3-turbo-q5_0'],
    modelStatus: 'ready',
    modelDownloadProgress: 0,
    engineDevice: { kind: 'gpu', name: 'Radeon', fallback: false },
    fasterBuild: null,
    preparing: false,
    downloadError: null,
  });
  bridge = installFakeBridge().on('system_set_hotkeys', () => ({ dictate: true, meeting: true }));
});

describe('Models', { timeout: 30_000 }, () => {
  it('full: the setup cards, the recommendation, Light with small, and all the rest', () => {
    render(<ModelsScreen />);
    expect(screen.getByText('Running on: Radeon')).toBeInTheDocument();
    expect(screen.getByText('Same as transcription: Everyday')).toBeInTheDocument();
    const recommended = screen.getByRole('region', { name: 'Recommended for you' });
    expect(rowIds(recommended)).toEqual(['large-v3-turbo-q5_0']);
    expect(within(recommended).getByText('Transcription')).toBeInTheDocument();
    expect(rowIds(screen.getByRole('region', { name: 'Light' }))).toEqual(['small']);
    const all = rowIds(screen.getByText('Show all models').closest('details')!);
    expect(all).not.toContain('small');
    expect(all).not.toContain('large-v3-turbo-q5_0');
    expect(all).toContain('tiny');
    expect(all).not.toContain('ivrit-ai-large-v3-turbo');
  });

  it('offers no other model for transcription while a preparation runs', () => {
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0', 'small'], preparing: true });
    render(<ModelsScreen />);
    const small = screen.getByTestId('model-small');
    expect(within(small).getByRole('button', { name: 'Use for transcription' })).toBeDisabled();
  });

  it('Hebrew: the tuned model for the language, the standard one for English, no Light, no small or tiny', () => {
    configure({ language: 'he', modelId: 'medium' });
    render(<ModelsScreen />);
    const recommended = screen.getByRole('region', { name: 'Recommended for you' });
    expect(within(recommended).getByText('For Hebrew')).toBeInTheDocument();
    expect(rowIds(recommended)).toEqual(['ivrit-ai-large-v3-turbo', 'medium', 'large-v3-turbo-q5_0']);
    expect(within(recommended).getByText('For English and other languages')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Light' })).toBeNull();
    const all = rowIds(screen.getByText('Show all models').closest('details')!);
    expect(all).not.toContain('small');
    expect(all).not.toContain('tiny');
    expect(all).not.toContain('medium');
  });

  it('the live model cannot be deleted until its role is removed', async () => {
    configure({ liveModelId: 'small' });
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0', 'small'] });
    render(<ModelsScreen />);
    const small = screen.getAllByTestId('model-small')[0]!;
    expect(within(small).getByRole('button', { name: 'This model writes the live meeting transcript. Remove it from that role first.' })).toBeDisabled();
    fireEvent.click(within(small).getByRole('button', { name: 'Stop using Light for the live transcript' }));
    await waitFor(() => expect(useSettingsStore.getState().config.engine.liveModelId).toBe(''));
    const after = screen.getAllByTestId('model-small')[0]!;
    expect(within(after).getByRole('button', { name: 'Delete Light (small) from this computer' })).toBeEnabled();
    expect(
      within(screen.getByRole('region', { name: 'Recommended for you' })).getByRole('button', {
        name: 'This model writes your transcripts. Use another model for transcription first.',
      }),
    ).toBeDisabled();
  });

  it('a failed delete shows the engine text; "Use for live transcript" sets the role', async () => {
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0', 'small'] });
    bridge.on('engine_delete_model', () => {
      throw { code: 'engine_busy', message: 'This model is loaded in the engine right now. Switch to another model first.' };
    });
    bridge.on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0', 'small']);
    render(<ModelsScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Delete Light (small) from this computer' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('This model is loaded in the engine right now. Switch to another model first.');
    bridge.on('engine_delete_model', () => {
      throw {};
    });
    fireEvent.click(screen.getByRole('button', { name: 'Delete Light (small) from this computer' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent("Couldn't delete the model."));
    fireEvent.click(within(screen.getByTestId('model-small')).getByRole('button', { name: 'Use for live transcript' }));
    await waitFor(() => expect(useSettingsStore.getState().config.engine.liveModelId).toBe('small'));
    expect(bridge.logLines()).toContain('model changed: liveModelId (none) -> small (via models page)');
  });

  it('while a download runs every action is off, the row shows its percent, and the model in use stays ready', async () => {
    let finish: (failure: unknown) => void = () => {};
    bridge.on('engine_download_model', () => new Promise((resolve, reject) => (finish = (failure) => (failure ? reject(failure) : resolve(null)))));
    bridge.on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0']);
    const stop = listenModelEvents();
    render(<ModelsScreen />);
    const small = () => screen.getByTestId('model-small');
    fireEvent.click(within(small()).getByRole('button', { name: /^Download · / }));
    act(() => bridge.deliver('engine:model-progress', { phase: 'download', pct: 37, downloadedBytes: 37, totalBytes: 100 }));
    expect(within(small()).getByText('Downloading… 37%')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Downloading… 37%');
    for (const button of within(screen.getByText('Show all models').closest('details')!).getAllByRole('button')) expect(button).toBeDisabled();
    expect(useModelStore.getState().modelStatus).toBe('ready');
    await act(async () => finish({ code: 'internal_error', message: 'connection reset' }));
    expect(screen.getByRole('alert', { name: 'Download problem' })).toHaveTextContent("Couldn't download Light. Check your internet connection, then choose Download again.");
    expect(within(small()).getByRole('button', { name: /^Download · / })).toBeEnabled();
    expect(useModelStore.getState().modelStatus).toBe('ready');
    stop();
  });

  it('a live-transcript choice that could not be saved says so', async () => {
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0', 'small'] });
    useAppStore.setState({ toast: null });
    bridge.failSave = { code: 'store_error', message: 'No space left on device' };
    render(<ModelsScreen />);
    fireEvent.click(within(screen.getByTestId('model-small')).getByRole('button', { name: 'Use for live transcript' }));
    await waitFor(() => expect(useAppStore.getState().toast?.text).toBe("Couldn't save your settings: No space left on device"));
  });

  it('offers the faster build, and says when it runs', () => {
    useModelStore.setState({
      fasterBuild: { id: 'large-v3-turbo-q5_0-fast', of: 'large-v3-turbo-q5_0', bytes: 500_000_000, device: 'gpu', downloaded: false, inUse: false, available: true },
    });
    const view = render(<ModelsScreen />);
    expect(screen.getByRole('button', { name: 'Download faster build · 500 MB' })).toBeInTheDocument();
    act(() => useModelStore.setState({ fasterBuild: { ...useModelStore.getState().fasterBuild!, downloaded: true, inUse: true } }));
    view.rerender(<ModelsScreen />);
    expect(screen.getByText('Running the smaller build of this model made for this computer.')).toBeInTheDocument();
    act(() => useModelStore.setState({ fasterBuild: { ...useModelStore.getState().fasterBuild!, of: 'medium' } }));
    expect(screen.queryByText('Running the smaller build of this model made for this computer.')).toBeNull();
  });

  it('empty and narrow: nothing downloaded on the CPU, the cards stacked', () => {
    setWidth(560);
    useModelStore.setState({ downloadedModels: [], engineDevice: { kind: 'cpu', fallback: true }, modelStatus: 'none' });
    render(<ModelsScreen />);
    expect(screen.getByTestId('setup').className).toMatch(/stacked/);
    expect(screen.getByText('Running on: CPU - this will be slow').className).toMatch(/danger/);
    expect(screen.getByText('Your PC has no graphics card, so this build is the faster one here.')).toBeInTheDocument();
    expect(screen.queryAllByRole('button', { name: 'Use for transcription' })).toHaveLength(0);
  });
});

// A model is called by one name wherever it shows: its rows on Models and in
// Settings, the offer of it in place of a failed one, and its failed
// download; the names onboarding and Home give it.
describe('the name of a model', () => {
  it.each([
    ['tiny', 'en', 'Fastest'],
    ['large-v3-turbo-q5_0', 'en', 'Everyday'],
    ['ivrit-ai-large-v3-turbo', 'he', 'Hebrew'],
  ])('%s in %s is %s on every screen', (id, language, name) => {
    configure({ modelId: 'medium', language, languageConfirmed: true });
    useModelStore.setState({
      downloadedModels: [id, 'medium'],
      modelStatus: 'none',
      modelError: 'out of memory',
      modelFailure: 'load',
      downloadError: { modelId: id, error: 'connection reset' },
    });
    const models = render(<ModelsScreen />);
    expect(within(screen.getByTestId(`model-${id}`)).getByText(name)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: `Use ${name} instead` })).toBeInTheDocument();
    expect(screen.getByText(`Couldn't download ${name}. Check your internet connection, then choose Download again.`)).toBeInTheDocument();
    models.unmount();
    render(<SettingsScreen />);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name: 'Transcription' }));
    const more = screen.queryByText('More models');
    if (more) fireEvent.click(more);
    expect(within(screen.getByTestId(`settings-model-${id}`)).getByText(name)).toBeInTheDocument();
  });
});

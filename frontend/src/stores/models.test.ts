import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../rules/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import { createModelStore, listenModelEvents } from './models';
import { currentSettings, resetSettingsForTests, useSettingsStore } from './settings';

let bridge: FakeBridge;
let store: ReturnType<typeof createModelStore>;

function gate() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useSettingsStore.setState({ config: defaultSettings(), loaded: true });
  bridge = installFakeBridge();
  bridge.on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0']);
  store = createModelStore();
});

describe('preparing the model', () => {
  it('prepares once for two quick requests and ends ready with the faster build', async () => {
    const loading = gate();
    bridge
      .on('engine_prepare_model', async () => {
        await loading.promise;
        return null;
      })
      .on('engine_faster_build', () => ({
        id: 'large-v3-turbo-q5_0-cuda',
        of: 'large-v3-turbo-q5_0',
        bytes: 1,
        device: 'gpu',
        downloaded: false,
        inUse: false,
        available: true,
      }));
    const first = store.getState().prepareModel();
    const second = store.getState().prepareModel();
    loading.open();
    await Promise.all([first, second]);
    expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'large-v3-turbo-q5_0', device: 'auto' }]);
    expect(store.getState()).toMatchObject({
      modelStatus: 'ready',
      modelError: null,
      downloadedModels: ['large-v3-turbo-q5_0'],
      fasterBuild: { id: 'large-v3-turbo-q5_0-cuda' },
    });
  });

  it('loads a model chosen while another is being prepared once that preparation ends', async () => {
    const loading = gate();
    bridge
      .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0', 'small'])
      .on('engine_prepare_model', async ({ modelId }) => {
        if (modelId === 'large-v3-turbo-q5_0') await loading.promise;
        return null;
      });
    const first = store.getState().prepareModel();
    expect(store.getState().preparing).toBe(true);
    useSettingsStore.setState((state) => ({ config: { ...state.config, engine: { ...state.config.engine, modelId: 'small' } } }));
    const second = store.getState().prepareModel();
    loading.open();
    await Promise.all([first, second]);
    expect(bridge.argsOf('engine_prepare_model').map((args) => args.modelId)).toEqual(['large-v3-turbo-q5_0', 'small']);
    expect(store.getState()).toMatchObject({ modelStatus: 'ready', preparing: false });
  });

  it('shows the error of a failed preparation and leaves no model ready', async () => {
    bridge.on('engine_prepare_model', () => Promise.reject({ code: 'internal_error', message: 'kesto load_model failed: out of memory' }));
    await store.getState().prepareModel();
    expect(store.getState()).toMatchObject({ modelStatus: 'none', modelError: 'kesto load_model failed: out of memory' });
  });

  it('asks for the configured model when it is not downloaded', async () => {
    bridge.on('engine_list_downloaded_models', () => ['tiny']);
    await store.getState().checkConfiguredModel();
    expect(store.getState()).toMatchObject({ modelStatus: 'none', modelConsentRequired: true });
    expect(bridge.count('engine_prepare_model')).toBe(0);
  });

  it('switches the model, pins a choice that is not the recommendation, and prepares it', async () => {
    await store.getState().startModelDownload('medium');
    expect(currentSettings().engine).toMatchObject({ modelId: 'medium', modelPinned: true });
    expect(bridge.logLines()).toContain('model changed: modelId large-v3-turbo-q5_0 -> medium (via model download consent)');
    expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'medium', device: 'auto' }]);
  });
});

describe('separate downloads', () => {
  it.each([
    ['ready', 'ready'],
    ['none', 'none'],
  ] as const)('the end of a download puts back %s', async (before, after) => {
    store.setState({ modelStatus: before });
    bridge.on('engine_download_model', () => {
      bridge.deliver('engine:model-progress', { phase: 'download', pct: 50, downloadedBytes: 50, totalBytes: 100 });
      expect(store.getState().modelStatus).toBe('downloading');
      return null;
    });
    const stop = listenModelEvents(store);
    await store.getState().downloadLiveModel('small');
    stop();
    expect(store.getState()).toMatchObject({ modelStatus: after, modelDownload: null, modelDownloadProgress: 0 });
  });

  it('restores the readiness after a failed faster build and says why', async () => {
    store.setState({ modelStatus: 'ready' });
    bridge.on('engine_download_model', () => Promise.reject({ code: 'internal_error', message: 'digest mismatch' }));
    await store.getState().downloadFasterBuild('large-v3-turbo-q5_0-cuda');
    expect(store.getState()).toMatchObject({ modelStatus: 'ready', modelError: 'digest mismatch' });
    expect(bridge.logLines()).toEqual([
      'faster build: downloading large-v3-turbo-q5_0-cuda',
      'faster build: download FAILED: digest mismatch',
    ]);
    expect(bridge.count('engine_prepare_model')).toBe(0);
  });

  it('prepares again after a faster build arrived', async () => {
    await store.getState().downloadFasterBuild('large-v3-turbo-q5_0-cuda');
    expect(bridge.count('engine_prepare_model')).toBe(1);
  });

  it('starts no separate download while a preparation runs', async () => {
    const loading = gate();
    bridge.on('engine_prepare_model', async () => {
      await loading.promise;
      return null;
    });
    const preparing = store.getState().prepareModel();
    await store.getState().downloadLiveModel('small');
    loading.open();
    await preparing;
    expect(bridge.count('engine_download_model')).toBe(0);
  });

  it('hands a failed deletion to the caller and lists the models again', async () => {
    bridge.on('engine_delete_model', () =>
      Promise.reject({ code: 'model_in_use', message: 'This is your active model. Set another model as active before deleting it.' }),
    );
    await expect(store.getState().deleteModel('large-v3-turbo-q5_0')).rejects.toMatchObject({ code: 'model_in_use' });
    expect(store.getState().modelError).toMatch(/^This is your active model/);
    expect(bridge.count('engine_list_downloaded_models')).toBe(1);
  });
});

describe('engine reports', () => {
  it('follows download and load progress', () => {
    store.getState().applyModelProgress({ phase: 'download', pct: 12.6 });
    expect(store.getState()).toMatchObject({ modelStatus: 'downloading', modelDownloadProgress: 13, modelDownload: null });
    store.getState().applyModelProgress({ phase: 'download', pct: 40, downloadedBytes: 400, totalBytes: 1000 });
    expect(store.getState()).toMatchObject({ modelDownloadProgress: 40, modelDownload: { pct: 40, totalBytes: 1000 } });
    store.getState().applyModelProgress({ phase: 'load', pct: 0 });
    expect(store.getState()).toMatchObject({ modelStatus: 'loading', modelDownload: null });
  });

  it('shows the CPU fallback once per load', () => {
    const showToast = vi.spyOn(useAppStore.getState(), 'showToast');
    store.getState().applyEngineDevice({ kind: 'gpu', name: 'RTX', fallback: false });
    store.getState().applyEngineDevice({ kind: 'cpu', fallback: true });
    expect(showToast).toHaveBeenCalledTimes(1);
    expect(showToast).toHaveBeenCalledWith(
      'The graphics card could not load the model. ORVEL is using the CPU; transcription will be slower.',
      { durationMs: 9000 },
    );
    expect(bridge.logLines()).toEqual(['engine device: GPU load failed, running on CPU']);
    expect(store.getState().engineDevice).toEqual({ kind: 'cpu', fallback: true });
  });
});

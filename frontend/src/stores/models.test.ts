import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../rules/settings';
import { drained, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useAppStore } from './app';
import { recommendationReason, recommendedModel } from '../rules/models';
import { homeChip } from '../screens/home/HomeScreen';
import { onboardingScreen } from '../screens/onboarding/onboardingRules';
import { createModelStore, deviceKindIn, listenModelEvents, useModelStore } from './models';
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
    expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'large-v3-turbo-q5_0', device: 'auto', expectedBytes: 574_041_195 }]);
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

  // What the check of the configured model (at start, and when another
  // model is configured) shows while its answer and the preparation are
  // under way: never "Offline" for a model that failed, never the model
  // step's download offer for a model already on this computer.
  it.each([
    ['the configured model is on this computer', () => ['large-v3-turbo-q5_0'], { chip: 'Loading model', screen: 'progress' }],
    ['it is not', () => ['tiny'], { chip: 'Offline', screen: 'model' }],
    ['the listing fails', () => Promise.reject({ code: 'engine_unavailable', message: 'kesto did not answer' }), { chip: 'Model not ready', screen: 'model' }],
  ] as const)('the check shows what it found: %s', async (_case, listing, shown) => {
    const loading = gate();
    bridge.on('engine_list_downloaded_models', listing).on('engine_prepare_model', async () => {
      await loading.promise;
      return null;
    });
    // an earlier check asked for a model (the first start, say)
    store.setState({ modelConsentRequired: true });
    const checking = store.getState().checkConfiguredModel();
    // the listing answered; a preparation, if any, is held
    await drained();
    const state = store.getState();
    const failure = state.modelStatus === 'none' ? state.modelFailure : null;
    expect(homeChip('idle', state.modelStatus, failure).word).toBe(shown.chip);
    expect(onboardingScreen({ configLoaded: true, languageConfirmed: true, downloadStep: null, ...state })).toBe(shown.screen);
    loading.open();
    await checking;
  });

  it('switches the model, pins a choice that is not the recommendation, and prepares it', async () => {
    await store.getState().startModelDownload('medium');
    expect(currentSettings().engine).toMatchObject({ modelId: 'medium', modelPinned: true });
    expect(bridge.logLines()).toContain('model changed: modelId large-v3-turbo-q5_0 -> medium (via model download consent)');
    expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'medium', device: 'auto', expectedBytes: 1_533_763_059 }]);
  });
});

// Readiness of the configured model against downloads. Each step happens
// in order; `ready` is the readiness the step leaves, so every order shows
// whether Voice Typing and meetings would be refused at that point.
type Step =
  | 'prepare' // a preparation of the configured model starts
  | 'prepare:download' // its download reports progress
  | 'prepare:load' // the engine starts loading it
  | 'prepare:ready'
  | 'prepare:fail'
  | 'live' // a live model's download starts
  | 'faster' // a faster build's download starts
  | 'download:progress'
  | 'download:done'
  | 'download:fail';

function heldAnswers() {
  let prepared = gate();
  let prepareFailure: unknown = null;
  let downloaded = gate();
  let downloadFailure: unknown = null;
  bridge
    .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
    .on('engine_prepare_model', async () => {
      await prepared.promise;
      prepared = gate();
      if (prepareFailure) throw prepareFailure;
      return null;
    })
    .on('engine_download_model', async () => {
      await downloaded.promise;
      downloaded = gate();
      if (downloadFailure) throw downloadFailure;
      return null;
    });
  return {
    endPreparation: (failure: unknown) => {
      prepareFailure = failure;
      prepared.open();
    },
    endDownload: (failure: unknown) => {
      downloadFailure = failure;
      downloaded.open();
    },
  };
}

describe('readiness and downloads are apart', () => {
  const progress = { phase: 'download', pct: 50, downloadedBytes: 50, totalBytes: 100 } as const;
  const cases: [string, 'none' | 'ready', [Step, string][], { error: string | null; downloading: string | null }][] = [
    [
      'a live model downloads while the model serves',
      'ready',
      [['live', 'ready'], ['download:progress', 'ready'], ['download:done', 'ready']],
      { error: null, downloading: null },
    ],
    [
      'a faster build fails to download while the model serves',
      'ready',
      [['faster', 'ready'], ['download:progress', 'ready'], ['download:fail', 'ready']],
      { error: null, downloading: null },
    ],
    [
      'a live download outlasts a preparation that made the model ready',
      'none',
      [['live', 'none'], ['prepare', 'none'], ['download:progress', 'none'], ['prepare:load', 'loading'], ['prepare:ready', 'ready'], ['download:done', 'ready']],
      { error: null, downloading: null },
    ],
    [
      'a live download outlasts a preparation that failed to load',
      'ready',
      [['live', 'ready'], ['prepare', 'ready'], ['prepare:load', 'loading'], ['download:progress', 'loading'], ['prepare:fail', 'none'], ['download:done', 'none']],
      { error: 'kesto load_model failed', downloading: null },
    ],
    [
      'a preparation outlasts a live download that failed',
      'none',
      [['live', 'none'], ['prepare', 'none'], ['download:fail', 'none'], ['prepare:load', 'loading'], ['prepare:ready', 'ready']],
      { error: null, downloading: null },
    ],
    [
      'the configured model is fetched by its preparation',
      'none',
      [['prepare', 'none'], ['prepare:download', 'downloading'], ['prepare:load', 'loading'], ['prepare:ready', 'ready']],
      { error: null, downloading: null },
    ],
    [
      'a live download runs on after the preparation ended',
      'none',
      [['live', 'none'], ['prepare', 'none'], ['prepare:load', 'loading'], ['prepare:ready', 'ready'], ['download:progress', 'ready']],
      { error: null, downloading: 'small' },
    ],
  ];

  it.each(cases)('%s', async (_name, before, steps, end) => {
    store.setState({ modelStatus: before });
    const answers = heldAnswers();
    const stop = listenModelEvents(store);
    const running: Promise<unknown>[] = [];
    let preparation: Promise<unknown> = Promise.resolve();
    let download: Promise<unknown> = Promise.resolve();
    for (const [step, ready] of steps) {
      if (step === 'prepare') running.push((preparation = store.getState().prepareModel()));
      if (step === 'live') running.push((download = store.getState().downloadLiveModel('small')));
      if (step === 'faster') running.push((download = store.getState().downloadFasterBuild('large-v3-turbo-q5_0-cuda')));
      if (step === 'prepare:download' || step === 'download:progress') bridge.deliver('engine:model-progress', progress);
      if (step === 'prepare:load') bridge.deliver('engine:model-progress', { phase: 'load', pct: 0 });
      if (step === 'prepare:ready' || step === 'prepare:fail') {
        answers.endPreparation(step === 'prepare:fail' ? { code: 'internal_error', message: 'kesto load_model failed' } : null);
        await preparation;
      }
      if (step === 'download:done' || step === 'download:fail') {
        answers.endDownload(step === 'download:fail' ? { code: 'internal_error', message: 'digest mismatch' } : null);
        await download;
      }
      expect(store.getState().modelStatus, `after ${step}`).toBe(ready);
    }
    expect(store.getState()).toMatchObject({ modelError: end.error, downloadingModelId: end.downloading });
    answers.endDownload(null);
    await Promise.all(running);
    stop();
  });

  it('shows the figures of a separate download, and its failure apart from the model error', async () => {
    store.setState({ modelStatus: 'ready' });
    const answers = heldAnswers();
    const stop = listenModelEvents(store);
    const download = store.getState().downloadLiveModel('small');
    bridge.deliver('engine:model-progress', { phase: 'download', pct: 40, downloadedBytes: 400, totalBytes: 1000 });
    expect(store.getState()).toMatchObject({ downloadingModelId: 'small', modelDownloadProgress: 40, modelDownload: { totalBytes: 1000 } });
    answers.endDownload({ code: 'internal_error', message: 'connection reset' });
    await download;
    stop();
    expect(store.getState()).toMatchObject({
      modelStatus: 'ready',
      modelError: null,
      downloadError: { modelId: 'small', error: 'connection reset' },
      downloadingModelId: null,
      modelDownload: null,
      modelDownloadProgress: 0,
    });
  });

  it.each([
    ['arrives', null, 'medium', 1],
    ['fails', { code: 'internal_error', message: 'connection reset' }, 'large-v3-turbo-q5_0', 0],
  ] as const)(
    'a model chosen while another serves downloads first, the serving one stays ready, and it is switched to when it %s',
    async (_end, failure, configured, preparations) => {
      store.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'] });
      const answers = heldAnswers();
      const stop = listenModelEvents(store);
      const choosing = store.getState().startModelDownload('medium', 'settings');
      bridge.deliver('engine:model-progress', progress);
      await vi.waitFor(() => expect(bridge.count('engine_download_model')).toBe(1));
      expect(store.getState()).toMatchObject({ modelStatus: 'ready', downloadingModelId: 'medium', modelConsentRequired: false });
      expect(currentSettings().engine.modelId).toBe('large-v3-turbo-q5_0');
      answers.endDownload(failure);
      await vi.waitFor(() => expect(bridge.count('engine_prepare_model') + (failure ? 1 : 0)).toBe(1));
      answers.endPreparation(null);
      await choosing;
      stop();
      expect(currentSettings().engine.modelId).toBe(configured);
      expect(bridge.count('engine_prepare_model')).toBe(preparations);
      expect(store.getState().modelStatus).toBe('ready');
    },
  );
});

// The back end starts a dead engine again on its own and says how that went:
// a load from 0 to 100, or "engine:failed" once it gives up. The page follows
// what it is told and never asks for a preparation of its own in answer
// (that would give a dying engine a fresh start without end). Each step
// leaves the status shown after it.
type EngineStep =
  | 'restart' // the back end starts loading the model again
  | 'loaded' // ... and has loaded it
  | 'failed' // it gave up starting the engine again
  | 'prepare' // a preparation of the page's own starts (a setting changed)
  | 'prepare:ready'
  | 'tryAgain' // the user's "Try again"
  | 'choose'; // the user picks the configured model again (onboarding, Models)

describe('an engine the back end starts again', () => {
  const cases: [string, [EngineStep, string][], { failure: string | null; prepared: unknown[] }][] = [
    ['comes back', [['restart', 'loading'], ['loaded', 'ready']], { failure: null, prepared: [] }],
    [
      'comes back twice',
      [['restart', 'loading'], ['restart', 'loading'], ['loaded', 'ready'], ['restart', 'loading'], ['loaded', 'ready']],
      { failure: null, prepared: [] },
    ],
    ['is given up', [['restart', 'loading'], ['failed', 'none']], { failure: 'engine', prepared: [] }],
    ['is given up while it serves', [['failed', 'none']], { failure: 'engine', prepared: [] }],
    [
      'is given up while a preparation of the page runs, which answers for itself',
      [['prepare', 'ready'], ['failed', 'ready'], ['prepare:ready', 'ready']],
      { failure: null, prepared: [{ tryAgain: undefined }] },
    ],
    [
      'is given up, then the user tries again',
      [['restart', 'loading'], ['failed', 'none'], ['tryAgain', 'loading'], ['prepare:ready', 'ready']],
      { failure: null, prepared: [{ tryAgain: true }] },
    ],
    [
      'is given up, then the user picks the model again',
      [['failed', 'none'], ['choose', 'none'], ['prepare:ready', 'ready']],
      { failure: null, prepared: [{ tryAgain: true }] },
    ],
  ];

  it.each(cases)('%s', async (_name, steps, end) => {
    store.setState({ modelStatus: 'ready', downloadedModels: ['large-v3-turbo-q5_0'] });
    const answers = heldAnswers();
    const stop = listenModelEvents(store);
    let preparation: Promise<unknown> = Promise.resolve();
    for (const [step, shown] of steps) {
      if (step === 'restart') bridge.deliver('engine:model-progress', { phase: 'load', pct: 0 });
      if (step === 'loaded') bridge.deliver('engine:model-progress', { phase: 'load', pct: 100 });
      if (step === 'failed') bridge.deliver('engine:failed', { error: 'ended again after 3 restarts this run' });
      if (step === 'prepare') preparation = store.getState().prepareModel();
      if (step === 'tryAgain') preparation = store.getState().tryModelAgain('test');
      if (step === 'choose') preparation = store.getState().startModelDownload(undefined, 'test');
      if (step === 'prepare:ready') {
        answers.endPreparation(null);
        await preparation;
      }
      expect(store.getState().modelStatus, `after ${step}`).toBe(shown);
    }
    await preparation;
    stop();
    expect(store.getState().modelFailure).toBe(end.failure);
    expect(bridge.argsOf('engine_prepare_model').map((args) => ({ tryAgain: args.tryAgain }))).toEqual(end.prepared);
  });
});

describe('separate downloads', () => {
  it('logs a failed faster build, keeps the model ready and does not prepare', async () => {
    store.setState({ modelStatus: 'ready' });
    bridge.on('engine_download_model', () => Promise.reject({ code: 'internal_error', message: 'digest mismatch' }));
    await store.getState().downloadFasterBuild('large-v3-turbo-q5_0-cuda');
    expect(store.getState()).toMatchObject({ modelStatus: 'ready', downloadError: { error: 'digest mismatch' } });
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
  it('follows the download and load progress of a preparation', async () => {
    const loading = gate();
    bridge.on('engine_prepare_model', async () => {
      await loading.promise;
      return null;
    });
    const preparing = store.getState().prepareModel();
    store.getState().applyModelProgress({ phase: 'download', pct: 12.6 });
    expect(store.getState()).toMatchObject({ modelStatus: 'downloading', modelDownloadProgress: 13, modelDownload: null });
    store.getState().applyModelProgress({ phase: 'download', pct: 40, downloadedBytes: 400, totalBytes: 1000 });
    expect(store.getState()).toMatchObject({ modelDownloadProgress: 40, modelDownload: { pct: 40, totalBytes: 1000 } });
    store.getState().applyModelProgress({ phase: 'load', pct: 0 });
    expect(store.getState()).toMatchObject({ modelStatus: 'loading', modelDownload: null });
    loading.open();
    await preparing;
  });

  it("shows the CPU fallback once per load, in the main window's toasts", () => {
    const tellUser = vi.fn();
    store = createModelStore(tellUser);
    store.getState().applyEngineDevice({ kind: 'gpu', name: 'RTX', fallback: false });
    store.getState().applyEngineDevice({ kind: 'cpu', fallback: true });
    const fallback = 'The graphics card could not load the model. ORVEL is using the CPU; transcription will be slower.';
    expect(tellUser).toHaveBeenCalledTimes(1);
    expect(tellUser).toHaveBeenCalledWith(fallback, { durationMs: 9000 });
    expect(bridge.logLines()).toEqual(['engine device: GPU load failed, running on CPU']);
    expect(store.getState().engineDevice).toEqual({ kind: 'cpu', fallback: true });
    // the window's own model store tells it through the window's toasts
    useModelStore.getState().applyEngineDevice({ kind: 'cpu', fallback: true });
    expect(useAppStore.getState().toast?.text).toBe(fallback);
  });
});

// The device words and the recommendation come from one reading of the
// machine: at the first run, before any model was loaded, from the devices
// the engine lists; later from the device the model was loaded on. A machine
// gets the same words at both.
describe('the kind of device this computer runs the model on', () => {
  it.each([
    ['no graphics at all', [], { kind: 'cpu', fallback: false }, 'cpu'],
    ['built-in graphics', [{ index: 0, description: 'Iris Xe', kind: 'igpu' }], { kind: 'igpu', name: 'Iris Xe', fallback: false }, 'igpu'],
    [
      'a graphics card beside built-in graphics',
      [
        { index: 0, description: 'Iris Xe', kind: 'igpu' },
        { index: 1, description: 'RTX 4060', kind: 'gpu' },
      ],
      { kind: 'gpu', name: 'RTX 4060', fallback: false },
      'gpu',
    ],
  ] as const)('with %s is the same before and after the first load', async (_name, devices, loaded, kind) => {
    bridge.on('engine_list_devices', () => [...devices]);
    expect(deviceKindIn(store.getState())).toBe('unknown');
    await store.getState().listDevices();
    const firstRun = deviceKindIn(store.getState());
    store.getState().applyEngineDevice(loaded);
    const later = deviceKindIn(store.getState());
    expect([firstRun, later]).toEqual([kind, kind]);
    expect(recommendationReason('en', firstRun)).toBe(recommendationReason('en', later));
    expect(recommendedModel('en', firstRun)).toBe(recommendedModel('en', later));
  });

  it('is unknown while the devices could not be listed and no model was loaded', async () => {
    bridge.on('engine_list_devices', () => Promise.reject({ code: 'device_list_failed', message: 'kesto --list-devices failed' }));
    await store.getState().listDevices();
    expect(deviceKindIn(store.getState())).toBe('unknown');
  });
});

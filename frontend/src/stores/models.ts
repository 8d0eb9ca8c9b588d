import { create } from 'zustand';
import {
  errorCode,
  errorText,
  invoke,
  listen,
  uiLog,
  type ComputeDevice,
  type EngineDevice,
  type EngineFailed,
  type FasterBuild,
  type ModelProgress,
  type UnlistenFn,
} from '../bridge';
import { DownloadRateEstimator, type DownloadEstimate } from '../rules/downloadRate';
import { findModel, machineDeviceKind, modelChangeLines, pinnedWhenChosen, type DeviceKindOrUnknown } from '../rules/models';
import { useAppStore } from './app';
import { toastUnsavedSettings } from './saveFailureToast';
import { currentSettings, saveConfig } from './settings';

// Whether the configured model can serve a recording: only a preparation
// changes it. "downloading" is the configured model's own download while no
// model is usable; any other download leaves it alone.
export type ModelStatus = 'none' | 'downloading' | 'loading' | 'ready';

// What a failed preparation failed at: getting the file, loading it, or a
// file on disk that is not the whole model (removed, so a retry downloads it);
// or the engine that held the model ended and the back end gave up starting
// it again.
export type ModelFailure = 'download' | 'load' | 'damaged' | 'engine';

export interface ModelState {
  downloadedModels: string[];
  modelStatus: ModelStatus;
  // the model whose file is downloading now, for whichever reason; null when
  // no download runs
  downloadingModelId: string | null;
  modelDownloadProgress: number;
  modelDownload: DownloadEstimate | null;
  // the configured model's last failure
  modelError: string | null;
  modelFailure: ModelFailure | null;
  // the last download of another file that failed (a live model, a faster
  // build, a model chosen while another one serves)
  downloadError: { modelId: string; error: string } | null;
  modelConsentRequired: boolean;
  fasterBuild: FasterBuild | null;
  computeDevices: ComputeDevice[];
  // computeDevices holds the engine's answer (not only the empty start)
  devicesListed: boolean;
  engineDevice: EngineDevice | null;
  // a preparation runs (a model is made ready in the engine)
  preparing: boolean;

  // Lists the devices the engine can run on.
  listDevices: () => Promise<void>;
  // Prepares the configured model when it is downloaded, else asks for it.
  checkConfiguredModel: () => Promise<void>;
  // Prepares the configured model; true when it ended ready. `tryAgain` when
  // the user asked: an engine the back end gave up on is started again.
  prepareModel: (options?: { tryAgain?: boolean }) => Promise<boolean>;
  // The user's "Try again" on a model that is not ready: shows at once that
  // it is getting the model, then prepares it afresh.
  tryModelAgain: (via: string) => Promise<boolean>;
  startModelDownload: (modelId?: string, via?: string) => Promise<boolean>;
  downloadLiveModel: (modelId: string) => Promise<void>;
  downloadFasterBuild: (modelId: string) => Promise<void>;
  deleteModel: (modelId: string) => Promise<void>;
  refreshDownloadedModels: () => Promise<string[]>;
  applyModelProgress: (progress: ModelProgress) => void;
  applyEngineDevice: (device: EngineDevice) => void;
  applyEngineFailed: (failed: EngineFailed) => void;
}

// The kind of device this computer runs the model on, for every word and
// choice that depends on it: the loaded model's once there is one, before
// that the best device the engine listed.
export function deviceKindIn(state: Pick<ModelState, 'engineDevice' | 'computeDevices' | 'devicesListed'>): DeviceKindOrUnknown {
  return machineDeviceKind(state.engineDevice, state.devicesListed ? state.computeDevices : null);
}

// Writes the model-change lines of a settings change to the back end's log.
export function logModelChange(
  previous: Parameters<typeof modelChangeLines>[0],
  next: Parameters<typeof modelChangeLines>[1],
  via: string,
): void {
  for (const line of modelChangeLines(previous, next, via)) void uiLog(line);
}

export function createModelStore() {
  return create<ModelState>()((set, get) => {
    // The running preparation: a request meanwhile waits for it, and it goes
    // on with the model configured by then when that is another one.
    let preparation: Promise<boolean> | null = null;
    // The model a preparation is working on, and whether it reached the load.
    let working: { modelId: string; loading: boolean } | null = null;
    // The model of the running download that is not a preparation's.
    let separate: string | null = null;
    const estimator = new DownloadRateEstimator();

    function endDownloadFigures() {
      estimator.reset();
      set({ downloadingModelId: null, modelDownload: null, modelDownloadProgress: 0 });
    }

    // Downloads a model file without touching the configured model or its
    // readiness; its figures show while it runs, its failure in downloadError.
    async function separateDownload(modelId: string, onFailure: (error: unknown) => void): Promise<boolean> {
      separate = modelId;
      estimator.reset();
      set({ downloadError: null, downloadingModelId: modelId, modelDownload: null, modelDownloadProgress: 0 });
      try {
        await invoke('engine_download_model', { modelId });
        await get().refreshDownloadedModels();
        return true;
      } catch (error) {
        onFailure(error);
        set({ downloadError: { modelId, error: errorText(error) } });
        return false;
      } finally {
        separate = null;
        endDownloadFigures();
      }
    }

    function failureOf(error: unknown, loading: boolean): ModelFailure {
      if (errorCode(error) === 'model_damaged') return 'damaged';
      if (errorCode(error) === 'engine_not_started') return 'engine';
      return loading ? 'load' : 'download';
    }

    async function prepareOnce(modelId: string, device: string, tryAgain: boolean): Promise<boolean> {
      working = { modelId, loading: false };
      set({ modelError: null, modelFailure: null });
      const expectedBytes = findModel(modelId)?.bytes;
      try {
        await invoke('engine_prepare_model', {
          modelId,
          device,
          ...(expectedBytes ? { expectedBytes } : {}),
          ...(tryAgain ? { tryAgain } : {}),
        });
        set({ modelStatus: 'ready', modelConsentRequired: false });
        await get().refreshDownloadedModels();
        let fasterBuild: FasterBuild | null = null;
        try {
          fasterBuild = await invoke('engine_faster_build');
        } catch (error) {
          console.error('engine_faster_build failed', error);
        }
        set({ fasterBuild });
        return true;
      } catch (error) {
        // a file on this computer that fails before its load began failed to load, not to download
        const failure = failureOf(error, working.loading || get().downloadedModels.includes(modelId));
        void uiLog(`model: preparing ${modelId} FAILED (${failure}): ${errorText(error)}`);
        set({ modelStatus: 'none', modelError: errorText(error), modelFailure: failure });
        if (errorCode(error) === 'model_damaged') await get().refreshDownloadedModels();
        return false;
      } finally {
        working = null;
        if (separate === null) endDownloadFigures();
      }
    }

    return {
      preparing: false,
      downloadedModels: [],
      modelStatus: 'none',
      downloadingModelId: null,
      modelDownloadProgress: 0,
      modelDownload: null,
      modelError: null,
      modelFailure: null,
      downloadError: null,
      modelConsentRequired: false,
      fasterBuild: null,
      computeDevices: [],
      devicesListed: false,
      engineDevice: null,

      async listDevices() {
        try {
          set({ computeDevices: await invoke('engine_list_devices'), devicesListed: true });
        } catch (error) {
          console.error('listing the compute devices failed', error);
          set({ computeDevices: [], devicesListed: false });
        }
      },

      async checkConfiguredModel() {
        try {
          const installed = await invoke('engine_list_downloaded_models');
          set({ downloadedModels: installed });
          if (installed.includes(currentSettings().engine.modelId)) await get().prepareModel();
          else set({ modelStatus: 'none', modelConsentRequired: true });
        } catch (error) {
          set({ modelError: errorText(error) });
        }
      },

      prepareModel(options) {
        const tryAgain = options?.tryAgain === true;
        preparation ??= (async () => {
          set({ preparing: true });
          try {
            let ready: boolean;
            let target: { modelId: string; device: string };
            do {
              const { engine } = currentSettings();
              target = { modelId: engine.modelId, device: engine.computeDevice };
              ready = await prepareOnce(target.modelId, target.device, tryAgain);
            } while (
              currentSettings().engine.modelId !== target.modelId ||
              currentSettings().engine.computeDevice !== target.device
            );
            return ready;
          } finally {
            preparation = null;
            set({ preparing: false });
          }
        })();
        return preparation;
      },

      tryModelAgain(via) {
        if (get().preparing) return Promise.resolve(false);
        const { modelId } = currentSettings().engine;
        void uiLog(`model: trying ${modelId} again (${via})`);
        set({
          modelError: null,
          modelFailure: null,
          modelConsentRequired: false,
          modelStatus: get().downloadedModels.includes(modelId) ? 'loading' : 'downloading',
        });
        return get().prepareModel({ tryAgain: true });
      },

      async startModelDownload(modelId, via = 'model download consent') {
        const settings = currentSettings();
        const target = modelId ?? settings.engine.modelId;
        if (target !== settings.engine.modelId) {
          // While a model serves, a model not on this computer is downloaded
          // before it becomes the configured one: the serving model stays
          // usable, and a failed download leaves everything as it was.
          const missing = !get().downloadedModels.includes(target);
          if (missing && get().modelStatus === 'ready') {
            if (get().preparing || separate !== null) return false;
            if (!(await separateDownload(target, () => {}))) return false;
          }
          const latest = currentSettings();
          const kind = deviceKindIn(get());
          const engine = {
            ...latest.engine,
            modelId: target,
            modelPinned: pinnedWhenChosen(latest.engine.language, target, kind),
          };
          logModelChange(latest.engine, engine, via);
          toastUnsavedSettings(await saveConfig({ ...latest, engine }));
        }
        // the user's choice after the engine was given up starts it afresh
        const tryAgain = get().modelFailure === 'engine';
        set({ modelError: null, modelFailure: null, modelConsentRequired: false });
        return get().prepareModel(tryAgain ? { tryAgain } : undefined);
      },

      async downloadLiveModel(modelId) {
        if (get().preparing || separate !== null) return;
        await separateDownload(modelId, () => {});
      },

      async downloadFasterBuild(modelId) {
        if (get().preparing || separate !== null) return;
        void uiLog(`faster build: downloading ${modelId}`);
        const downloaded = await separateDownload(modelId, (error) => {
          void uiLog(`faster build: download FAILED: ${errorText(error)}`);
        });
        if (downloaded) await get().prepareModel();
      },

      async deleteModel(modelId) {
        set({ modelError: null });
        try {
          await invoke('engine_delete_model', { modelId });
        } catch (error) {
          set({ modelError: errorText(error) });
          throw error;
        } finally {
          await get().refreshDownloadedModels();
        }
      },

      async refreshDownloadedModels() {
        try {
          const installed = await invoke('engine_list_downloaded_models');
          set({ downloadedModels: installed });
          return installed;
        } catch (error) {
          console.error('listing the downloaded models failed', error);
          return [];
        }
      },

      applyModelProgress(progress) {
        if (progress.phase !== 'download') {
          if (!working) {
            // The back end loads the model again on its own when its engine
            // died: the model is not ready from that load's start to its end
            // (or to "engine:failed").
            const pct = progress.pct ?? 0;
            if (pct === 0 && get().modelStatus === 'ready') {
              void uiLog('model: the engine is loading the model again');
              set({ modelStatus: 'loading' });
            } else if (pct >= 100 && get().modelStatus === 'loading') {
              void uiLog('model: the engine has loaded the model again');
              set({ modelStatus: 'ready', modelError: null, modelFailure: null });
            }
            return;
          }
          working.loading = true;
          if (separate === null) endDownloadFigures();
          set({ modelStatus: 'loading' });
          return;
        }
        // A download's figures belong to the separate download while one
        // runs, else to the preparation fetching the configured model.
        const owner = separate ?? working?.modelId;
        if (owner === undefined) return;
        if (separate === null && get().modelStatus !== 'ready') set({ modelStatus: 'downloading' });
        if (progress.downloadedBytes !== undefined) {
          const estimate = estimator.sample(progress.downloadedBytes, progress.totalBytes ?? null, performance.now());
          set({
            downloadingModelId: owner,
            modelDownload: estimate,
            modelDownloadProgress: Math.round(estimate.pct ?? 0),
          });
        } else {
          set({ downloadingModelId: owner, modelDownloadProgress: Math.round(progress.pct ?? 0) });
        }
      },

      applyEngineDevice(device) {
        set({ engineDevice: device });
        if (device.fallback) {
          useAppStore
            .getState()
            .showToast('The graphics card could not load the model. ORVEL is using the CPU; transcription will be slower.', {
              durationMs: 9000,
            });
          void uiLog('engine device: GPU load failed, running on CPU');
        }
      },

      applyEngineFailed(failed) {
        // A preparation running now answers for itself: it starts the engine
        // it needs.
        if (working) return;
        void uiLog(`model: the engine stopped and is not started again: ${failed.error}`);
        set({ modelStatus: 'none', modelError: failed.error, modelFailure: 'engine' });
      },
    };
  });
}

export const useModelStore = createModelStore();

// Follows the engine's model progress and device reports.
export function listenModelEvents(store = useModelStore): UnlistenFn {
  const stops = [
    listen('engine:model-progress', (progress) => store.getState().applyModelProgress(progress)),
    listen('engine:device', (device) => store.getState().applyEngineDevice(device)),
    listen('engine:failed', (failed) => store.getState().applyEngineFailed(failed)),
  ];
  return () => stops.forEach((stop) => stop());
}

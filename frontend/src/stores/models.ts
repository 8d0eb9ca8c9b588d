import { create } from 'zustand';
import {
  errorCode,
  errorText,
  invoke,
  listen,
  uiLog,
  type ComputeDevice,
  type EngineDevice,
  type FasterBuild,
  type ModelProgress,
  type UnlistenFn,
} from '../bridge';
import { DownloadRateEstimator, type DownloadEstimate } from '../rules/downloadRate';
import { deviceKindOf, findModel, modelChangeLines, pinnedWhenChosen } from '../rules/models';
import { useAppStore } from './app';
import { toastUnsavedSettings } from './saveFailureToast';
import { currentSettings, saveConfig } from './settings';

// Whether the configured model can serve a recording: only a preparation
// changes it. "downloading" is the configured model's own download while no
// model is usable; any other download leaves it alone.
export type ModelStatus = 'none' | 'downloading' | 'loading' | 'ready';

// What a failed preparation failed at: getting the file, loading it, or a
// file on disk that is not the whole model (removed, so a retry downloads it).
export type ModelFailure = 'download' | 'load' | 'damaged';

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
  engineDevice: EngineDevice | null;
  // a preparation runs (a model is made ready in the engine)
  preparing: boolean;

  // Lists the devices the engine can run on.
  listDevices: () => Promise<void>;
  // Prepares the configured model when it is downloaded, else asks for it.
  checkConfiguredModel: () => Promise<void>;
  // Prepares the configured model; true when it ended ready.
  prepareModel: () => Promise<boolean>;
  startModelDownload: (modelId?: string, via?: string) => Promise<boolean>;
  downloadLiveModel: (modelId: string) => Promise<void>;
  downloadFasterBuild: (modelId: string) => Promise<void>;
  deleteModel: (modelId: string) => Promise<void>;
  refreshDownloadedModels: () => Promise<string[]>;
  applyModelProgress: (progress: ModelProgress) => void;
  applyEngineDevice: (device: EngineDevice) => void;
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
      return loading ? 'load' : 'download';
    }

    async function prepareOnce(modelId: string, device: string): Promise<boolean> {
      working = { modelId, loading: false };
      set({ modelError: null, modelFailure: null });
      const expectedBytes = findModel(modelId)?.bytes;
      try {
        await invoke('engine_prepare_model', expectedBytes ? { modelId, device, expectedBytes } : { modelId, device });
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
        set({ modelStatus: 'none', modelError: errorText(error), modelFailure: failureOf(error, working.loading) });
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
      engineDevice: null,

      async listDevices() {
        try {
          set({ computeDevices: await invoke('engine_list_devices') });
        } catch (error) {
          console.error('listing the compute devices failed', error);
          set({ computeDevices: [] });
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

      prepareModel() {
        preparation ??= (async () => {
          set({ preparing: true });
          try {
            let ready: boolean;
            let target: { modelId: string; device: string };
            do {
              const { engine } = currentSettings();
              target = { modelId: engine.modelId, device: engine.computeDevice };
              ready = await prepareOnce(target.modelId, target.device);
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
          const kind = deviceKindOf(get().engineDevice);
          const engine = {
            ...latest.engine,
            modelId: target,
            modelPinned: pinnedWhenChosen(latest.engine.language, target, kind),
          };
          logModelChange(latest.engine, engine, via);
          toastUnsavedSettings(await saveConfig({ ...latest, engine }));
        }
        set({ modelError: null, modelFailure: null, modelConsentRequired: false });
        return get().prepareModel();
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
            // died: the model is not ready until that load has ended.
            const restarting = progress.phase === 'load' && (progress.pct ?? 0) === 0;
            if (restarting && get().modelStatus === 'ready' && !get().preparing) {
              void uiLog('model: the engine is loading the model again');
              void get().prepareModel();
              set({ modelStatus: 'loading' });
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
    };
  });
}

export const useModelStore = createModelStore();

// Follows the engine's model progress and device reports.
export function listenModelEvents(store = useModelStore): UnlistenFn {
  const stops = [
    listen('engine:model-progress', (progress) => store.getState().applyModelProgress(progress)),
    listen('engine:device', (device) => store.getState().applyEngineDevice(device)),
  ];
  return () => stops.forEach((stop) => stop());
}

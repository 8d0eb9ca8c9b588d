import { create } from 'zustand';
import {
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
import { deviceKindOf, modelChangeLines, pinnedWhenChosen } from '../rules/models';
import { useAppStore } from './app';
import { currentSettings, saveConfig } from './settings';

export type ModelStatus = 'none' | 'downloading' | 'loading' | 'ready';

export interface ModelState {
  downloadedModels: string[];
  modelStatus: ModelStatus;
  modelDownloadProgress: number;
  modelDownload: DownloadEstimate | null;
  modelError: string | null;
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
    const estimator = new DownloadRateEstimator();

    // Runs a download of a model file that is not the configured one; the end
    // puts back the readiness the configured model had before.
    async function separateDownload(modelId: string, onFailure: (error: unknown) => void): Promise<boolean> {
      const before = get().modelStatus;
      set({ modelError: null });
      try {
        await invoke('engine_download_model', { modelId });
        return true;
      } catch (error) {
        onFailure(error);
        set({ modelError: errorText(error) });
        return false;
      } finally {
        estimator.reset();
        set({ modelDownload: null, modelDownloadProgress: 0 });
        if (!get().preparing) set({ modelStatus: before });
      }
    }

    async function prepareOnce(modelId: string, device: string): Promise<boolean> {
      set({ modelError: null });
      try {
        await invoke('engine_prepare_model', { modelId, device });
        set({ modelStatus: 'ready', modelDownload: null, modelConsentRequired: false });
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
        set({ modelStatus: 'none', modelDownload: null, modelError: errorText(error) });
        return false;
      } finally {
        estimator.reset();
      }
    }

    return {
      preparing: false,
      downloadedModels: [],
      modelStatus: 'none',
      modelDownloadProgress: 0,
      modelDownload: null,
      modelError: null,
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
          const kind = deviceKindOf(get().engineDevice);
          const engine = {
            ...settings.engine,
            modelId: target,
            modelPinned: pinnedWhenChosen(settings.engine.language, target, kind),
          };
          logModelChange(settings.engine, engine, via);
          await saveConfig({ ...settings, engine });
        }
        estimator.reset();
        set({ modelDownload: null, modelError: null, modelConsentRequired: false });
        return get().prepareModel();
      },

      async downloadLiveModel(modelId) {
        if (get().preparing) return;
        if (await separateDownload(modelId, () => {})) await get().refreshDownloadedModels();
      },

      async downloadFasterBuild(modelId) {
        if (get().preparing) return;
        void uiLog(`faster build: downloading ${modelId}`);
        const downloaded = await separateDownload(modelId, (error) => {
          void uiLog(`faster build: download FAILED: ${errorText(error)}`);
        });
        if (!downloaded) return;
        await get().refreshDownloadedModels();
        await get().prepareModel();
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
          estimator.reset();
          set({ modelStatus: 'loading', modelDownload: null });
          return;
        }
        if (progress.downloadedBytes !== undefined) {
          const estimate = estimator.sample(progress.downloadedBytes, progress.totalBytes ?? null, performance.now());
          set({
            modelStatus: 'downloading',
            modelDownload: estimate,
            modelDownloadProgress: Math.round(estimate.pct ?? 0),
          });
        } else {
          set({ modelStatus: 'downloading', modelDownloadProgress: Math.round(progress.pct ?? 0) });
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

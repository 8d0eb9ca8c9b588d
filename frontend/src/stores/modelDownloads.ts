import { errorText, invoke, uiLog } from '../bridge';
import { pinnedWhenChosen } from '../rules/models';
import { deviceKindIn, logModelChange } from './modelDevice';
import type { ModelState, ModelStore } from './modelTypes';
import { currentSettings, saveConfig, tellUnsavedSettings } from './settings';

// Downloads of model files: the configured model's consent, a model chosen
// while another serves, a live model and a faster build.

export function endDownloadFigures({ set, work }: ModelStore): void {
  work.estimator.reset();
  set({ downloadingModelId: null, modelDownload: null, modelDownloadProgress: 0 });
}

// Downloads a model file without touching the configured model or its
// readiness; its figures show while it runs, its failure in downloadError.
async function separateDownload(s: ModelStore, modelId: string, onFailure: (error: unknown) => void): Promise<boolean> {
  const { set, get, work } = s;
  work.separate = modelId;
  work.estimator.reset();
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
    work.separate = null;
    endDownloadFigures(s);
  }
}

// A separate download waits while a preparation or another download runs.
const busy = ({ get, work }: ModelStore) => get().preparing || work.separate !== null;

export function downloadActions(s: ModelStore): Pick<ModelState, 'startModelDownload' | 'downloadLiveModel' | 'downloadFasterBuild'> {
  const { set, get } = s;
  return {
    async startModelDownload(modelId, via = 'model download consent') {
      const settings = currentSettings();
      const target = modelId ?? settings.engine.modelId;
      if (target !== settings.engine.modelId) {
        // While a model serves, a model not on this computer is downloaded
        // before it becomes the configured one: the serving model stays
        // usable, and a failed download leaves everything as it was.
        const missing = !get().downloadedModels.includes(target);
        if (missing && get().modelStatus === 'ready') {
          if (busy(s)) return false;
          if (!(await separateDownload(s, target, () => {}))) return false;
        }
        const latest = currentSettings();
        const kind = deviceKindIn(get());
        const engine = {
          ...latest.engine,
          modelId: target,
          modelPinned: pinnedWhenChosen(latest.engine.language, target, kind),
        };
        logModelChange(latest.engine, engine, via);
        tellUnsavedSettings(await saveConfig({ ...latest, engine }), get().tellUser);
      }
      // the user's choice after the engine was given up starts it afresh
      const tryAgain = get().modelFailure === 'engine';
      set({ modelError: null, modelFailure: null, modelConsentRequired: false });
      return get().prepareModel(tryAgain ? { tryAgain } : undefined);
    },

    async downloadLiveModel(modelId) {
      if (busy(s)) return;
      await separateDownload(s, modelId, () => {});
    },

    async downloadFasterBuild(modelId) {
      if (busy(s)) return;
      void uiLog(`faster build: downloading ${modelId}`);
      const downloaded = await separateDownload(s, modelId, (error) => {
        void uiLog(`faster build: download FAILED: ${errorText(error)}`);
      });
      if (downloaded) await get().prepareModel();
    },
  };
}

import { errorCode, errorText, invoke, uiLog, type FasterBuild } from '../bridge';
import { findModel } from '../rules/models';
import { endDownloadFigures } from './modelDownloads';
import type { ModelFailure, ModelState, ModelStore } from './modelTypes';
import { currentSettings } from './settings';

// Making the configured model ready in the engine: at start, on request, and
// on the user's "Try again"; a failure says what it failed at.

function failureOf(error: unknown, loading: boolean): ModelFailure {
  if (errorCode(error) === 'model_damaged') return 'damaged';
  if (errorCode(error) === 'engine_not_started') return 'engine';
  return loading ? 'load' : 'download';
}

async function prepareOnce(s: ModelStore, modelId: string, device: string, tryAgain: boolean): Promise<boolean> {
  const { set, get, work } = s;
  const working = { modelId, loading: false };
  work.working = working;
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
    work.working = null;
    if (work.separate === null) endDownloadFigures(s);
  }
}

export function preparationActions(s: ModelStore): Pick<ModelState, 'checkConfiguredModel' | 'prepareModel' | 'tryModelAgain'> {
  const { set, get, work } = s;
  return {
    async checkConfiguredModel() {
      let installed: string[];
      try {
        installed = await invoke('engine_list_downloaded_models');
      } catch (error) {
        // told as a model that is not ready, with its "Try again"
        void uiLog(`model: listing the downloaded models FAILED: ${errorText(error)}`);
        set({ modelStatus: 'none', modelError: errorText(error), modelFailure: 'load' });
        return;
      }
      set({ downloadedModels: installed });
      if (!installed.includes(currentSettings().engine.modelId)) {
        set({ modelStatus: 'none', modelConsentRequired: true });
        return;
      }
      // on this computer: nothing to ask, it loads (a model serving now
      // serves until the new one replaces it)
      set({ modelConsentRequired: false, ...(get().modelStatus === 'none' ? { modelStatus: 'loading' } : {}) });
      await get().prepareModel();
    },

    prepareModel(options) {
      const tryAgain = options?.tryAgain === true;
      work.preparation ??= (async () => {
        set({ preparing: true });
        try {
          let ready: boolean;
          let target: { modelId: string; device: string };
          do {
            const { engine } = currentSettings();
            target = { modelId: engine.modelId, device: engine.computeDevice };
            ready = await prepareOnce(s, target.modelId, target.device, tryAgain);
          } while (
            currentSettings().engine.modelId !== target.modelId ||
            currentSettings().engine.computeDevice !== target.device
          );
          return ready;
        } finally {
          work.preparation = null;
          set({ preparing: false });
        }
      })();
      return work.preparation;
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
  };
}

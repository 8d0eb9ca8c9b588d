import { errorText, invoke } from '../bridge';
import type { ModelState, ModelStore } from './modelTypes';

// The model files on this computer: their list, and the removal of one.
export function listingActions({ set, get }: ModelStore): Pick<ModelState, 'refreshDownloadedModels' | 'deleteModel'> {
  return {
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
  };
}

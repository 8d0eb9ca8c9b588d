import { uiLog } from '../bridge';
import { endDownloadFigures } from './modelDownloads';
import type { ModelState, ModelStore } from './modelTypes';

// What the engine reports about the model: a download's and a load's
// progress, routed to the work it belongs to, and the engine given up.
export function engineReportActions(s: ModelStore): Pick<ModelState, 'applyModelProgress' | 'applyEngineFailed'> {
  const { set, get, work } = s;
  return {
    applyModelProgress(progress) {
      if (progress.phase !== 'download') {
        if (!work.working) {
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
        work.working.loading = true;
        if (work.separate === null) endDownloadFigures(s);
        set({ modelStatus: 'loading' });
        return;
      }
      // A download's figures belong to the separate download while one
      // runs, else to the preparation fetching the configured model.
      const owner = work.separate ?? work.working?.modelId;
      if (owner === undefined) return;
      if (work.separate === null && get().modelStatus !== 'ready') set({ modelStatus: 'downloading' });
      if (progress.downloadedBytes !== undefined) {
        const estimate = work.estimator.sample(progress.downloadedBytes, progress.totalBytes ?? null, performance.now());
        set({
          downloadingModelId: owner,
          modelDownload: estimate,
          modelDownloadProgress: Math.round(estimate.pct ?? 0),
        });
      } else {
        set({ downloadingModelId: owner, modelDownloadProgress: Math.round(progress.pct ?? 0) });
      }
    },

    applyEngineFailed(failed) {
      // A preparation running now answers for itself: it starts the engine
      // it needs.
      if (work.working) return;
      void uiLog(`model: the engine stopped and is not started again: ${failed.error}`);
      set({ modelStatus: 'none', modelError: failed.error, modelFailure: 'engine' });
    },
  };
}

import { create } from 'zustand';
import { listen, uiLog, type UnlistenFn } from '../bridge';
import { DownloadRateEstimator } from '../rules/downloadRate';
import { deviceActions } from './modelDevice';
import { downloadActions } from './modelDownloads';
import { engineReportActions } from './modelEngineReports';
import { listingActions } from './modelListing';
import { preparationActions } from './modelPreparation';
import type { ModelState, ModelStore, ModelWork, TellUser } from './modelTypes';

// The model store, by job: its state and the work it shares (modelTypes),
// the files on this computer (modelListing), the preparation of the
// configured model (modelPreparation), downloads (modelDownloads), the
// device (modelDevice) and the engine's reports (modelEngineReports).
export type { ModelFailure, ModelState, ModelStatus, TellUser } from './modelTypes';
export { deviceKindIn, logModelChange } from './modelDevice';

// Until a window gives its messages a place, they go to the log.
const logMessage: TellUser = (text) => void uiLog(`model message not shown: ${text}`);

export function createModelStore(tellUser: TellUser = logMessage) {
  return create<ModelState>()((set, get) => {
    const work: ModelWork = { preparation: null, working: null, separate: null, estimator: new DownloadRateEstimator() };
    const s: ModelStore = { set, get, work };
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
      tellUser,

      ...deviceActions(s),
      ...listingActions(s),
      ...preparationActions(s),
      ...downloadActions(s),
      ...engineReportActions(s),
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

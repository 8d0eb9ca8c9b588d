import type { StoreApi } from 'zustand';
import type { ComputeDevice, EngineDevice, EngineFailed, FasterBuild, ModelProgress } from '../bridge';
import type { DownloadEstimate, DownloadRateEstimator } from '../rules/downloadRate';
import type { ToastOptions } from './appTypes';

// Shows the user a message of the model store (the main window's toasts).
export type TellUser = (text: string, options?: ToastOptions) => void;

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
  // how the store's messages reach the user: the main window's store gives
  // its toasts when it is made
  tellUser: TellUser;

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

// What runs in the engine for this store now. The store's jobs share it, and
// the engine's reports are routed by it (whose download a progress belongs
// to, whether a load is a preparation's or the back end's own).
export interface ModelWork {
  // The running preparation: a request meanwhile waits for it, and it goes
  // on with the model configured by then when that is another one.
  preparation: Promise<boolean> | null;
  // The model a preparation is working on, and whether it reached the load.
  working: { modelId: string; loading: boolean } | null;
  // The model of the running download that is not a preparation's.
  separate: string | null;
  // the figures of the running download
  estimator: DownloadRateEstimator;
}

// The store as its jobs reach it.
export interface ModelStore {
  set: StoreApi<ModelState>['setState'];
  get: StoreApi<ModelState>['getState'];
  work: ModelWork;
}

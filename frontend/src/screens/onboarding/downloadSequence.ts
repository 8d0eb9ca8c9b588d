import { extraDownloads, type DeviceKindOrUnknown } from '../../rules/models';
import type { DownloadStep } from './onboardingRules';

export interface DownloadSequenceRequest {
  modelId: string;
  language: string;
  reason: string;
  deviceKind: DeviceKindOrUnknown;
  installed: readonly string[];
}

export interface DownloadSequenceActions {
  // Makes the model the configured one, downloads it when missing and loads
  // it; true when it is ready.
  startModelDownload: (modelId: string, reason: string) => Promise<boolean>;
  // A plain download.
  downloadLiveModel: (modelId: string) => Promise<unknown>;
  setStep: (step: DownloadStep | null) => void;
}

// Downloads a model and, when it is the recommended one, the model for
// English and other languages after it. A main model that did not become
// ready ends the sequence, so its error stays shown with the retry. The step
// is cleared at the end, also after a failure. True when the model asked for
// became ready (a companion that failed leaves it true: the model serves).
export async function runDownloadSequence(
  request: DownloadSequenceRequest,
  actions: DownloadSequenceActions,
): Promise<boolean> {
  const companions = extraDownloads(request.modelId, request.language, request.deviceKind, request.installed);
  const total = 1 + companions.length;
  try {
    actions.setStep({ index: 1, total });
    if (!(await actions.startModelDownload(request.modelId, request.reason))) return false;
    for (const [at, companion] of companions.entries()) {
      actions.setStep({ index: at + 2, total });
      await actions.downloadLiveModel(companion);
    }
    return true;
  } finally {
    actions.setStep(null);
  }
}

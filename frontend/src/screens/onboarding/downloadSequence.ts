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
  // Makes the model the configured one, downloads it when missing and loads it.
  startModelDownload: (modelId: string, reason: string) => Promise<unknown>;
  // A plain download.
  downloadLiveModel: (modelId: string) => Promise<unknown>;
  setStep: (step: DownloadStep | null) => void;
}

// Downloads a model and, when it is the recommended one, the model for
// English and other languages after it. The step is cleared at the end,
// also after a failure (which the controller shows as its model error).
export async function runDownloadSequence(
  request: DownloadSequenceRequest,
  actions: DownloadSequenceActions,
): Promise<void> {
  const companions = extraDownloads(request.modelId, request.language, request.deviceKind, request.installed);
  const total = 1 + companions.length;
  try {
    actions.setStep({ index: 1, total });
    await actions.startModelDownload(request.modelId, request.reason);
    for (const [at, companion] of companions.entries()) {
      actions.setStep({ index: at + 2, total });
      await actions.downloadLiveModel(companion);
    }
  } finally {
    actions.setStep(null);
  }
}

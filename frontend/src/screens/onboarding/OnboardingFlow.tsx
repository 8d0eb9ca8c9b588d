import type { AppSettings } from '../../rules/settings';
import type { DeviceKindOrUnknown } from '../../rules/models';
import type { ModelDownloadView } from './ProgressStep';
import { LanguageStep } from './LanguageStep';
import { ModelStep } from './ModelStep';
import { ProgressStep } from './ProgressStep';
import { ReadyStep } from './ReadyStep';
import type { ModelFailure, ModelStatus } from '../../stores/models';
import type { SaveOutcome } from '../../stores/settings';
import { onboardingScreen, type DownloadStep } from './onboardingRules';
import styles from './Onboarding.module.css';

export interface OnboardingFlowProps {
  fresh: boolean;
  config: AppSettings;
  configLoaded: boolean;
  osLanguage: string;
  modelStatus: ModelStatus;
  // a download runs, of the configured model or another one
  downloading: boolean;
  modelDownloadProgress: number;
  modelDownload: ModelDownloadView | null;
  modelError: string | null;
  modelFailure: ModelFailure | null;
  modelConsentRequired: boolean;
  downloadedModels: readonly string[];
  // the model whose last download of its own failed (one chosen while
  // another model serves), if any
  failedDownload: string | null;
  deviceKind: DeviceKindOrUnknown;
  downloadStep: DownloadStep | null;
  updateConfig: (settings: AppSettings, via: string) => Promise<SaveOutcome | void> | void;
  // Runs the download sequence of a model (and its companion); true when
  // the model became ready.
  downloadModel: (modelId: string, language: string, reason: string) => Promise<boolean>;
  onFinish: () => void;
}

// First use, and whatever the app cannot work without: the language, a
// model and its download, then "You're ready".
export function OnboardingFlow(props: OnboardingFlowProps) {
  const screen = onboardingScreen({
    configLoaded: props.configLoaded,
    languageConfirmed: props.config.engine.languageConfirmed,
    modelStatus: props.modelStatus,
    modelConsentRequired: props.modelConsentRequired,
    modelError: props.modelError,
    downloadStep: props.downloadStep,
    configuredOnDisk: props.downloadedModels.includes(props.config.engine.modelId),
  });
  return (
    <main className={styles.page}>
      <div className={styles.column}>
        {screen === 'language' && (
          <LanguageStep
            fresh={props.fresh}
            config={props.config}
            osLanguage={props.osLanguage}
            deviceKind={props.deviceKind}
            downloadedModels={props.downloadedModels}
            failedDownload={props.failedDownload}
            updateConfig={props.updateConfig}
            downloadModel={props.downloadModel}
          />
        )}
        {screen === 'model' && (
          <ModelStep
            config={props.config}
            deviceKind={props.deviceKind}
            downloadedModels={props.downloadedModels}
            failure={props.modelError === null ? null : (props.modelFailure ?? 'download')}
            downloadModel={props.downloadModel}
          />
        )}
        {screen === 'progress' && (
          <ProgressStep
            modelStatus={props.modelStatus}
            downloading={props.downloading}
            percent={props.modelDownloadProgress}
            download={props.modelDownload}
            step={props.downloadStep}
          />
        )}
        {screen === 'ready' && <ReadyStep dictationHotkey={props.config.capture.dictationHotkey} onFinish={props.onFinish} />}
      </div>
    </main>
  );
}

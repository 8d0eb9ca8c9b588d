import type { AppSettings } from '../../rules/settings';
import type { DeviceKindOrUnknown } from '../../rules/models';
import type { ModelDownloadView } from './ProgressStep';
import { LanguageStep } from './LanguageStep';
import { ModelStep } from './ModelStep';
import { ProgressStep } from './ProgressStep';
import { ReadyStep } from './ReadyStep';
import type { ModelStatus } from '../../stores/models';
import { onboardingScreen, type DownloadStep } from './onboardingRules';
import styles from './Onboarding.module.css';

export interface OnboardingFlowProps {
  fresh: boolean;
  config: AppSettings;
  configLoaded: boolean;
  osLanguage: string;
  modelStatus: ModelStatus;
  modelDownloadProgress: number;
  modelDownload: ModelDownloadView | null;
  modelError: string | null;
  modelConsentRequired: boolean;
  downloadedModels: readonly string[];
  deviceKind: DeviceKindOrUnknown;
  downloadStep: DownloadStep | null;
  updateConfig: (settings: AppSettings, via: string) => Promise<unknown> | void;
  // Runs the download sequence of a model (and its companion).
  downloadModel: (modelId: string, language: string, reason: string) => Promise<void>;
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
            updateConfig={props.updateConfig}
            downloadModel={props.downloadModel}
          />
        )}
        {screen === 'model' && (
          <ModelStep
            config={props.config}
            deviceKind={props.deviceKind}
            downloadedModels={props.downloadedModels}
            failed={props.modelError !== null}
            downloadModel={props.downloadModel}
          />
        )}
        {screen === 'progress' && (
          <ProgressStep
            modelStatus={props.modelStatus}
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

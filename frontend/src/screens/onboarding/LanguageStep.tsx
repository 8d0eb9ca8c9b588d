import { useState } from 'react';
import { Button, Card, Select } from '../../kit';
import { extraDownloads, findModel, modelName, recommendationReason, recommendedModel, type DeviceKindOrUnknown } from '../../rules/models';
import { sizeText } from '../../rules/downloadText';
import type { AppSettings } from '../../rules/settings';
import { toastUnsavedSettings } from '../../stores/saveFailureToast';
import { currentSettings, type SaveOutcome } from '../../stores/settings';
import { initialLanguage, languageOptions } from './onboardingRules';
import styles from './Onboarding.module.css';

export interface LanguageStepProps {
  fresh: boolean;
  config: AppSettings;
  osLanguage: string;
  deviceKind: DeviceKindOrUnknown;
  downloadedModels: readonly string[];
  // the model whose last download failed, if any
  failedDownload: string | null;
  updateConfig: (settings: AppSettings, via: string) => Promise<SaveOutcome | void> | void;
  // true when the model became ready
  downloadModel: (modelId: string, language: string, reason: string) => Promise<boolean>;
}

// The bytes Continue downloads for a recommendation: nothing when the model
// is on this computer (it becomes the model at once), else the model and,
// when needed, the model for English and other languages.
function recommendationBytes(language: string, kind: DeviceKindOrUnknown, installed: readonly string[]): number {
  const recommended = recommendedModel(language, kind);
  if (installed.includes(recommended)) return 0;
  const ids = [recommended, ...extraDownloads(recommended, language, kind, installed)];
  return ids.reduce((sum, id) => sum + (findModel(id)?.bytes ?? 0), 0);
}

// "What language do you speak?": the language decides the recommended model.
export function LanguageStep(props: LanguageStepProps) {
  const { config, fresh, deviceKind, downloadedModels } = props;
  const [language, setLanguage] = useState(() =>
    initialLanguage(fresh, props.osLanguage, config.engine.language),
  );
  const [keep, setKeep] = useState(false);

  const recommended = recommendedModel(language, deviceKind);
  const current = config.engine.modelId;
  const offerKeep = !fresh && current !== recommended;
  const shownModel = offerKeep && keep ? current : recommended;
  const bytes = recommendationBytes(language, deviceKind, downloadedModels);
  const size = sizeText(bytes);

  const onContinue = async () => {
    const engine = { ...config.engine, language, languageConfirmed: true };
    let download: string | null = null;
    if (offerKeep && keep) {
      engine.modelPinned = true;
    } else if (fresh || downloadedModels.includes(recommended)) {
      engine.modelId = recommended;
      engine.modelPinned = false;
    } else {
      engine.modelPinned = false;
      download = recommended;
    }
    const via = offerKeep && keep ? 'language step (kept model)' : `recommendation:${language}/${deviceKind}`;
    const outcome = await props.updateConfig({ ...config, engine }, via);
    if (outcome) toastUnsavedSettings(outcome);
    if (download === null) return;
    if (await props.downloadModel(download, language, `language step:${language}`)) return;
    // The step is done once its model is here: when the download failed
    // (the model asked for never became the configured one) the question
    // comes back, with the failure, now and at the next start.
    const latest = currentSettings();
    if (latest.engine.modelId === download) return;
    await props.updateConfig(
      { ...latest, engine: { ...latest.engine, languageConfirmed: false } },
      `language step: download of ${download} failed`,
    );
  };
  const failed = !(offerKeep && keep) && props.failedDownload === recommended && bytes > 0;

  return (
    <section className={styles.step} aria-label="Language">
      <h1 className={styles.heading}>{fresh ? 'What language do you speak?' : 'One question before you carry on'}</h1>
      <p className={styles.text}>
        {fresh
          ? 'ORVEL picks the right model for it. You can change this any time in Settings.'
          : 'ORVEL now picks a model to match the language you dictate in. Is this the right one?'}
      </p>
      <label className={styles.field}>
        <span className={styles.fieldLabel}>Language</span>
        <Select
          aria-label="Language"
          value={language}
          options={languageOptions()}
          onChange={(value) => {
            setLanguage(value);
            setKeep(false);
          }}
        />
      </label>
      <Card className={styles.box}>
        <div className={styles.boxInner}>
          <span className={styles.boxHead}>ORVEL will use</span>
          <span className={styles.modelName}>{modelName(shownModel, language)}</span>
          <span className={styles.modelId}>{shownModel}</span>
          <span className={styles.reason}>{recommendationReason(language, deviceKind)}</span>
        </div>
      </Card>
      {offerKeep ? (
        <div role="radiogroup" aria-label="Model" className={styles.radios}>
          <label className={styles.radio}>
            <input type="radio" name="model-choice" checked={!keep} onChange={() => setKeep(false)} />
            <span>
              {bytes > 0
                ? `Switch to ${modelName(recommended, language)} (${size} to download)`
                : `Switch to ${modelName(recommended, language)}, already on this computer`}
            </span>
          </label>
          <label className={styles.radio}>
            <input type="radio" name="model-choice" checked={keep} onChange={() => setKeep(true)} />
            <span>
              Keep {modelName(current, language)}, already on this computer. You can switch on the Models page
              whenever you like.
            </span>
          </label>
        </div>
      ) : (
        <p className={styles.small}>{bytes > 0 ? `${size} to download, once.` : 'Already on this computer: nothing to download.'}</p>
      )}
      {failed && (
        <p className={styles.failure} role="alert">
          We couldn't finish the download. Check your connection and try again.
        </p>
      )}
      <Button variant="primary" className={styles.action} onClick={() => void onContinue()}>
        Continue
      </Button>
    </section>
  );
}

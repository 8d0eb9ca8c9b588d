import { useState } from 'react';
import { Button, Card, Select } from '../../kit';
import { findModel, modelTexts, recommendationReason, recommendedModel, companionBuild, type DeviceKindOrUnknown } from '../../rules/models';
import { sizeText } from '../../rules/downloadText';
import type { AppSettings } from '../../rules/settings';
import { toastUnsavedSettings } from '../../stores/saveFailureToast';
import type { SaveOutcome } from '../../stores/settings';
import { initialLanguage, languageOptions } from './onboardingRules';
import styles from './Onboarding.module.css';

export interface LanguageStepProps {
  fresh: boolean;
  config: AppSettings;
  osLanguage: string;
  deviceKind: DeviceKindOrUnknown;
  downloadedModels: readonly string[];
  updateConfig: (settings: AppSettings, via: string) => Promise<SaveOutcome | void> | void;
  downloadModel: (modelId: string, language: string, reason: string) => Promise<void>;
}

function modelLabel(modelId: string, language: string): string {
  const model = findModel(modelId);
  return model ? modelTexts(model, language).name : modelId;
}

// The bytes to download for a recommendation: the model and, when needed,
// the model for English and other languages.
function recommendationBytes(language: string, kind: DeviceKindOrUnknown, installed: readonly string[]): number {
  const ids = [recommendedModel(language, kind), companionBuild(language, kind)].filter(
    (id): id is string => id !== null && !installed.includes(id),
  );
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
    if (download) await props.downloadModel(download, language, `language step:${language}`);
  };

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
          <span className={styles.modelName}>{modelLabel(shownModel, language)}</span>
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
                ? `Switch to ${modelLabel(recommended, language)} (${size} to download)`
                : `Switch to ${modelLabel(recommended, language)}, already on this computer`}
            </span>
          </label>
          <label className={styles.radio}>
            <input type="radio" name="model-choice" checked={keep} onChange={() => setKeep(true)} />
            <span>
              Keep {modelLabel(current, language)}, already on this computer. You can switch on the Models page
              whenever you like.
            </span>
          </label>
        </div>
      ) : (
        <p className={styles.small}>{bytes > 0 ? `${size} to download, once.` : 'Already on this computer: nothing to download.'}</p>
      )}
      <Button variant="primary" className={styles.action} onClick={() => void onContinue()}>
        Continue
      </Button>
    </section>
  );
}

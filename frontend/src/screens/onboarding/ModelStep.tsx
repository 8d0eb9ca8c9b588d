import { useEffect, useRef, useState } from 'react';
import { Button, Icon, Wordmark } from '../../kit';
import { classNames } from '../../kit/classNames';
import { sizeText } from '../../rules/downloadText';
import {
  companionBuild,
  extraDownloads,
  featuredModels,
  findModel,
  modelTexts,
  recommendedModel,
  type DeviceKindOrUnknown,
} from '../../rules/models';
import type { AppSettings } from '../../rules/settings';
import type { ModelFailure } from '../../stores/models';
import { problemText } from '../../rules/modelProblem';
import { modelOffer } from './onboardingRules';
import styles from './Onboarding.module.css';

export interface ModelStepProps {
  config: AppSettings;
  deviceKind: DeviceKindOrUnknown;
  downloadedModels: readonly string[];
  // what the last try failed at, or null
  failure: ModelFailure | null;
  downloadModel: (modelId: string, language: string, reason: string) => Promise<boolean>;
}

function bytesOf(id: string): number {
  return findModel(id)?.bytes ?? 0;
}

// "Welcome to ORVEL": pick a model and download it.
const FAILURE_TEXTS: Record<ModelFailure, string> = {
  download: "We couldn't finish the download. Check your connection and try again.",
  load: "The model downloaded, but ORVEL couldn't load it. Try again, or pick a smaller model.",
  damaged: 'The model file on this computer was damaged. Download it again to carry on.',
  engine: problemText('engine', ''),
};

export function ModelStep({ config, deviceKind, downloadedModels, failure: lastFailure, downloadModel }: ModelStepProps) {
  const language = config.engine.language;
  const rows = featuredModels(language, deviceKind);
  const recommended = recommendedModel(language, deviceKind);
  const companion = companionBuild(language, deviceKind);
  const [chosen, setChosen] = useState(() => (rows.includes(config.engine.modelId) ? config.engine.modelId : rows[0]));
  // the failure is the configured model's: another model picked since is
  // offered as it is
  const failure = chosen === config.engine.modelId ? lastFailure : null;
  const failed = lastFailure !== null;
  const retry = useRef<HTMLDivElement | null>(null);

  // After a failure the step comes back at the top of the page; the failure
  // line and "Retry download" sit at its bottom: bring them into view and
  // put the focus on the button.
  useEffect(() => {
    const area = retry.current;
    if (!failed || !area) return;
    area.scrollIntoView?.({ block: 'nearest' });
    area.querySelector('button')?.focus();
  }, [failed]);

  const extras = extraDownloads(chosen, language, deviceKind, downloadedModels);
  const chosenModel = findModel(chosen);
  const chosenLabel = chosenModel ? modelTexts(chosenModel, language).name : chosen;
  const offer = modelOffer({ chosen, chosenLabel, extras, installed: downloadedModels, failure, bytesOf });

  const tag = (id: string): string | null => {
    if (id === recommended) return 'Recommended';
    if (id === companion) return 'For English and other languages';
    if (id !== 'tiny') return 'Slow connection';
    return null;
  };

  return (
    <section className={styles.step} aria-label="Model">
      <Wordmark />
      <h1 className={styles.heading}>Welcome to ORVEL</h1>
      <p className={styles.text}>
        Let&apos;s get you set up. It takes about a minute.
        <br />
        Pick a model. Not sure? The first one is a great place to start.
      </p>
      <div role="radiogroup" aria-label="Models" className={styles.models}>
        {rows.map((id) => {
          const model = findModel(id);
          const texts = model ? modelTexts(model, language) : { name: id, audience: '', desc: '' };
          const rowTag = tag(id);
          return (
            <button
              key={id}
              type="button"
              role="radio"
              aria-checked={id === chosen}
              className={classNames(styles.modelRow, id === chosen && styles.modelChosen)}
              onClick={() => setChosen(id)}
            >
              <span className={styles.modelMain}>
                <span className={styles.modelName}>
                  {texts.name}
                  {rowTag && <span className={styles.tag}>{rowTag}</span>}
                </span>
                <span className={styles.audience}>{texts.audience}</span>
                <span className={styles.desc}>
                  {texts.desc} <span className={styles.modelId}>{id}</span>
                </span>
              </span>
              <span className={styles.size}>{downloadedModels.includes(id) ? 'Downloaded' : sizeText(bytesOf(id))}</span>
            </button>
          );
        })}
      </div>
      <ul className={styles.checks}>
        <li>
          <Icon name="check" size={14} />
          {offer.line}
        </li>
        {offer.downloads && (
          <li>
            <Icon name="check" size={14} />
            If the connection drops, the download resumes where it stopped.
          </li>
        )}
        <li>
          <Icon name="check" size={14} />
          Nothing you say leaves your PC.
        </li>
      </ul>
      <div ref={retry} className={styles.actionArea}>
        {failure && (
          <p className={styles.failure} role="alert">
            {FAILURE_TEXTS[failure]}
          </p>
        )}
        <Button
          variant="primary"
          className={styles.action}
          onClick={() => void downloadModel(chosen, language, 'onboarding')}
        >
          {offer.button}
        </Button>
      </div>
    </section>
  );
}

import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { AccentBar, Button } from '../../../kit';
import { classNames } from '../../../kit/classNames';
import { sizeText } from '../../../rules/downloadText';
import { companionBuild, deviceKindOf, findModel, modelName, modelTexts, modelsOffered, recommendedModel } from '../../../rules/models';
import { deviceKindIn, useModelStore } from '../../../stores/models';
import { DownloadProblem, ModelProblem } from '../../ModelProblem';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';
import { modelBusy } from './modelBusy';

function modelRowIds(language: string, kind: ReturnType<typeof deviceKindOf>, configured: string, live: string, installed: readonly string[]) {
  const recommended = recommendedModel(language, kind);
  const companion = companionBuild(language, kind);
  const top: string[] = [];
  for (const id of [recommended, companion, configured, live]) if (id && !top.includes(id)) top.push(id);
  const more = modelsOffered(language, installed)
    .map((model) => model.id)
    .filter((id) => !top.includes(id) && !(companion && (id === 'small' || id === 'tiny')));
  return { top, more };
}

// The transcription models to pick from: the ones that fit this machine and
// language first, the others under "More models"; a pick is confirmed, and a
// model not on this computer downloads before it is used.
export function ModelList({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const models = useModelStore(
    useShallow((state) => ({
      deviceKind: deviceKindIn(state),
      downloadedModels: state.downloadedModels,
      busy: modelBusy(state),
      modelStatus: state.modelStatus,
      downloadingModelId: state.downloadingModelId,
      modelDownloadProgress: Math.round(state.modelDownloadProgress),
    })),
  );
  const engine = form.engine;
  const installed = models.downloadedModels;
  const [confirming, setConfirming] = useState<string | null>(null);
  const { top, more } = modelRowIds(engine.language, models.deviceKind, engine.modelId, engine.liveModelId.trim(), installed);

  const modelRow = (id: string) => {
    const model = findModel(id);
    const texts = model ? modelTexts(model, engine.language) : null;
    const active = id === engine.modelId;
    const onDisk = installed.includes(id);
    const label = modelName(id, engine.language);
    return (
      <div key={id} className={styles.modelItem} data-testid={`settings-model-${id}`}>
        <button
          type="button"
          className={classNames(styles.modelRow, active && styles.active)}
          onClick={() => !active && setConfirming(confirming === id ? null : id)}
        >
          {active && <AccentBar />}
          <span className={styles.modelBody}>
            <span className={styles.settingLabel}>{label}</span>
            {texts && <span className={styles.hint}>{texts.audience}</span>}
            {texts && <span className={styles.faint}>{`${texts.desc} · ${id}`}</span>}
          </span>
          <span className={styles.faint}>{model ? sizeText(model.bytes) : ''}</span>
          <span className={styles.modelState}>
            {active
              ? 'Active'
              : onDisk
                ? 'Downloaded'
                : models.downloadingModelId === id
                  ? `Downloading… ${models.modelDownloadProgress}%`
                  : 'Not downloaded'}
          </span>
        </button>
        {confirming === id && (
          <div className={styles.buttons}>
            <Button
              variant="primary"
              disabled={!onDisk && models.busy}
              onClick={() => {
                setConfirming(null);
                // a model not on this computer downloads first; the one in
                // use serves until the new one is ready
                if (onDisk)
                  void save((next) => {
                    next.engine.modelId = id;
                  });
                else void useModelStore.getState().startModelDownload(id, 'settings');
              }}
            >
              {`Use ${label} for transcription${onDisk ? '' : ` · download ${model ? sizeText(model.bytes) : ''}`}`}
            </Button>
            <Button variant="ghost" onClick={() => setConfirming(null)}>
              Cancel
            </Button>
          </div>
        )}
      </div>
    );
  };

  return (
    <>
      <div className={styles.card}>{top.map(modelRow)}</div>
      {more.length > 0 && (
        <details className={styles.more}>
          <summary>More models</summary>
          <div className={styles.card}>{more.map(modelRow)}</div>
        </details>
      )}
      {models.downloadingModelId !== null && <p className={styles.accentText}>Downloading model… {models.modelDownloadProgress}%</p>}
      {models.modelStatus === 'loading' && <p className={styles.accentText}>Loading model…</p>}
      <ModelProblem />
      <DownloadProblem />
    </>
  );
}

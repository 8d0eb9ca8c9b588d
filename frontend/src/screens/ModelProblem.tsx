import { AlertCircle } from 'lucide-react';
import { Button, ProgressBar } from '../kit';
import { MODEL_CATALOGUE, modelName, type ModelInfo } from '../rules/models';
import { problemText } from '../rules/modelProblem';
import { useModelStore } from '../stores/models';
import { useSettingsStore } from '../stores/settings';
import styles from './ModelProblem.module.css';

// The model to offer in place of one that could not be made ready: the
// largest other model already on this computer, if any.
export function modelInstead(configured: string, installed: readonly string[]): ModelInfo | null {
  return [...MODEL_CATALOGUE].reverse().find((model) => model.id !== configured && installed.includes(model.id)) ?? null;
}

// The configured model that could not be made ready, with a retry; shown on
// Home, Models and Settings until the model is ready. A damaged file is gone
// by then, so the retry downloads it again.
export function ModelProblem() {
  const error = useModelStore((state) => state.modelError);
  const failure = useModelStore((state) => state.modelFailure);
  const status = useModelStore((state) => state.modelStatus);
  const preparing = useModelStore((state) => state.preparing);
  const configured = useSettingsStore((state) => state.config.engine.modelId);
  const language = useSettingsStore((state) => state.config.engine.language);
  const installed = useModelStore((state) => state.downloadedModels);
  if (error === null || status !== 'none') return null;
  // another model helps only where this one's file or load failed; an
  // engine that cannot start runs no model
  const instead = failure === 'engine' ? null : modelInstead(configured, installed);
  return (
    <div className={styles.problem} role="alert" aria-label="Speech model problem">
      <AlertCircle size={16} aria-hidden="true" className={styles.icon} />
      <p className={styles.text}>{problemText(failure, error)}</p>
      <Button
        variant="secondary"
        disabled={preparing}
        onClick={() => void useModelStore.getState().tryModelAgain('retry after a failed load')}
      >
        Try again
      </Button>
      {instead && (
        <Button
          variant="secondary"
          disabled={preparing}
          onClick={() => void useModelStore.getState().startModelDownload(instead.id, 'in place of a model that failed')}
        >
          Use {modelName(instead.id, language)} instead
        </Button>
      )}
    </div>
  );
}

// The configured model while a preparation fetches or loads it and no model
// serves (after "Try again", say): what it does and how far it is. A
// download of another model, while this one serves, is not shown here.
export function ModelProgress() {
  const status = useModelStore((state) => state.modelStatus);
  const percent = useModelStore((state) => (state.modelStatus === 'downloading' ? state.modelDownloadProgress : null));
  if (status !== 'downloading' && status !== 'loading') return null;
  return (
    <div className={styles.progress} role="status" aria-label="Speech model">
      <p className={styles.text}>{percent !== null ? `Downloading… ${percent}%` : 'Loading model…'}</p>
      {percent !== null && <ProgressBar percent={percent} label="Speech model download" />}
    </div>
  );
}

// The last download of another model file that failed, on Models and
// Settings; the configured model serves on meanwhile.
export function DownloadProblem() {
  const failed = useModelStore((state) => state.downloadError);
  const language = useSettingsStore((state) => state.config.engine.language);
  if (failed === null) return null;
  return (
    <div className={styles.problem} role="alert" aria-label="Download problem">
      <AlertCircle size={16} aria-hidden="true" className={styles.icon} />
      <p className={styles.text}>{`Couldn't download ${modelName(failed.modelId, language)}. Check your internet connection, then choose Download again.`}</p>
    </div>
  );
}

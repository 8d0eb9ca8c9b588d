import { AlertCircle } from 'lucide-react';
import { Button } from '../kit';
import { findModel } from '../rules/models';
import { useModelStore } from '../stores/models';
import styles from './ModelProblem.module.css';

// The configured model that could not be made ready, with a retry; shown on
// Home, Models and Settings until the model is ready. A damaged file is gone
// by then, so the retry downloads it again.
export function ModelProblem() {
  const error = useModelStore((state) => state.modelError);
  const failure = useModelStore((state) => state.modelFailure);
  const status = useModelStore((state) => state.modelStatus);
  const preparing = useModelStore((state) => state.preparing);
  if (error === null || status !== 'none') return null;
  return (
    <div className={styles.problem} role="alert" aria-label="Speech model problem">
      <AlertCircle size={16} aria-hidden="true" className={styles.icon} />
      <p className={styles.text}>
        {failure === 'damaged'
          ? 'The speech model file on this computer is damaged. Try again to download it again.'
          : `The speech model couldn't be loaded: ${error}`}
      </p>
      <Button
        variant="secondary"
        disabled={preparing}
        onClick={() => void useModelStore.getState().startModelDownload(undefined, 'retry after a failed load')}
      >
        Try again
      </Button>
    </div>
  );
}

// The last download of another model file that failed, on Models and
// Settings; the configured model serves on meanwhile.
export function DownloadProblem() {
  const failed = useModelStore((state) => state.downloadError);
  if (failed === null) return null;
  return (
    <div className={styles.problem} role="alert" aria-label="Download problem">
      <AlertCircle size={16} aria-hidden="true" className={styles.icon} />
      <p className={styles.text}>{`Couldn't download ${findModel(failed.modelId)?.label ?? failed.modelId}: ${failed.error}`}</p>
    </div>
  );
}

import { AlertCircle } from 'lucide-react';
import { Button } from '../kit';
import { useModelStore } from '../stores/models';
import styles from './ModelProblem.module.css';

// The configured model that could not be made ready, with a retry; shown on
// Home, Models and Settings until the model is ready.
export function ModelProblem() {
  const error = useModelStore((state) => state.modelError);
  const status = useModelStore((state) => state.modelStatus);
  const preparing = useModelStore((state) => state.preparing);
  if (error === null || status !== 'none') return null;
  return (
    <div className={styles.problem} role="alert" aria-label="Speech model problem">
      <AlertCircle size={16} aria-hidden="true" className={styles.icon} />
      <p className={styles.text}>The speech model couldn't be loaded: {error}</p>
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

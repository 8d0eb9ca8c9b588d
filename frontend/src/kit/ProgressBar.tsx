import { classNames } from './classNames';
import styles from './ProgressBar.module.css';

// A bar at a percentage; without one, a pulsing third.
export function ProgressBar({ percent, label }: { percent: number | null; label: string }) {
  const indeterminate = percent === null;
  const value = indeterminate ? undefined : Math.max(0, Math.min(100, percent));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      className={styles.track}
    >
      <div
        className={classNames(styles.fill, indeterminate && styles.pulsing)}
        style={indeterminate ? undefined : { width: `${value}%` }}
      />
    </div>
  );
}

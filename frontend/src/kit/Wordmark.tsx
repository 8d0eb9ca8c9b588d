import styles from './Wordmark.module.css';

// The product name drawn as a logo; compact, the small round mark.
export function Wordmark({ compact = false }: { compact?: boolean }) {
  if (compact) {
    return (
      <span role="img" aria-label="ORVEL" className={styles.mark}>
        O
      </span>
    );
  }
  return (
    <span role="img" aria-label="ORVEL" className={styles.wordmark}>
      <span className={styles.dot} aria-hidden="true" />
      <span aria-hidden="true">ORVEL</span>
    </span>
  );
}

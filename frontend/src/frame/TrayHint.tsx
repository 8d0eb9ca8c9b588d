import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import { STORAGE_KEYS, readStorage, writeStorage } from '../stores/browserStorage';
import styles from './Frame.module.css';

const SHOWN_MS = 5_000;

// Once per installation, on the first hide to the tray: the app keeps running.
export function TrayHint() {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = listen('app:hidden-to-tray', () => {
      if (readStorage(STORAGE_KEYS.trayHintShown) === 'true') return;
      writeStorage(STORAGE_KEYS.trayHintShown, 'true');
      setVisible(true);
      clearTimeout(timer);
      timer = setTimeout(() => setVisible(false), SHOWN_MS);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, []);
  if (!visible) return null;
  return (
    <div className={styles.trayHint} role="status">
      ORVEL is still running in the tray. Voice Typing works from anywhere; quit from the tray icon.
    </div>
  );
}

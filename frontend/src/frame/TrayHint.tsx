import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import { STORAGE_KEYS, readStorage, writeStorage } from '../stores/browserStorage';
import styles from './Frame.module.css';

const SHOWN_MS = 5_000;

// Once per installation, after the first hide to the tray: the app keeps
// running. The window is hidden when the hide is announced, so the hint
// waits until the window is on screen again and counts as shown only then.
export function TrayHint() {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let waiting = false;
    const showIfSeen = () => {
      if (!waiting || document.visibilityState !== 'visible') return;
      waiting = false;
      if (readStorage(STORAGE_KEYS.trayHintShown) === 'true') return;
      writeStorage(STORAGE_KEYS.trayHintShown, 'true');
      setVisible(true);
      clearTimeout(timer);
      timer = setTimeout(() => setVisible(false), SHOWN_MS);
    };
    const off = listen('app:hidden-to-tray', () => {
      if (readStorage(STORAGE_KEYS.trayHintShown) === 'true') return;
      waiting = true;
    });
    document.addEventListener('visibilitychange', showIfSeen);
    return () => {
      off();
      document.removeEventListener('visibilitychange', showIfSeen);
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

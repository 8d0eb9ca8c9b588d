import { Copy, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getVersion, invoke, writeClipboardText } from '../../bridge';
import { Button, Card, Row, SectionLabel } from '../../kit';
import { useAppStore } from '../../stores/app';
import { SUPPORT_EMAIL } from './feedbackRules';
import styles from './Account.module.css';

// The application's version with a manual update check, and the support address.
export function AccountScreen() {
  const [version, setVersion] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    let live = true;
    getVersion()
      .then((value) => {
        if (live && typeof value === 'string') setVersion(value);
      })
      .catch((error: unknown) => console.error('reading the version failed', error));
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    try {
      const update = await invoke('updater_check');
      if (update === null) useAppStore.getState().showToast("You're up to date");
    } catch (error) {
      console.error('updater_check failed', error);
      useAppStore.getState().showToast('Could not check for updates right now', { durationMs: 3_000 });
    } finally {
      setChecking(false);
    }
  };

  const copy = async () => {
    const copied = await writeClipboardText(SUPPORT_EMAIL);
    useAppStore.getState().showToast(copied ? 'Copied' : 'Copy failed');
  };

  return (
    <div className={styles.screen}>
      <h1 className={styles.heading}>Account</h1>
      <SectionLabel>App</SectionLabel>
      <Card>
        <Row
          trailing={
            <Button variant="secondary" disabled={checking} onClick={() => void check()}>
              {checking && <Loader2 size={14} className={styles.spin} aria-hidden="true" />}
              Check for updates
            </Button>
          }
        >
          <span className={styles.rowLabel}>Version</span>
          <span className={styles.hint}>{version ? `ORVEL ${version}` : 'ORVEL'}</span>
        </Row>
        <Row
          trailing={
            <Button variant="ghost" onClick={() => void copy()}>
              <Copy size={14} aria-hidden="true" /> Copy
            </Button>
          }
        >
          <span className={styles.rowLabel}>Support</span>
          <span className={styles.hint}>{SUPPORT_EMAIL}</span>
        </Row>
      </Card>
    </div>
  );
}

import { Download, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorCode, errorText, invoke, listen, uiLog } from '../../bridge';
import { Button } from '../../kit';
import { useLatest } from '../../kit/useLatest';
import { useAppStore } from '../../stores/app';
import styles from './Account.module.css';

type Phase = 'available' | 'downloading' | 'installing' | 'error';

// Offers a found update and follows its installation.
export function UpdateToast() {
  const [version, setVersion] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>('available');
  const [percent, setPercent] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const phaseRef = useLatest(phase);
  const updateAnyway = useAppStore((state) => state.updateAnyway);
  const seenAnyway = useRef(updateAnyway);

  useEffect(() => {
    const offAvailable = listen('updater:available', (update) => {
      if (phaseRef.current === 'downloading' || phaseRef.current === 'installing') return;
      setVersion(update.version);
      setPhase('available');
      setDismissed(false);
    });
    const offProgress = listen('updater:progress', (progress) => {
      if (progress.phase === 'install') {
        setPhase('installing');
      } else {
        setPhase('downloading');
        setPercent(progress.pct);
      }
    });
    return () => {
      offAvailable();
      offProgress();
    };
  }, [phaseRef]);

  const install = async (force: boolean) => {
    setPhase('downloading');
    setPercent(0);
    try {
      await invoke('updater_install', { force });
    } catch (error) {
      if (errorCode(error) === 'meeting_finishing') {
        setPhase('available');
        return;
      }
      void uiLog(`updater_install failed: ${errorText(error)}`);
      setPhase('error');
    }
  };

  useEffect(() => {
    if (updateAnyway === seenAnyway.current) return;
    seenAnyway.current = updateAnyway;
    void install(true);
  }, [updateAnyway]);

  if (version === null || dismissed) return null;
  const dismissible = phase === 'available' || phase === 'error';
  return (
    <div className={styles.updateToast} role="status" aria-label="Update">
      <Download size={16} aria-hidden="true" className={styles.updateIcon} />
      <div className={styles.updateBody}>
        {phase === 'available' && (
          <>
            <strong>Update available</strong>
            <span>ORVEL {version} is ready to install.</span>
            <Button variant="primary" onClick={() => void install(false)}>
              Install and restart
            </Button>
          </>
        )}
        {phase === 'downloading' && <strong>{`Downloading update${percent > 0 ? ` (${Math.round(percent)}%)` : ''}...`}</strong>}
        {phase === 'installing' && <strong>Installing. ORVEL will restart itself in a moment.</strong>}
        {phase === 'error' && (
          <>
            <strong>The update could not be installed.</strong>
            <span>Check your connection and try again. Nothing on your computer changed.</span>
            <Button variant="primary" onClick={() => void install(false)}>
              Try again
            </Button>
          </>
        )}
      </div>
      {dismissible && (
        <button type="button" className={styles.close} aria-label="Dismiss update notice" onClick={() => setDismissed(true)}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

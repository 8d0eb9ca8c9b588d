import { useEffect, useState } from 'react';
import { emit, listen } from '../bridge';
import { StatusDot } from '../kit';
import { PopupCountdown } from './popupCountdown';
import { useTransparentPage } from './useTransparentPage';
import styles from './Pill.module.css';

// Tells the user that a Google Meet call started a recording, and offers to
// stop it. What Stop and expiry do is the main window's decision.
export function MeetingPopupWindow() {
  useTransparentPage();
  const [countdown] = useState(
    () => new PopupCountdown(() => void emit('meeting-popup:expired').catch(() => {})),
  );

  useEffect(() => {
    const off = listen('meeting-popup:open', () => countdown.open());
    return () => {
      off();
      countdown.clear();
    };
  }, [countdown]);

  return (
    <div className={styles.stage}>
      <div
        className={`${styles.pill} ${styles.withButtons}`}
        role="status"
        onMouseEnter={() => countdown.pointerEnter()}
        onMouseLeave={() => countdown.pointerLeave()}
      >
        <StatusDot kind="rec" />
        <span className={styles.text}>Recording this Meet call</span>
        <span className={styles.divider} aria-hidden="true" />
        <button
          type="button"
          className={styles.popupStop}
          aria-label="Stop recording this meeting"
          onClick={() => {
            countdown.clear();
            void emit('meeting-popup:stop').catch(() => {});
          }}
        >
          <span className={styles.square} />
          Stop
        </button>
      </div>
    </div>
  );
}

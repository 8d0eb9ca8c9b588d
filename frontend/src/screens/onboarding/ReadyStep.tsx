import { Button, LevelWaveform, ShortcutKeys } from '../../kit';
import styles from './Onboarding.module.css';

// "You're ready": the dictation shortcut, and the way into the app.
export function ReadyStep({ dictationHotkey, onFinish }: { dictationHotkey: string; onFinish: () => void }) {
  return (
    <section className={styles.step} aria-label="Ready">
      <LevelWaveform level={0.35} width={160} height={34} />
      <h1 className={styles.heading}>You&apos;re ready</h1>
      <p className={styles.text}>
        Press <ShortcutKeys shortcut={dictationHotkey} /> and start talking. Your words are typed into any app.
      </p>
      <Button variant="primary" className={styles.action} onClick={onFinish}>
        Start using ORVEL
      </Button>
      <p className={styles.small}>Everything runs on your device.</p>
    </section>
  );
}

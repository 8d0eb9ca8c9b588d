import { Button, Icon, shortcutUpper } from '../kit';
import styles from './Frame.module.css';

// The Meeting Console's place while no meeting runs.
export function ConsolePlaceholder({
  meetingHotkey,
  onStartMeeting,
}: {
  meetingHotkey: string;
  onStartMeeting: () => void;
}) {
  const keys = shortcutUpper(meetingHotkey);
  return (
    <div className={styles.placeholder}>
      <Icon name="groups" size={32} />
      <h1 className={styles.placeholderTitle}>Meeting Console</h1>
      <p className={styles.placeholderText}>
        Start a meeting and the live console opens here.{keys && ` You can also press ${keys} from anywhere.`}
      </p>
      <Button variant="primary" onClick={onStartMeeting}>
        Start a meeting
      </Button>
    </div>
  );
}

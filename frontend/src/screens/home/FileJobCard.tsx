import { Card, Icon, Row } from '../../kit';
import styles from './HomeScreen.module.css';

// A running file transcription as the card shows it.
export interface FileJobView {
  title: string;
  progressText: string;
  onStop: () => void;
}

// The running file job with its progress and a Stop link.
export function FileJobCard({ job }: { job: FileJobView }) {
  return (
    <Card className={styles.fileJob}>
      <Row
        leading={<Icon name="document" />}
        trailing={
          <button type="button" className={styles.stopLink} onClick={job.onStop}>
            Stop
          </button>
        }
      >
        <span className={styles.jobTitle}>{job.title}</span>
        <span className={styles.jobProgress}>{job.progressText}</span>
      </Row>
    </Card>
  );
}

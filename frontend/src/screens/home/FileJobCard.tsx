import { Card, Icon, Row } from '../../kit';
import { fileJobProgressText } from '../../rules/libraryViews';
import type { FileJobView } from '../../stores/app';
import styles from './HomeScreen.module.css';

// The running file job with its progress and a Stop link.
export function FileJobCard({ job, onStop }: { job: FileJobView; onStop: () => void }) {
  return (
    <Card className={styles.fileJob}>
      <Row
        leading={<Icon name="document" />}
        trailing={
          <button type="button" className={styles.stopLink} onClick={onStop}>
            Stop
          </button>
        }
      >
        <span className={styles.jobTitle}>{job.title}</span>
        <span className={styles.jobProgress}>{fileJobProgressText(job)}</span>
      </Row>
    </Card>
  );
}

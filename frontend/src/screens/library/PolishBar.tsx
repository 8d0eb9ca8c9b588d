import { Button } from '../../kit';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { finishLeft, useCountdownNow } from '../../stores/finishLeft';
import styles from './Library.module.css';

// How the meeting's finishing and polish pass stand.
export function PolishBar({ meetingId }: { meetingId: string }) {
  const finishes = useAppStore((state) => state.liveFinishes);
  const polish = useAppStore((state) => state.meetingPolish);
  const entries = Object.values(finishes).filter((entry) => entry.meetingId === meetingId);
  const state = polish?.meetingId === meetingId ? polish.state : null;
  const accept = () => useAppStore.getState().acceptMeetingPolish();

  const finishing = entries.find((entry) => !entry.done);
  const now = useCountdownNow(finishing !== undefined);
  if (finishing) {
    const { pendingSecs, etaSecs: eta } = finishLeft(finishing, now);
    return (
      <p className={styles.polish} role="status">
        {`Finishing the last ${durationWords(pendingSecs)} of this meeting`}
        {eta > 0 ? `, about ${durationWords(eta)} left.` : '.'}
        {" New lines appear here as they're ready. Keep ORVEL open until this finishes."}
      </p>
    );
  }
  const failed = entries.find((entry) => entry.failed);
  if (failed) {
    return (
      <p className={styles.polish} role="status">
        {`The last ${durationWords(failed.pendingSecs)} couldn't be transcribed.`}
        {state === 'offered' && (
          <>
            {' Polish transcript can redo it from the recording.'}
            <Button variant="secondary" onClick={accept}>
              Polish transcript
            </Button>
          </>
        )}
      </p>
    );
  }
  if (state === null || state === 'cancelled') return null;
  if (state === 'running') {
    return (
      <p className={styles.polish} role="status">
        Polishing transcript… you can close this, keep working, or copy what&apos;s here now.{' '}
        <button type="button" className={styles.link} onClick={() => void useAppStore.getState().cancelMeetingPolish()}>
          Stop
        </button>
      </p>
    );
  }
  if (state === 'offered') {
    return (
      <p className={styles.polish} role="status">
        A second pass over the recording can make this transcript more accurate. It replaces the text above.
        <Button variant="secondary" onClick={accept}>
          Polish transcript
        </Button>
      </p>
    );
  }
  if (state === 'done') {
    return (
      <p className={styles.polish} role="status">
        Transcript polished — the exported file was updated too.
      </p>
    );
  }
  return (
    <p className={styles.polish} role="status">
      Couldn&apos;t polish this transcript. What you see is the one recorded live, and it&apos;s saved.
    </p>
  );
}

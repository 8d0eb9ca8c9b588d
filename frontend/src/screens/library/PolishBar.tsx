import { Button } from '../../kit';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { finishLeft, useCountdownNow } from '../../stores/finishLeft';
import { meetingIdOf } from '../../stores/finishingMeeting';
import styles from './Library.module.css';

// How the meeting's finishing and polish pass stand.
export function PolishBar({ meetingId }: { meetingId: string }) {
  const finishes = useAppStore((state) => state.finishingMeetings);
  const state = useAppStore((store) => store.meetingPolishes[meetingId]?.state ?? null);
  // what the back end wrote: the seconds its transcript never reached
  const untranscribedSec = useAppStore((store) => store.meetings.find((meeting) => meeting.id === meetingId)?.untranscribedSec ?? 0);
  const accept = () => useAppStore.getState().acceptMeetingPolish(meetingId);

  const finishing = Object.values(finishes).find(
    (entry) => meetingIdOf(entry.state) === meetingId && entry.state.phase !== 'done' && !entry.report.done,
  );
  const now = useCountdownNow(finishing !== undefined);
  if (finishing) {
    const { pendingSecs, etaSecs: eta } = finishLeft(finishing.report, now);
    return (
      <p className={styles.polish} role="status">
        {`Finishing the last ${durationWords(pendingSecs)} of this meeting`}
        {eta > 0 ? `, about ${durationWords(eta)} left.` : '.'}
        {" New lines appear here as they're ready. Keep ORVEL open until this finishes."}
      </p>
    );
  }
  if (untranscribedSec > 0) {
    return (
      <p className={styles.polish} role="status">
        {`The last ${durationWords(untranscribedSec)} couldn't be transcribed.`}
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
        <button type="button" className={styles.link} onClick={() => void useAppStore.getState().cancelMeetingPolish(meetingId)}>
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

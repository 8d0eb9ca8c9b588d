import type { ReactNode } from 'react';
import { Button } from '../../kit';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { reachOf, untranscribedWords } from '../../rules/libraryViews';
import type { PolishState } from '../../stores/appTypes';
import { finishLeft } from '../../stores/finishLeft';
import { stillFinishingMeeting, type FinishingMeeting } from '../../stores/finishingMeeting';
import { polishOffered } from '../../stores/meetingPolish';
import styles from './Library.module.css';

// How the meeting's finishing and polish pass stand.
export function PolishBar({ meetingId }: { meetingId: string }) {
  const finishing = useAppStore((store) => stillFinishingMeeting(store.finishingMeetings, meetingId));
  const state = useAppStore((store) => store.meetingPolishes[meetingId]?.state ?? null);
  const offered = useAppStore((store) => polishOffered(store, meetingId));
  // what the back end wrote: the seconds its transcript never reached
  const meeting = useAppStore((store) => store.meetings.find((listed) => listed.id === meetingId));
  const missing = meeting ? untranscribedWords(reachOf(meeting)) : null;
  if (finishing) {
    return (
      <p className={styles.polish} role="status">
        {finishingWords(finishing)}
        {state === 'waiting' && <> Then it&apos;s polished. {stopPolish(meetingId)}</>}
      </p>
    );
  }
  const polish = polishWords(meetingId, state ?? (offered ? 'offered' : null), offered, missing !== null);
  if (missing) {
    return (
      <p className={styles.polish} role="status">
        {missing.all ? "This meeting couldn't be transcribed." : `The last ${missing.words} couldn't be transcribed.`}
        {polish && ' '}
        {polish}
      </p>
    );
  }
  return polish ? (
    <p className={styles.polish} role="status">
      {polish}
    </p>
  ) : null;
}

// What the bar says of a meeting whose lines are not all stored yet: while
// its session finishes, what the back end last reported it still owes; once
// the session is done, only the storing of its last lines is left.
function finishingWords(finishing: FinishingMeeting): string {
  const { state, report } = finishing;
  if (report.done) {
    if (state.phase === 'not-saved') return "The last lines of this transcript aren't saved yet. ORVEL saves them the next time it starts.";
    const retried = state.phase === 'saved' && state.failures > 0;
    return `Saving the last lines of this transcript…${retried ? ' The library is busy, so saving them is tried again.' : ''}`;
  }
  const { pendingSecs, etaSecs } = finishLeft(report);
  return (
    `Finishing the last ${durationWords(pendingSecs)} of this meeting` +
    (etaSecs > 0 ? `, about ${durationWords(etaSecs)} left.` : '.') +
    " New lines appear here as they're ready. Keep ORVEL open until this finishes."
  );
}

// The user's Stop of the meeting's polish, waiting or running.
function stopPolish(meetingId: string): ReactNode {
  return (
    <button type="button" className={styles.link} onClick={() => void useAppStore.getState().cancelMeetingPolish(meetingId)}>
      Stop
    </button>
  );
}

// What the bar says of the polish in `state`, with its button when it is
// `offered`; a meeting cut short says what the polish does for it.
function polishWords(meetingId: string, state: PolishState | null, offered: boolean, cutShort: boolean): ReactNode {
  const store = useAppStore.getState;
  const accept = (
    <Button variant="secondary" onClick={() => store().acceptMeetingPolish(meetingId)}>
      Polish transcript
    </Button>
  );
  const stop = stopPolish(meetingId);
  switch (state) {
    case 'offered':
      return (
        <>
          {cutShort
            ? 'Polish transcript can redo it from the recording.'
            : 'A second pass over the recording can make this transcript more accurate. It replaces the text above.'}
          {offered && accept}
        </>
      );
    case 'waiting':
      return <>Waiting to polish: another meeting&apos;s transcript is being polished first. {stop}</>;
    case 'running':
      return <>Polishing transcript… you can close this, keep working, or copy what&apos;s here now. {stop}</>;
    case 'done':
      return 'Transcript polished — the exported file was updated too.';
    case 'failed':
      return (
        <>
          Couldn&apos;t polish this transcript. What you see is the one recorded live, and it&apos;s saved.
          {offered && accept}
        </>
      );
    default:
      return null;
  }
}

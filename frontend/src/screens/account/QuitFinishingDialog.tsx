import { useId } from 'react';
import { invoke, type QuitRequest } from '../../bridge';
import { Button } from '../../kit';
import { ModalDialog } from '../../kit/Dialog';
import dialogStyles from '../../kit/Dialog.module.css';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { finishesLeft, useCountdownNow } from '../../stores/finishLeft';
import { pendingRowsOf, type PendingRow } from '../../stores/pendingWork';
import { quitStanding, type QuitCase } from '../../stores/quitRequest';
import { useControllerStore } from '../../stores/controller';
import styles from './Account.module.css';

interface QuitWords {
  verb: string;
  eta: number;
  pendingSecs: number;
  // the finishing meetings by their titles ("it" when the page holds none)
  finishing: string;
  // a save of the work failed and is tried again
  retried: boolean;
  // what is not stored yet: what ORVEL heard (saved at the next start by the
  // back end's records), the edits kept for the next start, those that a
  // quit would lose
  heard: boolean;
  keptChanges: boolean;
  lostChanges: boolean;
}

// What a quit does to the work not stored yet, said plainly: what the next
// start saves, and what is lost.
function unsavedFate({ heard, keptChanges, lostChanges }: QuitWords): string {
  const saved = [heard && 'what it heard', keptChanges && (lostChanges ? 'some of your changes' : 'your changes')].filter(Boolean);
  const saves = saved.length ? `ORVEL saves ${saved.join(' and ')} the next time it starts` : '';
  if (!lostChanges) return saves;
  const lost = keptChanges ? "the changes marked “can't be kept” are lost" : 'your changes are lost';
  return saves ? `${saves}, but ${lost}` : lost;
}

const TITLES: Record<QuitCase, string> = {
  recordingWhileFinishing: 'A meeting is still recording',
  finishing: "A meeting's transcript is still finishing",
  recording: 'A meeting is still recording',
  unsaved: "Some of your work isn't saved yet",
  savedSince: 'Your work is saved',
  finished: "The meeting's transcript has finished",
};

const aboutLeft = (eta: number) => (eta > 0 ? `About ${durationWords(eta)} left. ` : '');

const LEADS: Record<QuitCase, (words: QuitWords) => string> = {
  recordingWhileFinishing: ({ verb, eta, pendingSecs, finishing }) =>
    `${aboutLeft(eta)}If you ${verb} now, the recording stops here and the last ${durationWords(pendingSecs)} of ${finishing} won't be transcribed.`,
  finishing: ({ verb, eta, pendingSecs, finishing }) =>
    `${aboutLeft(eta)}If you ${verb} now, the last ${durationWords(pendingSecs)} of ${finishing} won't be transcribed.`,
  recording: ({ verb }) => `If you ${verb} now, the recording stops here.`,
  unsaved: (words) => `${words.retried ? 'Saving it is tried again. ' : ''}If you ${words.verb} now, ${unsavedFate(words)}.`,
  savedSince: () => 'Nothing is left to save.',
  finished: () => 'Nothing is left to transcribe.',
};

// The finishing meetings as the question names them: “A”, “A” and “B”,
// “A”, “B” and “C”.
function finishingNames(titles: readonly string[]): string {
  const quoted = titles.map((title) => `“${title}”`);
  if (quoted.length === 0) return 'it';
  return quoted.length === 1 ? quoted[0]! : `${quoted.slice(0, -1).join(', ')} and ${quoted.at(-1)}`;
}

// The confirming button, by whether something would be lost and the action.
const CONFIRM_LABELS: Record<'losing' | 'safe', Record<QuitRequest['action'], string>> = {
  losing: { quit: 'Quit anyway', update: 'Update anyway' },
  safe: { quit: 'Quit', update: 'Update and restart' },
};

// Asks before quitting or updating while a stopped meeting's transcript is
// still being finished, while a meeting records, or while work is not saved
// yet, and says what would be lost.
export function QuitFinishingDialog() {
  const request = useAppStore((state) => state.quitRequest);
  // the list as text, so the dialog renders again only when it changes
  const unsavedText = useAppStore((state) => JSON.stringify(pendingRowsOf(state)));
  const finishes = useAppStore((state) => state.finishingMeetings);
  const askedOver = useAppStore((state) => state.quitAskedOver);
  const meetings = useAppStore((state) => state.meetings);
  const controller = useControllerStore();
  const titleId = useId();
  const unsaved = JSON.parse(unsavedText) as PendingRow[];
  const standing = request ? quitStanding(request, { finishingMeetings: finishes, quitAskedOver: askedOver, meetings }, controller, unsaved.length) : null;
  // what the finishing meetings owe, as their details say it, counted down
  const reports = standing?.reports ?? [];
  const now = useCountdownNow(reports.length > 0);
  if (!request || !standing) return null;
  const update = request.action === 'update';
  const shown = standing.case;
  const losing = shown === 'recordingWhileFinishing' || shown === 'finishing' || shown === 'recording' || shown === 'unsaved';
  const left = reports.length > 0 ? finishesLeft(reports, now) : { pendingSecs: request.pendingSecs ?? 0, etaSecs: request.etaSecs ?? 0 };
  const words: QuitWords = {
    verb: update ? 'update' : 'quit',
    eta: left.etaSecs,
    pendingSecs: left.pendingSecs,
    // a session the page holds nothing of (its page was lost) is "it"
    finishing: standing.titles.length === standing.sessions.length ? finishingNames(standing.titles) : 'it',
    retried: unsaved.some((row) => row.retried),
    heard: unsaved.some((row) => row.kind !== 'library-edit'),
    keptChanges: unsaved.some((row) => row.kind === 'library-edit' && !row.lost),
    lostChanges: unsaved.some((row) => row.lost),
  };
  const cancel = () => useAppStore.getState().setQuitRequest(null);
  // what a meeting cut off now misses is the back end's to mark
  const confirm = () => {
    if (update) {
      useAppStore.getState().setQuitRequest(null);
      useAppStore.getState().approveUpdateAnyway();
    } else void invoke('app_quit').catch(() => {});
  };
  return (
    <ModalDialog layer="quit" role="alertdialog" onEscape={cancel} labelledBy={titleId} className={styles.padded}>
        <h2 id={titleId} className={dialogStyles.title}>
          {TITLES[shown]}
        </h2>
        <p className={styles.lead}>{LEADS[shown](words)}</p>
        {unsaved.length > 0 && (
          <>
            <p className={styles.lead}>Not saved yet:</p>
            <ul aria-label="Not saved yet">
              {unsaved.map((row) => (
                <li key={row.key}>
                  {row.label}
                  {row.lost && unsaved.some((other) => other.kind === 'library-edit' && !other.lost) ? " (can't be kept)" : ''}
                </li>
              ))}
            </ul>
          </>
        )}
        <footer className={dialogStyles.footer}>
          <Button variant="secondary" onClick={confirm}>
            {CONFIRM_LABELS[losing ? 'losing' : 'safe'][request.action]}
          </Button>
          <Button variant="primary" data-autofocus onClick={cancel}>
            {update ? 'Not now' : 'Keep ORVEL open'}
          </Button>
        </footer>
    </ModalDialog>
  );
}

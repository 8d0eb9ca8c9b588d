import { useId } from 'react';
import { invoke, type QuitRequest } from '../../bridge';
import { Button } from '../../kit';
import { ModalDialog } from '../../kit/Dialog';
import dialogStyles from '../../kit/Dialog.module.css';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { finishesLeft } from '../../stores/finishLeft';
import { pendingRowsOf, type PendingRow } from '../../stores/pendingWork';
import { quitStanding, type QuitCase } from '../../stores/quitRequest';
import { useControllerStore } from '../../stores/controller';
import styles from './Account.module.css';

interface QuitWords {
  verb: string;
  eta: number;
  pendingSecs: number;
  // a save of the work failed and is tried again
  retried: boolean;
}

const TITLES: Record<QuitCase, string> = {
  finishing: "A meeting's transcript is still finishing",
  recording: 'A meeting is still recording',
  unsaved: "Some of your work isn't saved yet",
  savedSince: 'Your work is saved',
  finished: "The meeting's transcript has finished",
};

const LEADS: Record<QuitCase, (words: QuitWords) => string> = {
  finishing: ({ verb, eta, pendingSecs }) =>
    `${eta > 0 ? `About ${durationWords(eta)} left. ` : ''}If you ${verb} now, the last ${durationWords(pendingSecs)} of it won't be transcribed.`,
  recording: ({ verb }) => `If you ${verb} now, the recording stops here.`,
  unsaved: ({ verb, retried }) =>
    `${retried ? 'Saving it is tried again. ' : ''}If you ${verb} now, ORVEL saves what it heard the next time it starts.`,
  savedSince: () => 'Nothing is left to save.',
  finished: () => 'Nothing is left to transcribe.',
};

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
  const controller = useControllerStore();
  const titleId = useId();
  const unsaved = JSON.parse(unsavedText) as PendingRow[];
  const standing = request ? quitStanding(request, { finishingMeetings: finishes, quitAskedOver: askedOver }, controller, unsaved.length) : null;
  // what the finishing meetings owe, as their details say it: the back
  // end's last reports
  const reports = standing?.reports ?? [];
  if (!request || !standing) return null;
  const update = request.action === 'update';
  const shown = standing.case;
  const losing = shown === 'finishing' || shown === 'recording' || shown === 'unsaved';
  const left = reports.length > 0 ? finishesLeft(reports) : { pendingSecs: request.pendingSecs ?? 0, etaSecs: request.etaSecs ?? 0 };
  const words: QuitWords = {
    verb: update ? 'update' : 'quit',
    eta: left.etaSecs,
    pendingSecs: left.pendingSecs,
    retried: unsaved.some((row) => row.failed),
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
                <li key={row.key}>{row.label}</li>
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

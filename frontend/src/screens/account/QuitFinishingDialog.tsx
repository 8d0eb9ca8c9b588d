import { useId } from 'react';
import { invoke } from '../../bridge';
import { Button } from '../../kit';
import { ModalDialog } from '../../kit/Dialog';
import dialogStyles from '../../kit/Dialog.module.css';
import { durationWords } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import { pendingWorkOf } from '../../stores/pendingWork';
import styles from './Account.module.css';

// Asks before quitting or updating while a stopped meeting's transcript is
// still being finished, while a meeting records, or while work is not saved
// yet, and says what would be lost.
export function QuitFinishingDialog() {
  const request = useAppStore((state) => state.quitRequest);
  // the list as text, so the dialog renders again only when it changes
  const unsavedText = useAppStore((state) => JSON.stringify(pendingWorkOf(state).map((work) => work.label)));
  const titleId = useId();
  if (!request) return null;
  const unsaved = JSON.parse(unsavedText) as string[];
  const update = request.action === 'update';
  const finishing = request.sessions.length > 0;
  const recording = !finishing && request.recording === true;
  const losing = finishing || recording || unsaved.length > 0;
  // Asked only because work was not saved yet (no meeting owed audio or
  // recorded): once it is saved, there was no transcript to finish.
  const savedSince = !losing && request.pending.length > 0 && !(request.pendingSecs ?? 0);
  const verb = update ? 'update' : 'quit';
  const eta = request.etaSecs ?? 0;
  const cancel = () => useAppStore.getState().setQuitRequest(null);
  const confirm = () => {
    if (update) {
      useAppStore.getState().setQuitRequest(null);
      useAppStore.getState().approveUpdateAnyway();
    } else {
      void invoke('app_quit').catch(() => {});
    }
  };
  return (
    <ModalDialog layer="quit" role="alertdialog" onEscape={cancel} labelledBy={titleId} className={styles.padded}>
        <h2 id={titleId} className={dialogStyles.title}>
          {finishing
            ? "A meeting's transcript is still finishing"
            : recording
              ? 'A meeting is still recording'
              : unsaved.length > 0
                ? "Some of your work isn't saved yet"
                : savedSince
                  ? 'Your work is saved'
                  : "The meeting's transcript has finished"}
        </h2>
        <p className={styles.lead}>
          {finishing
            ? `${eta > 0 ? `About ${durationWords(eta)} left. ` : ''}If you ${verb} now, the last ${durationWords(request.pendingSecs ?? 0)} of it won't be transcribed.`
            : recording
              ? `If you ${verb} now, the recording stops here.`
              : unsaved.length > 0
                ? `Saving it is tried again. If you ${verb} now, it is lost.`
                : savedSince
                  ? 'Nothing is left to save.'
                  : 'Nothing is left to transcribe.'}
        </p>
        {unsaved.length > 0 && (
          <>
            <p className={styles.lead}>Not saved yet:</p>
            <ul aria-label="Not saved yet">
              {unsaved.map((label) => (
                <li key={label}>{label}</li>
              ))}
            </ul>
          </>
        )}
        <footer className={dialogStyles.footer}>
          <Button variant="secondary" onClick={confirm}>
            {losing ? (update ? 'Update anyway' : 'Quit anyway') : update ? 'Update and restart' : 'Quit'}
          </Button>
          <Button variant="primary" data-autofocus onClick={cancel}>
            {update ? 'Not now' : 'Keep ORVEL open'}
          </Button>
        </footer>
    </ModalDialog>
  );
}

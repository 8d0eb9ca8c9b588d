import { errorText, invoke, uiLog, type KeptEdit } from '../bridge';
import { useAppStore } from './app';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';

// The library edits not stored yet, kept by the back end in the data folder
// so that a quit, a crash or a lost page loses none: the page first takes
// back what was kept before it loaded, then hands over its list at once
// whenever it changes (the newest list wins; one the back end could not keep
// is handed over again). The store says which edits the back end keeps, so
// the quit question says plainly which would be lost.

const keptOf = (): KeptEdit[] => useAppStore.getState().unsavedEdits.map(({ key, edit }) => ({ key, edit }));

export function startKeptEditsReport(): () => void {
  let stopped = false;
  let off = () => {};
  let retry: ReturnType<typeof setTimeout> | undefined;
  // the list the back end keeps, and the one on its way
  let kept = '';
  let sending: string | null = null;

  const tell = (attempt = 0) => {
    const edits = keptOf();
    const text = JSON.stringify(edits);
    if (stopped || text === (sending ?? kept)) return;
    clearTimeout(retry);
    sending = text;
    invoke('library_keep_edits', { edits }).then(
      () => {
        if (sending !== text) return;
        kept = text;
        sending = null;
        useAppStore.getState().setEditsKept({ keys: edits.map((edit) => edit.key), failed: false });
      },
      (error) => {
        void uiLog(`library edits: the back end could not keep them: ${errorText(error)}`);
        if (sending !== text) return;
        sending = null;
        const { editsKept } = useAppStore.getState();
        useAppStore.getState().setEditsKept({ ...editsKept, failed: true });
        if (attempt + 1 < MAX_SAVE_ATTEMPTS) retry = setTimeout(() => tell(attempt + 1), retryDelay(attempt));
      },
    );
  };

  // Nothing is handed over before what was kept is taken back: the list
  // handed over replaces it.
  invoke('library_kept_edits').then(
    (answer) => {
      if (stopped) return;
      const earlier = answer ?? [];
      kept = JSON.stringify(earlier);
      useAppStore.getState().setEditsKept({ keys: earlier.map((edit) => edit.key), failed: false });
      useAppStore.getState().adoptKeptEdits(earlier);
      off = useAppStore.subscribe((state, before) => {
        if (state.unsavedEdits !== before.unsavedEdits) tell();
      });
      tell();
    },
    (error) => {
      void uiLog(`library edits: those kept before could not be taken back: ${errorText(error)}`);
      // what this page's edits would replace is unknown: none is kept
      useAppStore.getState().setEditsKept({ keys: [], failed: true });
    },
  );
  return () => {
    stopped = true;
    off();
    clearTimeout(retry);
  };
}

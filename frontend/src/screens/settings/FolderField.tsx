import { useEffect, useRef, useState } from 'react';
import { Button } from '../../kit';
import { useLatest } from '../../kit/useLatest';
import { folderProblem } from './folderCheck';
import styles from './Settings.module.css';

export interface FolderFieldProps {
  label: string;
  placeholder: string;
  // the folder as stored; null or empty for none
  value: string | null;
  // called with the typed text once it is committed and usable, only when it
  // differs
  onCommit: (text: string, quietly: boolean) => void;
  // opens the folder chooser at a folder; the folder chosen, or null
  onBrowse: (current: string) => Promise<string | null>;
}

// A field naming a folder, with its Browse button. What is typed is only a
// draft: the folder changes when the text is committed (Enter, or leaving
// the field) and the folder can hold files, so work that finishes meanwhile
// is never written into a half-typed or unusable path; a folder that cannot
// be used is said beside the field. Browse decides alone: the focus it takes
// from the field, and the window's while the chooser is open, commit
// nothing. A usable draft still open when the field goes away is committed
// without a toast. Only the latest commit's check decides: an earlier one
// answering late puts nothing in force and says nothing. Browse from a
// refused draft opens at the folder in force, not near the refused one.
export function FolderField({ label, placeholder, value, onCommit, onBrowse }: FolderFieldProps) {
  const stored = value ?? '';
  const [draft, setDraftShown] = useState<string | null>(null);
  // the draft as typed now, for a check that answers after more was typed
  const draftNow = useRef<string | null>(null);
  const setDraft = (text: string | null) => {
    draftNow.current = text;
    setDraftShown(text);
  };
  const [problem, setProblem] = useState<string | null>(null);
  // set while the chooser is open
  const browsing = useRef(false);
  // the number of the latest commit; a check answering for an earlier one
  // is dropped
  const latestCommit = useRef(0);
  const pending = useLatest({ draft, stored, onCommit });

  const commit = async (text: string) => {
    const commitNumber = ++latestCommit.current;
    if (text === stored) {
      setDraft(null);
      setProblem(null);
      return;
    }
    const found = await folderProblem(text);
    if (commitNumber !== latestCommit.current) return;
    // typed on meanwhile: a usable folder is put in force, and the new text
    // stays a draft, checked when it is committed in turn
    const typedOn = draftNow.current !== text;
    if (!typedOn) setProblem(found);
    if (found !== null) return;
    onCommit(text, false);
    if (!typedOn) setDraft(null);
  };
  const browse = async () => {
    browsing.current = true;
    try {
      const chosen = await onBrowse(problem === null ? (draft ?? stored) : stored);
      if (chosen === null) return;
      // the field shows the folder its check is about
      setDraft(chosen);
      await commit(chosen);
    } finally {
      browsing.current = false;
    }
  };
  useEffect(
    () => () => {
      latestCommit.current += 1;
      const { draft: left, stored: was, onCommit: commitLeft } = pending.current;
      if (left === null || left === was) return;
      void folderProblem(left).then((found) => {
        if (found === null) commitLeft(left, true);
      });
    },
    [pending],
  );

  return (
    <div className={styles.folder}>
      <div className={styles.terms}>
        <input
          className={styles.input}
          aria-label={label}
          aria-invalid={problem !== null}
          placeholder={placeholder}
          size={placeholder.length + 2}
          value={draft ?? stored}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={(event) => {
            if (browsing.current || event.relatedTarget === event.currentTarget.nextSibling) return;
            void commit(event.currentTarget.value);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
              event.preventDefault();
              void commit(event.currentTarget.value);
            }
          }}
        />
        <Button
          variant="secondary"
          aria-label={`Browse for the ${label.toLowerCase()}`}
          // a press leaves the focus in the field: no blur commits the draft
          onMouseDown={(event) => event.preventDefault()}
          onBlur={(event) => {
            // left for somewhere else without choosing: the draft is committed
            if (!browsing.current && draft !== null && event.relatedTarget !== event.currentTarget.previousSibling) void commit(draft);
          }}
          onClick={() => void browse()}
        >
          Browse
        </Button>
      </div>
      {problem !== null && (
        <p className={styles.fieldError} role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}

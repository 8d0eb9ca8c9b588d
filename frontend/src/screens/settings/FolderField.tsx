import { useEffect, useState } from 'react';
import { useLatest } from '../../kit/useLatest';
import styles from './Settings.module.css';

export interface FolderFieldProps {
  label: string;
  placeholder: string;
  // the folder as stored; null or empty for none
  value: string | null;
  // called with the typed text once it is committed, only when it differs
  onCommit: (text: string, quietly: boolean) => void;
}

// A field naming a folder. What is typed is only a draft: the folder changes
// when the text is committed (Enter, or leaving the field), so work that
// finishes meanwhile is never written into a half-typed path. A draft still
// open when the field goes away is committed without a toast.
export function FolderField({ label, placeholder, value, onCommit }: FolderFieldProps) {
  const stored = value ?? '';
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useLatest({ draft, stored, onCommit });
  // the field's own text: a blur may come before the typed text's render
  const commit = (text: string) => {
    if (text !== stored) onCommit(text, false);
    setDraft(null);
  };
  useEffect(
    () => () => {
      const { draft: left, stored: was, onCommit: commitLeft } = pending.current;
      if (left !== null && left !== was) commitLeft(left, true);
    },
    [pending],
  );

  return (
    <input
      className={styles.input}
      aria-label={label}
      placeholder={placeholder}
      size={placeholder.length + 2}
      value={draft ?? stored}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={(event) => commit(event.currentTarget.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
          event.preventDefault();
          commit(event.currentTarget.value);
        }
      }}
    />
  );
}

import { Pencil } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { classNames } from './classNames';
import styles from './InlineEdit.module.css';

export interface InlineEditProps {
  value: string;
  onSave: (value: string) => void;
  label: string;
  className?: string;
  fieldClassName?: string;
}

// A value with a pencil that turns it into a field: leaving the field saves a
// changed text that is not blank, Enter leaves, Escape restores.
export function InlineEdit({ value, onSave, label, className, fieldClassName }: InlineEditProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(value);
  const field = useRef<HTMLInputElement | null>(null);
  const cancelled = useRef(false);

  useEffect(() => {
    if (editing) {
      field.current?.focus();
      field.current?.select();
    }
  }, [editing]);

  if (!editing) {
    return (
      <span className={classNames(styles.inline, className)}>
        <span className={styles.value}>{value}</span>
        <button
          type="button"
          className={styles.pencil}
          title="Edit"
          aria-label={`Edit ${label}`}
          onClick={() => {
            cancelled.current = false;
            setDraft(value);
            setEditing(true);
          }}
        >
          <Pencil size={12} aria-hidden="true" />
        </button>
      </span>
    );
  }
  return (
    <input
      ref={field}
      className={classNames(styles.field, fieldClassName)}
      aria-label={label}
      value={draft}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={() => {
        setEditing(false);
        if (cancelled.current) return;
        const text = draft.trim();
        if (text !== '' && text !== value) onSave(text);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          event.currentTarget.blur();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          event.nativeEvent.stopImmediatePropagation();
          cancelled.current = true;
          setDraft(value);
          event.currentTarget.blur();
        }
      }}
    />
  );
}

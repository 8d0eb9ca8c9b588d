import { useState } from 'react';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';

// One line about what the user usually records, opened on request.
export function ContextField({ form, saveTyped, finishTyping }: Pick<SettingsForm, 'form' | 'saveTyped' | 'finishTyping'>) {
  const hint = form.engine.contextHint;
  const [open, setOpen] = useState(() => hint.trim() !== '');
  return (
    <SettingRow label="Context sentence" hint="One line describing what you usually record. For specific words, use My terms above.">
      {open ? (
        <textarea
          className={styles.input}
          aria-label="Context sentence"
          placeholder="e.g. A standup about the payments service"
          value={hint}
          onChange={(event) => {
            const value = event.target.value;
            saveTyped((next) => {
              next.engine.contextHint = value;
            });
          }}
          onBlur={() => void finishTyping()}
        />
      ) : (
        <button type="button" className={styles.link} onClick={() => setOpen(true)}>
          + Add a context sentence (optional)
        </button>
      )}
    </SettingRow>
  );
}

import { useState } from 'react';
import { Button } from '../../../kit';
import { SettingRow } from '../SettingRow';
import { addTerms } from '../settingsForm';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';

// The user's own terms: typed or pasted as a list, each removable.
export function TermsField({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const terms = form.engine.terms;
  const [term, setTerm] = useState('');
  const addTyped = (text: string) => {
    const added = addTerms(terms, text);
    setTerm('');
    void save((next) => {
      next.engine.terms = added;
    });
  };

  return (
    <>
      <SettingRow label="My terms" hint="Names and jargon ORVEL should spell correctly. They apply to Voice Typing and meetings.">
        <div className={styles.terms}>
          <input
            className={styles.input}
            placeholder="Add a term, or paste a list"
            aria-label="My terms"
            value={term}
            onChange={(event) => setTerm(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                addTyped(term);
              }
            }}
            onPaste={(event) => {
              const text = event.clipboardData.getData('text');
              if (!/[,\r\n]/u.test(text)) return;
              event.preventDefault();
              addTyped(text);
            }}
          />
          <Button variant="secondary" onClick={() => addTyped(term)}>
            Add
          </Button>
        </div>
      </SettingRow>
      {terms.length > 0 && (
        <ul className={styles.chips} aria-label="Your terms">
          {terms.map((item) => (
            <li key={item} className={styles.chip}>
              {item}
              <button
                type="button"
                title="Remove"
                aria-label={`Remove ${item}`}
                onClick={() =>
                  void save((next) => {
                    next.engine.terms = next.engine.terms.filter((entry) => entry !== item);
                  })
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

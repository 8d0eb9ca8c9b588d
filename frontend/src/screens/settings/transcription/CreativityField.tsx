import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';

// How far the model may stray from its most likely word.
export function CreativityField({ form, saveLater }: Pick<SettingsForm, 'form' | 'saveLater'>) {
  return (
    <SettingRow label="Creativity" hint="Above 0, ORVEL can pick a less likely word instead of the best one. Higher isn't better: 0 is the most accurate, and the fastest.">
      <input
        type="range"
        aria-label="Creativity"
        min={0}
        max={1}
        step={0.1}
        value={form.engine.creativity}
        onChange={(event) => {
          const value = Math.round(Number(event.target.value) * 10) / 10;
          saveLater((next) => {
            next.engine.creativity = value;
          });
        }}
      />
      <span className={styles.faint}>{form.engine.creativity.toFixed(1)}</span>
    </SettingRow>
  );
}

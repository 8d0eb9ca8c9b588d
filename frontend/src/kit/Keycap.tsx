import { shortcutKeys } from './shortcutFormat';
import styles from './Keycap.module.css';

// One key label drawn as a key.
export function Keycap({ label }: { label: string }) {
  return <kbd className={styles.keycap}>{label}</kbd>;
}

// A shortcut ("ctrl+alt+d") as a row of keycaps.
export function ShortcutKeys({ shortcut }: { shortcut: string }) {
  return (
    <span className={styles.keys}>
      {shortcutKeys(shortcut).map((key, index) => (
        <Keycap key={index} label={key} />
      ))}
    </span>
  );
}

import { AccentBar, Icon, Wordmark, type IconName } from '../kit';
import { classNames } from '../kit/classNames';
import type { ScreenId } from '../stores/appTypes';
import styles from './Sidebar.module.css';

const MAIN_ENTRIES: { id: ScreenId; label: string; icon: IconName }[] = [
  { id: 'home', label: 'Home', icon: 'home' },
  { id: 'console', label: 'Meeting Console', icon: 'groups' },
  { id: 'library', label: 'Library', icon: 'library' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
  { id: 'models', label: 'Models', icon: 'models' },
];

export interface SidebarProps {
  screen: ScreenId;
  onNavigate: (screen: ScreenId) => void;
  onFeedback: (kind: 'contact' | 'bug') => void;
}

function Entry({
  label,
  icon,
  selected,
  small,
  onClick,
}: {
  label: string;
  icon: IconName;
  selected?: boolean;
  small?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-current={selected ? 'page' : undefined}
      className={classNames(styles.entry, selected && styles.selected, small && styles.small)}
      onClick={onClick}
    >
      {selected && <AccentBar />}
      <Icon name={icon} size={small ? 15 : 18} filled={selected} />
      <span className={styles.label}>{label}</span>
    </button>
  );
}

// The navigation: the screens, Account, the two feedback entries and the
// privacy line. Below 640 px it shows icons only.
export function Sidebar({ screen, onNavigate, onFeedback }: SidebarProps) {
  return (
    <nav className={styles.sidebar} aria-label="Main">
      <div className={styles.brand}>
        <span className={styles.wide}>
          <Wordmark />
        </span>
        <span className={styles.narrow}>
          <Wordmark compact />
        </span>
      </div>
      <div className={styles.entries}>
        {MAIN_ENTRIES.map((entry) => (
          <Entry
            key={entry.id}
            label={entry.label}
            icon={entry.icon}
            selected={screen === entry.id}
            onClick={() => onNavigate(entry.id)}
          />
        ))}
      </div>
      <div className={styles.bottom}>
        <Entry label="Account" icon="account" selected={screen === 'account'} onClick={() => onNavigate('account')} />
        <Entry label="Contact us" icon="contact" small onClick={() => onFeedback('contact')} />
        <Entry label="Report a bug" icon="bug" small onClick={() => onFeedback('bug')} />
        <p className={styles.note}>Runs entirely on this computer.</p>
      </div>
    </nav>
  );
}

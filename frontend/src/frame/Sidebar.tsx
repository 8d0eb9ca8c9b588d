import { AccentBar, Icon, Wordmark, type IconName } from '../kit';
import { classNames } from '../kit/classNames';
import { isNarrowWindow, useWindowWidth } from '../kit/useWindowWidth';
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
  // the screen on show, highlighted: the Meeting Console while a meeting
  // records, whichever entry was pressed meanwhile
  shown: ScreenId;
  onNavigate: (screen: ScreenId) => void;
  onFeedback: (kind: 'contact' | 'bug') => void;
}

function Entry({
  label,
  icon,
  selected,
  small,
  compact,
  onClick,
}: {
  label: string;
  icon: IconName;
  selected?: boolean;
  small?: boolean;
  compact: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={compact ? label : undefined}
      aria-current={selected ? 'page' : undefined}
      className={classNames(styles.entry, selected && styles.selected, small && styles.small)}
      onClick={onClick}
    >
      {selected && <AccentBar />}
      <Icon name={icon} size={small ? 15 : 18} filled={selected} />
      {!compact && <span className={styles.label}>{label}</span>}
    </button>
  );
}

// The navigation: the screens, Account, the two feedback entries and the
// privacy line. Below 640 px it shows icons only, by the same test as the
// screens that lay themselves out beside it.
export function Sidebar({ shown, onNavigate, onFeedback }: SidebarProps) {
  const compact = isNarrowWindow(useWindowWidth());
  return (
    <nav className={classNames(styles.sidebar, compact && styles.compact)} aria-label="Main">
      <div className={styles.brand}>
        <Wordmark compact={compact} />
      </div>
      <div className={styles.entries}>
        {MAIN_ENTRIES.map((entry) => (
          <Entry
            key={entry.id}
            label={entry.label}
            icon={entry.icon}
            selected={shown === entry.id}
            compact={compact}
            onClick={() => onNavigate(entry.id)}
          />
        ))}
      </div>
      <div className={styles.bottom}>
        <Entry label="Account" icon="account" selected={shown === 'account'} compact={compact} onClick={() => onNavigate('account')} />
        <Entry label="Contact us" icon="contact" small compact={compact} onClick={() => onFeedback('contact')} />
        <Entry label="Report a bug" icon="bug" small compact={compact} onClick={() => onFeedback('bug')} />
        {!compact && <p className={styles.note}>Runs entirely on this computer.</p>}
      </div>
    </nav>
  );
}

import type { ReactNode } from 'react';
import { classNames } from './classNames';
import { Icon } from './Icon';
import styles from './Labels.module.css';

// The thin bar marking the selected item of a list or navigation.
export function AccentBar({ tone = 'accent' }: { tone?: 'accent' | 'accent2' }) {
  return <span aria-hidden="true" className={classNames(styles.accentBar, styles[tone])} />;
}

// A small upper-case heading.
export function SectionLabel({ children }: { children: ReactNode }) {
  return <h2 className={styles.sectionLabel}>{children}</h2>;
}

// A lock icon with a sentence.
export function PrivacyNote({ children }: { children?: ReactNode }) {
  return (
    <p className={styles.privacy}>
      <Icon name="lock" size={13} />
      <span>{children ?? 'Everything runs on your device'}</span>
    </p>
  );
}

import type { HTMLAttributes, ReactNode } from 'react';
import { classNames } from './classNames';
import styles from './Card.module.css';

// A bordered panel holding rows.
export function Card({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={classNames(styles.card, className)} {...rest} />;
}

export interface RowProps {
  leading?: ReactNode;
  trailing?: ReactNode;
  children: ReactNode;
  // A row with an action is one full-width button.
  onClick?: () => void;
  label?: string;
  className?: string;
}

// One row of a card: optional leading element, body, optional trailing element.
export function Row({ leading, trailing, children, onClick, label, className }: RowProps) {
  const content = (
    <>
      {leading !== undefined && <span className={styles.leading}>{leading}</span>}
      <span className={styles.body}>{children}</span>
      {trailing !== undefined && <span className={styles.trailing}>{trailing}</span>}
    </>
  );
  if (onClick) {
    return (
      <button
        type="button"
        aria-label={label}
        className={classNames(styles.row, styles.action, className)}
        onClick={onClick}
      >
        {content}
      </button>
    );
  }
  return <div className={classNames(styles.row, className)}>{content}</div>;
}

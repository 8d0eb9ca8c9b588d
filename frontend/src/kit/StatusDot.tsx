import { classNames } from './classNames';
import styles from './StatusDot.module.css';

export type StatusDotKind = 'ready' | 'meeting' | 'rec' | 'idle';

// A small dot: ready (accent), meeting (accent-2), rec (pulsing), idle (faint).
export function StatusDot({ kind, className }: { kind: StatusDotKind; className?: string }) {
  return <span aria-hidden="true" data-kind={kind} className={classNames(styles.dot, styles[kind], className)} />;
}

import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { classNames } from './classNames';
import { useTopDialog } from './Dialog';
import styles from './ToastHost.module.css';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

// A notice the user must read: it stays until dismissed.
export interface Notice {
  id: number;
  text: string;
}

export interface Toast {
  id: number;
  text: string;
  durationMs?: number;
  action?: ToastAction;
}

const PLAIN_MS = 1_500;
const WITH_ACTION_MS = 10_000;

// How long a toast stays: its own duration, else 10 s with an action, else 1.5 s.
export function toastDuration(toast: Toast): number {
  return toast.durationMs ?? (toast.action ? WITH_ACTION_MS : PLAIN_MS);
}

export interface ToastHostProps {
  toast: Toast | null;
  onClear: (id: number) => void;
  notices?: readonly Notice[];
  onDismissNotice?: (id: number) => void;
  // drawn higher, above the controls at the bottom of the Meeting Console
  raised?: boolean;
  // centred over the content beside the main window's sidebar, wide or
  // compact, instead of over the whole window
  beside?: 'sidebar' | 'compact sidebar' | null;
}

// Shows the one toast as a pill at the bottom centre and clears it when its
// time is up; a new toast replaces it and starts its own timer. Above it, the
// notices, each with its Dismiss: no toast replaces them and no timer clears
// them. While a modal dialog shows, they are drawn inside the top one, above
// its backdrop.
export function ToastHost({ toast, onClear, notices = [], onDismissNotice, raised = false, beside = null }: ToastHostProps) {
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => onClear(toast.id), toastDuration(toast));
    return () => clearTimeout(timer);
  }, [toast, onClear]);
  const topDialog = useTopDialog();

  const host = (
    <div
      className={classNames(
        styles.host,
        raised && styles.raised,
        beside === 'sidebar' && styles.besideSidebar,
        beside === 'compact sidebar' && styles.besideCompactSidebar,
      )}
      role="status"
      aria-live="polite"
    >
      {notices.length > 0 && (
        <ul className={styles.notices} aria-label="Notices">
          {notices.map((notice) => (
            <li key={notice.id} className={styles.toast}>
              <span>{notice.text}</span>
              <button type="button" className={styles.action} onClick={() => onDismissNotice?.(notice.id)}>
                Dismiss
              </button>
            </li>
          ))}
        </ul>
      )}
      {toast && (
        <div className={styles.toast}>
          <span>{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              className={styles.action}
              onClick={() => {
                onClear(toast.id);
                toast.action?.onClick();
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
  return topDialog ? createPortal(host, topDialog) : host;
}

import { createPortal } from 'react-dom';
import { classNames } from './classNames';
import { useTopDialog } from './Dialog';
import styles from './ToastHost.module.css';

export interface ToastAction {
  label: string;
  onClick: () => void;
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
  // the user chose the toast's action: it is done
  onClear: (id: number) => void;
  // drawn higher, above the controls at the bottom of the Meeting Console
  raised?: boolean;
  // centred left of the Meeting Console's "In the room" column, never over it
  roomBeside?: boolean;
  // centred over the content beside the main window's sidebar, wide or
  // compact, instead of over the whole window
  beside?: 'sidebar' | 'compact sidebar' | null;
  // drawn at the top: the screen under it keeps its buttons at the bottom
  // (onboarding)
  top?: boolean;
}

// Shows the toast on screen as a pill at the bottom centre (the store gives
// each its time, one after another). While a modal dialog shows, the toast is
// drawn inside the top one, above its backdrop, at the top of the window:
// a dialog keeps its buttons in its footer, which a toast at the bottom
// would cover for seconds.
export function ToastHost({ toast, onClear, raised = false, roomBeside = false, beside = null, top = false }: ToastHostProps) {
  const topDialog = useTopDialog();
  const atTop = top || topDialog !== null;

  const host = (
    <div
      className={classNames(
        styles.host,
        atTop ? styles.top : raised && styles.raised,
        roomBeside && styles.roomBeside,
        beside === 'sidebar' && styles.besideSidebar,
        beside === 'compact sidebar' && styles.besideCompactSidebar,
      )}
      role="status"
      aria-live="polite"
      data-testid="toasts"
    >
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

import { useId, useLayoutEffect, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { classNames } from './classNames';
import { openDialog, topDialog, watchDialogs, type DialogLayer } from './dialogStack';
import { useLatest } from './useLatest';
import styles from './Dialog.module.css';

export interface ModalDialogProps {
  layer: DialogLayer;
  // Escape while this dialog is on top
  onEscape: () => void;
  labelledBy: string;
  // "alertdialog" for a question that must be answered
  role?: 'dialog' | 'alertdialog';
  // a click on the backdrop closes it too
  onBackdrop?: () => void;
  className?: string;
  children: ReactNode;
}

// A modal over the window on the native <dialog> element, at its layer's
// place in the window's dialog stack (dialogStack.ts): first focus on the
// element marked data-autofocus, Tab kept inside, focus given back on closing.
export function ModalDialog({ layer, onEscape, labelledBy, role = 'dialog', onBackdrop, className, children }: ModalDialogProps) {
  const element = useRef<HTMLDialogElement | null>(null);
  const escapeRef = useLatest(onEscape);
  useLayoutEffect(() => {
    const dialog = element.current;
    if (!dialog) return undefined;
    return openDialog({ element: dialog, layer, onEscape: () => escapeRef.current() });
  }, [layer, escapeRef]);

  return (
    <dialog
      ref={element}
      role={role}
      aria-modal="true"
      aria-labelledby={labelledBy}
      className={classNames(styles.dialog, className)}
      onMouseDown={(event) => {
        // the backdrop is the dialog element's own area outside its box
        if (!onBackdrop || event.target !== event.currentTarget) return;
        const box = event.currentTarget.getBoundingClientRect();
        const inside =
          event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
        if (!inside || box.width === 0) onBackdrop();
      }}
    >
      {children}
    </dialog>
  );
}

// The dialog on top of the window, or null; for what must show above it.
export function useTopDialog(): HTMLDialogElement | null {
  return useSyncExternalStore(watchDialogs, topDialog);
}

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  subtitle?: ReactNode;
  layer?: DialogLayer;
}

// A titled modal: Escape and a click outside it close it.
export function Dialog({ title, onClose, children, footer, subtitle, layer = 'content' }: DialogProps) {
  const titleId = useId();
  return (
    <ModalDialog layer={layer} onEscape={onClose} onBackdrop={onClose} labelledBy={titleId}>
      <header className={styles.header}>
        <h2 id={titleId} className={styles.title}>
          {title}
        </h2>
        {subtitle !== undefined && <p className={styles.subtitle}>{subtitle}</p>}
      </header>
      <div className={styles.body}>{children}</div>
      {footer !== undefined && <footer className={styles.footer}>{footer}</footer>}
    </ModalDialog>
  );
}

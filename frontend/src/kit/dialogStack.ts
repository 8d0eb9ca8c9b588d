// The open modal dialogs of a window, bottom to top. Every dialog is a native
// <dialog> shown with showModal(), so the page beneath it is inert and drawn
// under its backdrop; this stack adds what the element leaves to its page:
// - the order by urgency: a dialog opened while a more urgent one shows goes
//   beneath it (the more urgent ones are shown again, which puts them back on
//   top of the top layer);
// - Escape answered by the top dialog alone (one listener for all; the
//   element's own cancel is turned off, so a dialog closes only through its
//   owner);
// - Tab and Shift+Tab held inside the top dialog;
// - first focus on opening, and focus given back to what had it when the
//   dialog closes.

// From the least urgent up: a screen's own dialogs (the meeting detail, a
// transcript), the dictation viewer, the feedback form, the quit question.
export const DIALOG_LAYERS = ['content', 'viewer', 'feedback', 'quit'] as const;
export type DialogLayer = (typeof DIALOG_LAYERS)[number];

export interface DialogEntry {
  element: HTMLDialogElement;
  layer: DialogLayer;
  // Escape while this dialog is on top
  onEscape: () => void;
}

interface OpenDialog extends DialogEntry {
  // what had focus when the dialog opened, given it back on closing
  opener: HTMLElement | null;
  // what had focus in the dialog when a more urgent one covered it
  covered: HTMLElement | null;
}

const stack: OpenDialog[] = [];
const watchers = new Set<() => void>();

const urgency = (layer: DialogLayer) => DIALOG_LAYERS.indexOf(layer);

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function tabbables(dialog: HTMLDialogElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(TABBABLE)].filter((element) => !element.closest('[inert], [hidden]'));
}

function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

// The element marked data-autofocus, else the first that Tab reaches, else
// the dialog itself.
function focusFirst(dialog: HTMLDialogElement): void {
  const target = dialog.querySelector<HTMLElement>('[data-autofocus]') ?? tabbables(dialog)[0] ?? dialog;
  if (target === dialog && !dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
  target.focus();
}

function show(dialog: HTMLDialogElement): void {
  if (dialog.open) dialog.close();
  dialog.showModal();
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top || event.defaultPrevented) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    top.onEscape();
  } else if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    const inside = tabbables(top.element);
    if (inside.length === 0) {
      event.preventDefault();
      return;
    }
    const first = inside[0];
    const last = inside[inside.length - 1];
    const at = document.activeElement;
    const outside = !(at instanceof Node) || !top.element.contains(at);
    if (event.shiftKey && (outside || at === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (outside || at === last)) {
      event.preventDefault();
      first.focus();
    }
  }
}

// The element's own Escape would close it behind its owner's back.
const refuseCancel = (event: Event) => event.preventDefault();

function changed(): void {
  for (const watcher of watchers) watcher();
}

// Shows `entry` as a modal at its layer's place and returns what closes it.
export function openDialog(entry: DialogEntry): () => void {
  const opened: OpenDialog = { ...entry, opener: focusedElement(), covered: null };
  let at = stack.length;
  while (at > 0 && urgency(stack[at - 1].layer) > urgency(entry.layer)) at -= 1;
  const above = stack.slice(at);
  const topBefore = stack[stack.length - 1];
  if (topBefore && above.length === 0) topBefore.covered = focusedElement();
  stack.splice(at, 0, opened);
  if (stack.length === 1) window.addEventListener('keydown', onKeyDown);
  entry.element.addEventListener('cancel', refuseCancel);

  const keepFocus = above.length > 0 ? focusedElement() : null;
  show(entry.element);
  for (const higher of above) show(higher.element);
  if (above.length === 0) focusFirst(entry.element);
  else keepFocus?.focus();
  changed();

  return () => closeDialog(opened);
}

function closeDialog(opened: OpenDialog): void {
  const at = stack.indexOf(opened);
  if (at < 0) return;
  const wasTop = at === stack.length - 1;
  stack.splice(at, 1);
  opened.element.removeEventListener('cancel', refuseCancel);
  if (opened.element.open) opened.element.close();
  if (stack.length === 0) window.removeEventListener('keydown', onKeyDown);
  if (wasTop) {
    const top = stack[stack.length - 1];
    const back = opened.opener;
    if (back?.isConnected && (!top || top.element.contains(back))) back.focus();
    else if (top?.covered?.isConnected) top.covered.focus();
    else if (top) focusFirst(top.element);
  }
  changed();
}

// The dialog on top, or null when none is open.
export function topDialog(): HTMLDialogElement | null {
  return stack[stack.length - 1]?.element ?? null;
}

// Whether keys meant for `node` may act: no dialog is open, or the top one
// holds it.
export function answersKeys(node: Node | null): boolean {
  const top = topDialog();
  return top === null || (node !== null && top.contains(node));
}

export function watchDialogs(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

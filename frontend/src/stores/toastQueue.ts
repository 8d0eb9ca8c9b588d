import type { Toast } from '../kit/ToastHost';

// The toasts of a window: the one on screen and those waiting their turn,
// oldest first. A toast keeps the screen for its whole time; what comes
// meanwhile waits behind it and is never dropped.
export interface ToastQueue {
  shown: Toast | null;
  waiting: readonly Toast[];
}

export const NO_TOASTS: ToastQueue = { shown: null, waiting: [] };

// A toast without an action says the same as another of its text: one
// waiting copy is enough. A toast with an action acts on its own item and is
// always kept.
function waitsAlready(queue: ToastQueue, toast: Toast): boolean {
  return !toast.action && queue.waiting.some((other) => !other.action && other.text === toast.text);
}

// `toast` is shown at once when nothing shows, else it waits its turn.
export function queueToast(queue: ToastQueue, toast: Toast): ToastQueue {
  if (queue.shown === null) return { shown: toast, waiting: queue.waiting };
  if (waitsAlready(queue, toast)) return queue;
  return { shown: queue.shown, waiting: [...queue.waiting, toast] };
}

// The toast `id` is gone (its time is up, or the user chose its action): the
// next one waiting shows. A waiting toast of that id leaves the queue; an id
// that is neither shown nor waiting changes nothing.
export function toastGone(queue: ToastQueue, id: number): ToastQueue {
  if (queue.shown?.id === id) {
    const [next = null, ...rest] = queue.waiting;
    return { shown: next, waiting: rest };
  }
  if (!queue.waiting.some((toast) => toast.id === id)) return queue;
  return { shown: queue.shown, waiting: queue.waiting.filter((toast) => toast.id !== id) };
}

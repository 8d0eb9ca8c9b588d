import type { AppState, Toast } from '../stores/app';

type Toasts = Pick<AppState, 'toast' | 'toastsWaiting'>;

// The toasts asked for that have not gone yet: the one on screen, then those
// waiting their turn.
export function toastsAsked(state: Toasts): Toast[] {
  return state.toast ? [state.toast, ...state.toastsWaiting] : [...state.toastsWaiting];
}

// The toast asked for last among those not gone yet.
export function latestToast(state: Toasts): Toast | null {
  return toastsAsked(state).at(-1) ?? null;
}

// Every toast asked for from now on, its text in the order asked, until
// `stop`.
export function recordToasts(store: { getState: () => AppState; subscribe: (listener: (state: AppState) => void) => () => void }) {
  const seen = new Set(toastsAsked(store.getState()).map((toast) => toast.id));
  const said: string[] = [];
  const stop = store.subscribe((state) => {
    for (const toast of toastsAsked(state)) {
      if (seen.has(toast.id)) continue;
      seen.add(toast.id);
      said.push(toast.text);
    }
  });
  return { said, stop };
}

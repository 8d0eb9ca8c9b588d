import { toastDuration } from '../kit/ToastHost';
import type { GetState, MessageSlice, Notice, NoticeKind, SetState, Toast } from './appTypes';
import { STORAGE_KEYS, readStorage, removeStorage, writeStorage } from './browserStorage';
import { queueToast, toastGone, type ToastQueue } from './toastQueue';

const NOTICE_KINDS: readonly NoticeKind[] = ['plain', 'keptAudio'];

// The notices not yet dismissed, as a page of this start left them (the web
// process may die and the page load again).
function readOpenNotices(): Omit<Notice, 'id'>[] {
  try {
    const kept: unknown = JSON.parse(readStorage(STORAGE_KEYS.openNotices, 'session') ?? '[]');
    if (!Array.isArray(kept)) return [];
    return kept.flatMap((item: unknown) => {
      if (typeof item === 'string') return [{ text: item, kind: 'plain' as const }];
      if (typeof item !== 'object' || item === null) return [];
      const { text, kind } = item as { text?: unknown; kind?: unknown };
      if (typeof text !== 'string') return [];
      return [{ text, kind: NOTICE_KINDS.find((known) => known === kind) ?? 'plain' }];
    });
  } catch {
    return [];
  }
}

export function createMessageSlice(set: SetState, get: GetState): MessageSlice {
  let lastToast: { text: string; at: number } | null = null;
  let toastId = 0;
  let noticeId = 0;

  const keepNotices = (notices: Notice[]) => {
    set({ notices });
    if (notices.length === 0) removeStorage(STORAGE_KEYS.openNotices, 'session');
    else
      writeStorage(
        STORAGE_KEYS.openNotices,
        JSON.stringify(notices.map(({ text, kind }) => ({ text, kind }))),
        'session',
      );
  };

  // Puts the queue in force; a toast that comes on screen gets its time from
  // then.
  const applyQueue = (next: ToastQueue) => {
    const state = get();
    if (next.shown === state.toast) {
      set({ toastsWaiting: next.waiting });
      return;
    }
    if (state.toastTimer !== null) clearTimeout(state.toastTimer);
    const shown: Toast | null = next.shown;
    const toastTimer = shown === null ? null : setTimeout(() => get().clearToast(shown.id), toastDuration(shown));
    set({ toast: shown, toastsWaiting: next.waiting, toastTimer });
  };
  const queue = (): ToastQueue => ({ shown: get().toast, waiting: get().toastsWaiting });

  return {
    toast: null,
    toastsWaiting: [],
    toastTimer: null,
    notices: readOpenNotices().map((notice) => ({ id: ++noticeId, ...notice })),

    showToast(text, options = {}) {
      const throttleMs = options.throttleMs ?? 0;
      const now = Date.now();
      if (throttleMs > 0 && lastToast?.text === text && now - lastToast.at < throttleMs) return;
      lastToast = { text, at: now };
      toastId += 1;
      const toast: Toast = {
        id: toastId,
        text,
        ...(options.durationMs !== undefined ? { durationMs: options.durationMs } : {}),
        ...(options.action ? { action: options.action } : {}),
      };
      applyQueue(queueToast(queue(), toast));
    },

    clearToast(id) {
      applyQueue(toastGone(queue(), id));
    },

    showNotice(text, kind = 'plain') {
      keepNotices([...get().notices, { id: ++noticeId, text, kind }]);
    },

    dismissNotice(id) {
      keepNotices(get().notices.filter((notice) => notice.id !== id));
    },
  };
}

import { errorText, invoke, listen, uiLog } from '../bridge';
import type { NoticeKind, ToastOptions } from '../stores/app';

// Shows what the back end keeps for the user to read once (what a start found
// and settled, say): taken when the page starts and again whenever
// 'app:notice' says there is more. The back end gives each notice to one
// taker only, so a page that loads again never shows one twice.
export function startUserNotices(show: (text: string, kind: NoticeKind) => void): () => void {
  const take = async () => {
    try {
      const notices = await invoke('app_take_notices');
      if (Array.isArray(notices)) notices.forEach((notice) => show(notice.text, notice.kind));
    } catch (error) {
      console.warn('notices are not taken', error);
    }
  };
  const stop = listen('app:notice', () => void take());
  void take();
  return stop;
}

// Opens the Recordings folder a notice of kept audio speaks of; what went
// wrong is said in a toast that stays long enough to read the folder the
// back end names.
export async function openRecordings(toast: (text: string, options: ToastOptions) => void): Promise<void> {
  try {
    await invoke('system_open_recordings');
  } catch (error) {
    void uiLog(`open-recordings failed: ${errorText(error)}`);
    toast(`Couldn't open Recordings: ${errorText(error)}`, { durationMs: 8_000 });
  }
}

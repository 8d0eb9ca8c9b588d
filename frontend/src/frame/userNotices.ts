import { invoke, listen } from '../bridge';

// Shows what the back end keeps for the user to read once (what a start found
// and settled, say): taken when the page starts and again whenever
// 'app:notice' says there is more. The back end gives each notice to one
// taker only, so a page that loads again never shows one twice.
export function startUserNotices(show: (text: string) => void): () => void {
  const take = async () => {
    try {
      const texts = await invoke('app_take_notices');
      if (Array.isArray(texts)) texts.forEach(show);
    } catch (error) {
      console.warn('notices are not taken', error);
    }
  };
  const stop = listen('app:notice', () => void take());
  void take();
  return stop;
}

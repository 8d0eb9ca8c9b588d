import { useAppStore } from './app';
import type { SaveOutcome } from './settings';

// Tells the user that settings did not reach the settings file; true when
// they did.
export function toastUnsavedSettings(outcome: SaveOutcome): boolean {
  if (outcome.saved) return true;
  useAppStore.getState().showToast(`Couldn't save your settings: ${outcome.error}`, { durationMs: 6_000 });
  return false;
}

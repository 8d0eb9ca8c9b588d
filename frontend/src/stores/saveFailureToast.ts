import { useAppStore } from './app';
import { tellUnsavedSettings, type SaveOutcome } from './settings';

// Tells the user in a toast that settings did not reach the settings file;
// true when they did.
export function toastUnsavedSettings(outcome: SaveOutcome): boolean {
  return tellUnsavedSettings(outcome, useAppStore.getState().showToast);
}

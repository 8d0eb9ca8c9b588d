import { invoke, uiLog } from '../bridge';
import type { AppSettings } from '../rules/settings';
import { useAppStore } from './app';
import { logModelChange, useModelStore } from './models';
import { currentSettings, saveConfig, type SaveOutcome } from './settings';

// Set while a shortcut field of the Settings screen records a combination.
let capturingHotkey = false;

export function setHotkeyCapture(active: boolean): void {
  capturingHotkey = active;
}

// Registers the global shortcuts of the current settings and records which
// ones another program holds.
export async function registerShortcuts(): Promise<void> {
  if (capturingHotkey) {
    void uiLog('registerShortcuts skipped: hotkey capture in progress');
    return;
  }
  const { capture } = currentSettings();
  try {
    const registered = await invoke('system_set_hotkeys', {
      dictate: capture.dictationHotkey,
      meeting: capture.meetingHotkey,
      holdMode: capture.hotkeyStyle === 'hold',
    });
    const failures = { dictate: !registered.dictate, meeting: !registered.meeting };
    useAppStore.getState().setHotkeyFailures(failures);
    const failed = (['dictate', 'meeting'] as const).filter((name) => failures[name]);
    if (failed.length) void uiLog(`system_set_hotkeys: registration failed for ${failed.join('+')}`);
  } catch (error) {
    console.error('system_set_hotkeys failed', error);
  }
}

// Every settings change goes through here: it saves the settings (the
// outcome says whether they reached the file), and follows what changed.
export async function updateConfig(next: AppSettings, via = 'updateConfig'): Promise<SaveOutcome> {
  const previous = currentSettings();
  logModelChange(previous.engine, next.engine, via);
  const outcome = await saveConfig(next);
  if (previous.profile.name !== next.profile.name) void useAppStore.getState().loadLibrary();
  await registerShortcuts();
  if (previous.engine.modelId !== next.engine.modelId) await useModelStore.getState().checkConfiguredModel();
  return outcome;
}

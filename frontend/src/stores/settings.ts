import { create } from 'zustand';
import { Store, errorText } from '../bridge';
import {
  SETTINGS_SECTIONS,
  defaultSettings,
  hasStoredSettings,
  mergeStoredSettings,
  migrateLegacyConfig,
  type AppSettings,
  type StoredSections,
} from '../rules/settings';
import { STORAGE_KEYS, readStorage, removeStorage } from './browserStorage';

// The current settings of this window (only the main window loads and saves
// them), whether they have been loaded once, and whether the store could not
// be read then (the defaults stand in).
interface SettingsState {
  config: AppSettings;
  loaded: boolean;
  unreadable: boolean;
}

export const useSettingsStore = create<SettingsState>(() => ({
  config: defaultSettings(),
  loaded: false,
  unreadable: false,
}));

// The in-memory copy every reader takes the settings from.
export function currentSettings(): AppSettings {
  return useSettingsStore.getState().config;
}

// Whether a save reached the file; the caller says "Saved" only on true.
export type SaveOutcome = { saved: true } | { saved: false; error: string };

const SETTINGS_FILE = 'settings.json';
let openStore: Promise<Store> | null = null;

// The settings store, opened once per window; a failed open is tried again
// by the next call.
function settingsFile(): Promise<Store> {
  openStore ??= Store.load(SETTINGS_FILE).catch((error: unknown) => {
    openStore = null;
    throw error;
  });
  return openStore;
}

// Saves run one after another, so an older save never lands after a newer one.
let saving: Promise<unknown> = Promise.resolve();

async function writeSettings(settings: AppSettings): Promise<SaveOutcome> {
  try {
    const file = await settingsFile();
    for (const section of SETTINGS_SECTIONS) await file.set(section, settings[section]);
    await file.save();
    return { saved: true };
  } catch (error) {
    console.error('saveConfig failed', error);
    return { saved: false, error: errorText(error) };
  }
}

// Makes the settings current and writes them. A failed write leaves them
// current in memory and is reported in the outcome.
export function saveConfig(settings: AppSettings): Promise<SaveOutcome> {
  useSettingsStore.setState({ config: settings });
  const run = saving.then(() => writeSettings(settings));
  saving = run;
  return run;
}

// Tells the user that settings did not reach the settings file; true when
// they did.
export function tellUnsavedSettings(outcome: SaveOutcome, tell: (text: string, options: { durationMs: number }) => void): boolean {
  if (outcome.saved) return true;
  tell(`Couldn't save your settings: ${outcome.error}`, { durationMs: 6_000 });
  return false;
}

// The earlier version's configuration, turned into settings, or null.
function legacySettings(): AppSettings | null {
  const raw = readStorage(STORAGE_KEYS.legacyConfig);
  if (raw === null) return null;
  try {
    return migrateLegacyConfig(JSON.parse(raw));
  } catch (error) {
    console.error('legacy config migration failed', error);
    return null;
  }
}

function makeCurrent(settings: AppSettings, unreadable = false): AppSettings {
  useSettingsStore.setState({ config: settings, loaded: true, unreadable });
  return settings;
}

// Loads the settings and makes them current; never fails (the defaults stand
// in for a store that cannot be read).
export async function loadConfig(): Promise<AppSettings> {
  try {
    const file = await settingsFile();
    const values = await Promise.all(SETTINGS_SECTIONS.map((section) => file.get(section)));
    const stored: StoredSections = Object.fromEntries(
      SETTINGS_SECTIONS.map((section, index) => [section, values[index]]),
    );
    if (!hasStoredSettings(stored)) {
      const migrated = legacySettings();
      if (!migrated) return makeCurrent(defaultSettings());
      makeCurrent(migrated);
      // The earlier configuration is dropped only once its settings are on disk.
      const outcome = await saveConfig(migrated);
      if (outcome.saved) {
        removeStorage(STORAGE_KEYS.legacyConfig);
        console.info('Migrated legacy config into settings.json');
      }
      return migrated;
    }
    const { settings, saveNow } = mergeStoredSettings(stored);
    makeCurrent(settings);
    if (saveNow) await saveConfig(settings);
    return settings;
  } catch (error) {
    console.error('loadConfig failed; using defaults', error);
    return makeCurrent(defaultSettings(), true);
  }
}

// Forgets the open store and the settings; for tests that start afresh.
export function resetSettingsForTests(): void {
  openStore = null;
  saving = Promise.resolve();
  useSettingsStore.setState({ config: defaultSettings(), loaded: false, unreadable: false });
}

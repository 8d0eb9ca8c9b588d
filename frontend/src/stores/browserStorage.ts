// The web view's persistent key-value storage, shared by the three windows.
// Reading or writing it can throw (storage switched off, quota); these
// helpers turn that into "absent" and false.

export const STORAGE_KEYS = {
  needsSetup: 'needsSetup',
  trayHintShown: 'trayHintShown',
  hotkeyNoticeSeen: 'orvel_hotkey_notice_seen',
  legacyConfig: 'halvorn_config',
  legacyMeetings: 'halvorn_meetings',
  legacyTranscripts: 'halvorn_transcripts',
  legacyImportDone: 'halvorn_legacy_import_done',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export function readStorage(key: StorageKey): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: StorageKey, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: StorageKey): boolean {
  try {
    globalThis.localStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

// The web view's persistent key-value storage, shared by the three windows,
// or with `session`, the main view's own storage, which outlives a reload of
// the page but not the app. Reading or writing it can throw (storage switched
// off, quota); these helpers turn that into "absent" and false.

export const STORAGE_KEYS = {
  needsSetup: 'needsSetup',
  trayHintShown: 'trayHintShown',
  hotkeyNoticeSeen: 'orvel_hotkey_notice_seen',
  openNotices: 'orvel_open_notices',
  legacyConfig: 'halvorn_config',
  legacyMeetings: 'halvorn_meetings',
  legacyTranscripts: 'halvorn_transcripts',
  legacyImportDone: 'halvorn_legacy_import_done',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export type StorageArea = 'local' | 'session';

function area(kind: StorageArea): Storage {
  return kind === 'session' ? globalThis.sessionStorage : globalThis.localStorage;
}

export function readStorage(key: StorageKey, kind: StorageArea = 'local'): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: StorageKey, value: string, kind: StorageArea = 'local'): boolean {
  try {
    area(kind).setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: StorageKey, kind: StorageArea = 'local'): boolean {
  try {
    area(kind).removeItem(key);
    return true;
  } catch {
    return false;
  }
}

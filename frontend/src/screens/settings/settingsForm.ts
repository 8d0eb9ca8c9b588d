import { pinnedWhenChosen, type DeviceKindOrUnknown } from '../../rules/models';
import type { AppSettings } from '../../rules/settings';

// A shortcut as the form holds it: lower case, no white space.
export function formShortcut(shortcut: string): string {
  return shortcut.toLowerCase().replace(/\s+/gu, '');
}

// The settings read into the form.
export function formFromSettings(settings: AppSettings): AppSettings {
  const form = structuredClone(settings);
  form.capture.dictationHotkey = formShortcut(form.capture.dictationHotkey);
  form.capture.meetingHotkey = formShortcut(form.capture.meetingHotkey);
  return form;
}

// The form written back as settings: shortcuts trimmed and lower-cased, empty
// folders as null, a newly chosen model pinned unless it is the recommendation.
export function settingsFromForm(form: AppSettings, stored: AppSettings, kind: DeviceKindOrUnknown): AppSettings {
  const settings = structuredClone(form);
  settings.capture.dictationHotkey = form.capture.dictationHotkey.trim().toLowerCase();
  settings.capture.meetingHotkey = form.capture.meetingHotkey.trim().toLowerCase();
  settings.storage.exportDir = form.storage.exportDir?.trim() ? form.storage.exportDir : null;
  settings.storage.mirrorDir = form.storage.mirrorDir?.trim() ? form.storage.mirrorDir : null;
  settings.engine.modelPinned =
    form.engine.modelId === stored.engine.modelId
      ? stored.engine.modelPinned
      : pinnedWhenChosen(form.engine.language, form.engine.modelId, kind);
  return settings;
}

// Terms from typed or pasted text: split at commas and line breaks, trimmed,
// empty ones and those already listed left out.
export function addTerms(terms: readonly string[], text: string): string[] {
  const next = [...terms];
  for (const piece of text.split(/[,\r\n]/u)) {
    const term = piece.trim();
    if (term && !next.includes(term)) next.push(term);
  }
  return next;
}

// "4:59" of the seconds left, rounded up, never below 0.
export function countdownText(msLeft: number): string {
  const seconds = Math.max(0, Math.ceil(msLeft / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// "123 456" for a six-digit code, any other code as it is.
export function pairingDigits(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

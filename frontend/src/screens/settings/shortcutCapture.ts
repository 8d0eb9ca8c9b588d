// Turning a key press into a shortcut text the back end's shortcut parser
// takes. The key is read from its physical code, so the combination does not
// depend on the keyboard layout or on what Shift or Alt make of the key.

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type CaptureResult =
  | { kind: 'modifier' }
  | { kind: 'noModifier' }
  | { kind: 'unsupported'; key: string }
  | { kind: 'combination'; combination: string };

const MODIFIER_CODES = /^(Control|Shift|Alt|Meta|OS|Super|Hyper)(Left|Right)?$/;
const MODIFIER_KEYS = new Set(['control', 'shift', 'alt', 'meta', 'os', 'altgraph', 'super', 'hyper']);

const NAMED: Record<string, string> = {
  Tab: 'tab',
  Escape: 'escape',
  Delete: 'delete',
  Space: 'space',
  Enter: 'enter',
  Backspace: 'backspace',
};

export const UNSUPPORTED_KEY_TEXT =
  "That key can't be used in a shortcut. Use a letter, a digit, F1 to F35, Space, Tab, Enter, Backspace, Delete or Escape, with Ctrl, Shift, Alt or Super.";

// The key's name as the shortcut parser knows it, or null when it knows none.
export function keyName(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!.toLowerCase();
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^F([1-9][0-9]?)$/.exec(code);
  if (match && Number(match[1]) <= 35) return `f${match[1]}`;
  return NAMED[code] ?? null;
}

// The modifiers held, in the order ctrl, shift, alt, meta.
export function modifiersOf(press: KeyPress): string[] {
  const mods: string[] = [];
  if (press.ctrlKey) mods.push('ctrl');
  if (press.shiftKey) mods.push('shift');
  if (press.altKey) mods.push('alt');
  if (press.metaKey) mods.push('meta');
  return mods;
}

export function isModifierPress(press: KeyPress): boolean {
  return MODIFIER_CODES.test(press.code) || MODIFIER_KEYS.has(press.key.toLowerCase());
}

export function capturePress(press: KeyPress): CaptureResult {
  if (isModifierPress(press)) return { kind: 'modifier' };
  const mods = modifiersOf(press);
  if (mods.length === 0) return { kind: 'noModifier' };
  const name = keyName(press.code);
  if (name === null) return { kind: 'unsupported', key: press.key === ' ' ? 'space' : press.key.toLowerCase() };
  return { kind: 'combination', combination: [...mods, name].join('+') };
}

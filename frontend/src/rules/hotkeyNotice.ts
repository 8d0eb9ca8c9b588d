// The notice for global shortcuts that another program already holds.
import { shortcutText } from '../kit/shortcutFormat';

export type HotkeyName = 'dictate' | 'meeting';

// The combinations whose conflict was already shown.
export type SeenHotkeys = Partial<Record<HotkeyName, string>>;

export interface HotkeyNoticeInput {
  failures: Record<HotkeyName, boolean>;
  combinations: Record<HotkeyName, string>;
  seen: SeenHotkeys;
}

export interface HotkeyNotice {
  text: string;
  actionLabel: string;
}

// The stored seen object, or empty when it cannot be read.
export function parseSeen(raw: string | null): SeenHotkeys {
  try {
    const value: unknown = raw === null ? null : JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    const seen: SeenHotkeys = {};
    for (const name of ['dictate', 'meeting'] as const) {
      const combination = (value as Record<string, unknown>)[name];
      if (typeof combination === 'string') seen[name] = combination;
    }
    return seen;
  } catch {
    return {};
  }
}

// What to remember as seen, and the notice to show (null for none). A
// combination whose conflict was shown is not reported again until it changes.
export function evaluateHotkeyNotice(input: HotkeyNoticeInput): { seen: SeenHotkeys; notice: HotkeyNotice | null } {
  const seen: SeenHotkeys = {};
  const report: HotkeyName[] = [];
  for (const name of ['dictate', 'meeting'] as const) {
    const combination = input.combinations[name].trim();
    const failed = combination !== '' && input.failures[name];
    if (failed && combination !== input.seen[name]) report.push(name);
    if (combination !== '' && (combination === input.seen[name] || failed)) seen[name] = combination;
  }
  const shown = (name: HotkeyName) => shortcutText(input.combinations[name].trim());
  if (report.length === 2) {
    return {
      seen,
      notice: {
        text: `${shown('dictate')} and ${shown('meeting')} are already in use on your computer, so neither shortcut works.`,
        actionLabel: 'Change shortcuts',
      },
    };
  }
  if (report.length === 1) {
    const name = report[0]!;
    const consequence = name === 'dictate' ? "so Voice Typing won't start." : "so it won't start a meeting.";
    return {
      seen,
      notice: {
        text: `${shown(name)} is already used by another app on your computer, ${consequence}`,
        actionLabel: 'Change shortcut',
      },
    };
  }
  return { seen, notice: null };
}

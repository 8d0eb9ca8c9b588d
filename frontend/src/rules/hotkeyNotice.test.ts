// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { evaluateHotkeyNotice, parseSeen } from './hotkeyNotice';

describe('shortcut conflict notice', () => {
  const combos = { dictate: 'ctrl+alt+d', meeting: 'ctrl+alt+m' };
  it.each([
    ['nothing failed', { dictate: false, meeting: false }, combos, {}, null, {}],
    [
      'dictation shortcut taken',
      { dictate: true, meeting: false },
      combos,
      {},
      "Ctrl + Alt + D is already used by another app on your computer, so Voice Typing won't start.",
      { dictate: 'ctrl+alt+d' },
    ],
    [
      'meeting shortcut taken',
      { dictate: false, meeting: true },
      combos,
      { dictate: 'ctrl+alt+d' },
      "Ctrl + Alt + M is already used by another app on your computer, so it won't start a meeting.",
      { dictate: 'ctrl+alt+d', meeting: 'ctrl+alt+m' },
    ],
    [
      'both taken',
      { dictate: true, meeting: true },
      combos,
      {},
      'Ctrl + Alt + D and Ctrl + Alt + M are already in use on your computer, so neither shortcut works.',
      combos,
    ],
    ['already shown for this combination', { dictate: true, meeting: false }, combos, { dictate: 'ctrl+alt+d' }, null, { dictate: 'ctrl+alt+d' }],
    [
      'a changed combination is reported again',
      { dictate: true, meeting: false },
      { dictate: 'ctrl+alt+k', meeting: 'ctrl+alt+m' },
      { dictate: 'ctrl+alt+d' },
      "Ctrl + Alt + K is already used by another app on your computer, so Voice Typing won't start.",
      { dictate: 'ctrl+alt+k' },
    ],
    ['an empty meeting shortcut never fails', { dictate: false, meeting: true }, { dictate: 'ctrl+alt+d', meeting: '  ' }, {}, null, {}],
  ])('%s', (_, failures, combinations, seen, text, nextSeen) => {
    const result = evaluateHotkeyNotice({ failures, combinations, seen });
    expect(result.notice?.text ?? null).toBe(text);
    expect(result.seen).toEqual(nextSeen);
  });

  it('stays quiet when a fixed conflict breaks again with the same combination', () => {
    const failed = { dictate: true, meeting: false };
    const first = evaluateHotkeyNotice({ failures: failed, combinations: combos, seen: {} });
    const fixed = evaluateHotkeyNotice({ failures: { dictate: false, meeting: false }, combinations: combos, seen: first.seen });
    const again = evaluateHotkeyNotice({ failures: failed, combinations: combos, seen: fixed.seen });
    expect([first.notice?.actionLabel, fixed.notice, again.notice]).toEqual(['Change shortcut', null, null]);
  });

  it.each([
    [null, {}],
    ['not json', {}],
    ['[1]', {}],
    ['{"dictate": 5, "meeting": "ctrl+m"}', { meeting: 'ctrl+m' }],
  ])('stored %j reads as %j', (raw, seen) => {
    expect(parseSeen(raw)).toEqual(seen);
  });
});

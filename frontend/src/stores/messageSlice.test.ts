import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { createAppStore } from './app';
import { STORAGE_KEYS } from './browserStorage';
import type { ToastOptions } from './appTypes';

let store: ReturnType<typeof createAppStore>;

beforeEach(() => {
  installFakeBridge();
  vi.useFakeTimers();
  sessionStorage.clear();
  store = createAppStore();
});
afterEach(() => vi.useRealTimers());

const DISK_FULL = "Your disk was full, so 12 s of this meeting couldn't be recorded.";
const action = { label: 'Show transcript', onClick: () => {} };

// At `at` ms: a toast asked for, or the shown toast's action chosen.
type Step = { at: number; show: string; options?: ToastOptions } | { at: number; choose: true };

// What the screen showed, as [ms, text] each time it changed (null: no toast),
// for steps given in the order of their times.
function screenOf(steps: Step[]): [number, string | null][] {
  const start = Date.now();
  const seen: [number, string | null][] = [];
  const unsubscribe = store.subscribe((state, before) => {
    if (state.toast !== before.toast) seen.push([Date.now() - start, state.toast?.text ?? null]);
  });
  for (const step of steps) {
    vi.advanceTimersByTime(step.at - (Date.now() - start));
    if ('show' in step) store.getState().showToast(step.show, step.options);
    else store.getState().clearToast(store.getState().toast!.id);
  }
  vi.advanceTimersByTime(60_000);
  unsubscribe();
  return seen;
}

describe('toasts', () => {
  // Each toast keeps the screen for its whole time; what comes meanwhile
  // waits its turn, and nothing is dropped.
  it.each<[string, Step[], [number, string | null][]]>([
    [
      'a meeting saved 1.3 s after a dictation',
      [
        { at: 0, show: 'Dictation saved' },
        { at: 1_300, show: 'Meeting saved' },
      ],
      [
        [0, 'Dictation saved'],
        [1_500, 'Meeting saved'],
        [3_000, null],
      ],
    ],
    [
      'a meeting saved 2 s after the disk-full word',
      [
        { at: 0, show: DISK_FULL, options: { durationMs: 10_000 } },
        { at: 2_000, show: 'Meeting saved' },
      ],
      [
        [0, DISK_FULL],
        [10_000, 'Meeting saved'],
        [11_500, null],
      ],
    ],
    [
      'the disk-full word behind a row of others',
      [
        { at: 0, show: 'Copied' },
        { at: 10, show: 'Paste failed', options: { action } },
        { at: 20, show: 'Transcript ready' },
        { at: 30, show: 'Dictation saved' },
        { at: 40, show: DISK_FULL, options: { durationMs: 10_000 } },
        { at: 50, show: 'Meeting saved' },
      ],
      [
        [0, 'Copied'],
        [1_500, 'Paste failed'],
        [11_500, 'Transcript ready'],
        [13_000, 'Dictation saved'],
        [14_500, DISK_FULL],
        [24_500, 'Meeting saved'],
        [26_000, null],
      ],
    ],
    [
      "a toast's action chosen before its time is up",
      [
        { at: 0, show: 'Paste failed', options: { action } },
        { at: 100, show: 'Meeting saved' },
        { at: 2_000, choose: true },
      ],
      [
        [0, 'Paste failed'],
        [2_000, 'Meeting saved'],
        [3_500, null],
      ],
    ],
    [
      'the same plain word asked for three times while it shows',
      [
        { at: 0, show: 'Copied' },
        { at: 200, show: 'Copied' },
        { at: 400, show: 'Copied' },
      ],
      [
        [0, 'Copied'],
        [1_500, 'Copied'],
        [3_000, null],
      ],
    ],
    [
      'two toasts of one text with actions of their own',
      [
        { at: 0, show: 'Paste failed', options: { action } },
        { at: 0, show: 'Paste failed', options: { action } },
      ],
      [
        [0, 'Paste failed'],
        [10_000, 'Paste failed'],
        [20_000, null],
      ],
    ],
    [
      'a word throttled while it shows',
      [
        { at: 0, show: 'Saved', options: { throttleMs: 1_500 } },
        { at: 500, show: 'Saved', options: { throttleMs: 1_500 } },
      ],
      [
        [0, 'Saved'],
        [1_500, null],
      ],
    ],
  ])('%s', (_name, steps, shown) => {
    expect(screenOf(steps)).toEqual(shown);
  });

  it.each<[string, ToastOptions, number]>([
    ['a plain toast', {}, 1_500],
    ['a toast with an action', { action }, 10_000],
    ['a toast of its own time, with an action', { durationMs: 5_000, action }, 5_000],
  ])('%s shows for its time', (_name, options, ms) => {
    expect(screenOf([{ at: 0, show: 'Said', options }])).toEqual([
      [0, 'Said'],
      [ms, null],
    ]);
  });

  it('a late clear of a toast that is gone leaves the one showing', () => {
    store.getState().showToast('Copied');
    const first = store.getState().toast!;
    vi.advanceTimersByTime(1_500);
    store.getState().showToast('Meeting saved');
    store.getState().clearToast(first.id);
    expect(store.getState().toast?.text).toBe('Meeting saved');
  });
});

describe('notices', () => {
  it('keeps each notice, also one that says what another says, and its kind across a page load', () => {
    const text = 'A dictation was interrupted: its recording is in Recordings';
    store.getState().showNotice(text, 'keptAudio');
    store.getState().showNotice(text, 'keptAudio');
    store.getState().showNotice('Your library was repaired');
    expect(store.getState().notices.map(({ text, kind }) => [text, kind])).toEqual([
      [text, 'keptAudio'],
      [text, 'keptAudio'],
      ['Your library was repaired', 'plain'],
    ]);

    store.getState().dismissNotice(store.getState().notices[0].id);
    const reloaded = createAppStore();
    expect(reloaded.getState().notices.map(({ text, kind }) => [text, kind])).toEqual([
      [text, 'keptAudio'],
      ['Your library was repaired', 'plain'],
    ]);
    reloaded.getState().notices.forEach((notice) => reloaded.getState().dismissNotice(notice.id));
    expect(sessionStorage.getItem(STORAGE_KEYS.openNotices)).toBeNull();
  });
});

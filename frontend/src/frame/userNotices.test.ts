import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { openRecordings, startUserNotices } from './userNotices';

type Taken = { text: string; kind: 'plain' | 'keptAudio' };

const NOTICE: Taken = { text: 'A meeting was interrupted: its recording is in Recordings', kind: 'keptAudio' };

let bridge: FakeBridge;
let waiting: Taken[];
let stops: (() => void)[];

// A back end that gives its waiting notices to the first taker.
beforeEach(() => {
  waiting = [];
  stops = [];
  bridge = installFakeBridge().on('app_take_notices', () => waiting.splice(0));
});
afterEach(() => stops.forEach((stop) => stop()));

function page(): Taken[] {
  const shown: Taken[] = [];
  stops.push(startUserNotices((text, kind) => shown.push({ text, kind })));
  return shown;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('notices the back end keeps for the user', () => {
  it.each([
    ['added before the page loads', true, 1],
    ['added after the page loaded, then announced', false, 1],
    ['announced twice', false, 2],
  ])('are shown once when %s', async (_name, beforeLoad, announcements) => {
    if (beforeLoad) waiting.push(NOTICE);
    const shown = page();
    await settle();
    if (!beforeLoad) waiting.push(NOTICE);
    for (let i = 0; i < announcements; i += 1) bridge.deliver('app:notice', null);
    await settle();
    expect(shown).toEqual([NOTICE]);

    // The page loads again (its web process restarted): nothing twice.
    const reloaded = page();
    bridge.deliver('app:notice', null);
    await settle();
    expect(reloaded).toEqual([]);
  });

  // Each notice is its own: two that say the same are both shown, each with
  // what it is about.
  it('shows two notices of one text as two, each with its kind', async () => {
    const plain: Taken = { text: NOTICE.text, kind: 'plain' };
    waiting.push(NOTICE, NOTICE, plain);
    const shown = page();
    await settle();
    expect(shown).toEqual([NOTICE, NOTICE, plain]);
  });

  it('shows nothing when the back end cannot answer', async () => {
    bridge.on('app_take_notices', () => {
      throw new Error('no back end');
    });
    const shown = page();
    await settle();
    expect(shown).toEqual([]);
  });
});

// A Recordings folder that can't be opened is said long enough to read, with
// the back end's words, which name the folder to open another way.
describe('opening Recordings', () => {
  it.each([
    [
      'no file manager opens it',
      { code: 'open_error', message: '/home/dana/ORVEL/Recordings: no file manager' },
      "Couldn't open Recordings: /home/dana/ORVEL/Recordings: no file manager",
    ],
    ['nothing was kept yet', { code: 'not_found', message: 'no recording has been kept yet' }, "Couldn't open Recordings: no recording has been kept yet"],
  ])('when %s', async (_case, failure, said) => {
    bridge.on('system_open_recordings', () => Promise.reject(failure));
    const toast = vi.fn();
    await openRecordings(toast);
    expect(toast).toHaveBeenCalledTimes(1);
    const [text, options] = toast.mock.calls[0]!;
    expect(text).toBe(said);
    expect(options?.durationMs ?? 0).toBeGreaterThanOrEqual(6_000);
  });
});

import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { KeptEdit, MeetingRecord } from '../bridge';
import { QuitFinishingDialog } from '../screens/account/QuitFinishingDialog';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { meetingRecord } from '../test/meetingRecord';
import { recordToasts } from '../test/toasts';
import { useAppStore } from './app';
import { startKeptEditsReport } from './keptEdits';
import { MAX_SAVE_ATTEMPTS } from './retries';

// An edit the busy library refused is kept by the back end for the next
// start: the quit question says the next start saves it, or plainly that a
// quit loses it when the back end could not keep it; the next start stores
// what was kept and says so.

const BUSY = { code: 'storage_error', message: 'database is locked' };
const appAtStart = useAppStore.getState();
const meeting: MeetingRecord = { ...meetingRecord('m', 'Weekly sync'), segments: [], actionItems: [{ id: 4, text: 'Send notes', isDone: false }] };

let bridge: FakeBridge;
let stop = () => {};
// what the back end keeps, as a file would
let kept: KeptEdit[];
let keepRefused: boolean;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useAppStore.setState(appAtStart, true);
  kept = [];
  keepRefused = false;
  bridge = installFakeBridge()
    .on('library_list_meetings', () => [meeting])
    .on('library_get_meeting', () => meeting)
    .on('library_list_dictations', () => [])
    .on('library_kept_edits', () => kept)
    .on('library_keep_edits', ({ edits }) => {
      if (keepRefused) return Promise.reject({ code: 'edits_not_kept', message: 'disk full' });
      kept = edits;
      return null;
    });
});

afterEach(() => {
  stop();
  vi.useRealTimers();
});

const start = async () => {
  stop = startKeptEditsReport();
  await vi.advanceTimersByTimeAsync(0);
  await useAppStore.getState().loadLibrary();
};
const ask = () => act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action: 'quit', pending: [{ kind: 'library-edit', label: 'x' }] }));
const lead = () => screen.getByRole('alertdialog').querySelector('p')!.textContent;
const listed = () => Array.from(screen.getByRole('list', { name: 'Not saved yet' }).querySelectorAll('li')).map((row) => row.textContent);

describe('an edit the library refused, at a quit', () => {
  it.each([
    { name: 'kept by the back end', refused: false, triesRunOut: false, lead: "Saving it is tried again. If you quit now, ORVEL saves your changes the next time it starts." },
    { name: 'kept by the back end, its tries run out', refused: false, triesRunOut: true, lead: 'If you quit now, ORVEL saves your changes the next time it starts.' },
    { name: 'that the back end could not keep', refused: true, triesRunOut: false, lead: 'Saving it is tried again. If you quit now, your changes are lost.' },
  ])('is said as it stands: $name', async ({ refused, triesRunOut, lead: expected }) => {
    keepRefused = refused;
    bridge.on('library_add_action_item', () => Promise.reject(BUSY));
    await start();
    render(createElement(QuitFinishingDialog));
    await act(() => useAppStore.getState().appendActionItem('m', 'Call the caterer'));
    if (triesRunOut) await act(() => vi.advanceTimersByTimeAsync(2 * 60 * 60_000));
    ask();
    expect(lead()).toBe(expected);
    expect(listed()).toEqual(['the new action item “Call the caterer”']);
    expect(kept.map(({ edit }) => edit)).toEqual(refused ? [] : [{ kind: 'item-add', meetingId: 'm', text: 'Call the caterer' }]);
    if (triesRunOut) expect(bridge.count('library_add_action_item')).toBe(MAX_SAVE_ATTEMPTS);
  });

  it('says which edit a quit would lose when only a newer one could not be kept, beside what ORVEL heard', async () => {
    bridge.on('library_update_meeting_title', () => Promise.reject(BUSY)).on('library_set_speaker_name', () => Promise.reject(BUSY));
    await start();
    render(createElement(QuitFinishingDialog));
    await act(() => useAppStore.getState().renameMeeting('m', 'Roadmap'));
    keepRefused = true;
    await act(() => useAppStore.getState().renameSpeaker('m', 0, 'Dana'));
    act(() => useAppStore.setState({ unsavedDictations: [{ save: 1, text: 'Call the bank' }] }));
    ask();
    expect(lead()).toBe(
      "Saving it is tried again. If you quit now, ORVEL saves what it heard and some of your changes the next time it starts, but the changes marked “can't be kept” are lost.",
    );
    expect(listed()).toEqual(['a dictation: “Call the bank”', 'the meeting title “Roadmap”', "the speaker name “Dana” (can't be kept)"]);
  });
});

describe('edits kept from before, at the next start', () => {
  const callTheCaterer: KeptEdit = { key: 'earlier-1', edit: { kind: 'item-add', meetingId: 'm', text: 'Call the caterer' } };
  const roadmap: KeptEdit = { key: 'earlier-2', edit: { kind: 'title', meetingId: 'm', title: 'Roadmap' } };

  it.each([
    { name: 'stored at once', storedBefore: false, refusals: 0, adds: 1 },
    { name: 'stored once the library is free', storedBefore: false, refusals: 2, adds: 3 },
    { name: 'stored already just before the quit', storedBefore: true, refusals: 0, adds: 0 },
  ])('are stored once and said: $name', async ({ storedBefore, refusals, adds }) => {
    kept = [callTheCaterer, roadmap];
    let refused = refusals;
    const stored = { ...meeting, actionItems: [...meeting.actionItems, { id: 5, text: 'Call the caterer', isDone: false }] };
    bridge
      .on('library_get_meeting', () => (storedBefore ? stored : meeting))
      .on('library_add_action_item', () => (refused-- > 0 ? Promise.reject(BUSY) : 5))
      .on('library_update_meeting_title', () => null);
    const { said, stop: stopToasts } = recordToasts(useAppStore);
    await start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count('library_add_action_item')).toBe(adds);
    expect(bridge.argsOf('library_update_meeting_title')).toEqual([{ id: 'm', title: 'Roadmap' }]);
    expect(useAppStore.getState().unsavedEdits).toEqual([]);
    expect(kept).toEqual([]);
    expect(said.filter((text) => text.startsWith('Change saved')).sort()).toEqual(['Change saved: the meeting title “Roadmap”', 'Change saved: the new action item “Call the caterer”']);
    stopToasts();
  });

  it('keeps what was kept until it is taken back, and a newer edit of the same thing made meanwhile wins', async () => {
    kept = [roadmap, callTheCaterer];
    let answer: (list: KeptEdit[]) => void = () => {};
    bridge.on('library_kept_edits', () => new Promise((resolve) => (answer = resolve))).on('library_update_meeting_title', () => Promise.reject(BUSY)).on('library_add_action_item', () => Promise.reject(BUSY));
    stop = startKeptEditsReport();
    await useAppStore.getState().loadLibrary();
    await useAppStore.getState().renameMeeting('m', 'Budget');
    expect(bridge.count('library_keep_edits')).toBe(0);
    answer(kept);
    await vi.advanceTimersByTimeAsync(0);
    expect(kept.map(({ edit }) => edit)).toEqual([callTheCaterer.edit, { kind: 'title', meetingId: 'm', title: 'Budget' }]);
    expect(bridge.argsOf('library_update_meeting_title').map((args) => args.title)).toEqual(['Budget']);
  });
});

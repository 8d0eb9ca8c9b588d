import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingRecord } from '../bridge';
import { defaultSettings } from '../rules/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { meetingRecord } from '../test/meetingRecord';
import { createAppStore } from './app';
import { STORAGE_KEYS } from './browserStorage';
import { resetSettingsForTests, useSettingsStore } from './settings';
import { latestToast, recordToasts } from '../test/toasts';
import { withUnsavedEdits, type ShownMeeting } from '../rules/libraryEdits';
import { pendingWorkOf } from './pendingWork';
import { MAX_SAVE_ATTEMPTS } from './retries';

let bridge: FakeBridge;
let store: ReturnType<typeof createAppStore>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  resetSettingsForTests();
  bridge = installFakeBridge();
  store = createAppStore();
});

describe('library', () => {
  it('loads meetings (dropping vanished ones) and dictations in one change', async () => {
    bridge
      .on('library_list_meetings', () => [meetingRecord('a', 'A'), meetingRecord('gone', 'G'), meetingRecord('b', 'B')])
      .on('library_get_meeting', ({ id }) => (id === 'gone' ? null : meetingRecord(id, id.toUpperCase())))
      .on('library_list_dictations', () => [{ id: 'd', createdAt: 'x', text: 'one two', exportedPath: '/t/D.txt' }]);
    const changes: string[][] = [];
    store.subscribe((state) => changes.push(state.meetings.map((meeting) => meeting.id)));
    await store.getState().loadLibrary();
    expect(changes).toEqual([['a', 'b']]);
    expect(store.getState().transcripts.map((view) => [view.filename, view.words])).toEqual([['D.txt', 2]]);
  });

  it('keeps the lists when loading fails, and lets only the newest of two loads land', async () => {
    bridge
      .on('library_list_meetings', () => [meetingRecord('a', 'A')])
      .on('library_get_meeting', ({ id }) => meetingRecord(id, id))
      .on('library_list_dictations', () => []);
    await store.getState().loadLibrary();
    expect(store.getState().meetings).toHaveLength(1);
    bridge.on('library_list_dictations', () => Promise.reject({ code: 'storage_lock', message: 'locked' }));
    await store.getState().loadLibrary();
    expect(store.getState().meetings.map((meeting) => meeting.id)).toEqual(['a']);

    let releaseOld!: () => void;
    const old = new Promise<void>((resolve) => (releaseOld = resolve));
    let calls = 0;
    bridge
      .on('library_list_dictations', () => [])
      .on('library_list_meetings', async () => (++calls === 1 ? (await old, [meetingRecord('old', 'old')]) : [meetingRecord('new', 'new')]));
    const first = store.getState().loadLibrary();
    await store.getState().loadLibrary();
    releaseOld();
    await first;
    expect(store.getState().meetings.map((meeting) => meeting.id)).toEqual(['new']);
  });

  it.each([
    ['renameMeeting', () => store.getState().renameMeeting('m', '   '), 0],
    ['editActionItem', () => store.getState().editActionItem(3, ''), 0],
    ['appendActionItem', () => store.getState().appendActionItem('m', ' Call Bo '), 1],
  ] as const)('%s does nothing with a blank text and trims the rest', async (_, run, calls) => {
    await run();
    const edits = bridge.calls.filter((call) => call.command !== 'library_list_meetings' && call.command !== 'library_list_dictations');
    expect(edits).toHaveLength(calls);
    if (calls) expect(edits[0]!.args).toEqual({ id: 'm', text: 'Call Bo' });
  });

  it('tells whether a delete worked, says why one failed, and reloads either way', async () => {
    await expect(store.getState().deleteMeeting('m')).resolves.toBe(true);
    bridge.on('library_delete_meeting', () => Promise.reject({ code: 'storage_error', message: 'database is locked' }));
    await expect(store.getState().deleteMeeting('m')).resolves.toBe(false);
    expect(latestToast(store.getState())?.text).toBe("ORVEL couldn't delete this meeting: database is locked");
    expect(bridge.count('library_list_meetings')).toBe(2);
  });
});

// The library refuses an edit while it is busy (another writer holds it).
const BUSY = { code: 'storage_error', message: 'database is locked' };

const withItem: MeetingRecord = { ...meetingRecord('m', 'Weekly sync'), actionItems: [{ id: 4, text: 'Send notes', isDone: false }] };

// The library holds the meeting `m` with one action item, and the page has
// loaded it; the timers are the test's.
async function loadedWithItem(): Promise<void> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  bridge
    .on('library_list_meetings', () => [withItem])
    .on('library_get_meeting', () => withItem)
    .on('library_list_dictations', () => []);
  await store.getState().loadLibrary();
}

describe('edits the library refuses', () => {
  // the edit, the command that stores it, and how the meeting shows it meanwhile
  const EDITS = [
    {
      name: 'a new action item',
      run: () => store.getState().appendActionItem('m', 'Book the room'),
      command: 'library_add_action_item',
      label: 'the new action item “Book the room”',
      shown: (view: ShownMeeting) => view.shownItems.map((item) => [item.text, item.unsaved]),
      expected: [['Send notes', false], ['Book the room', true]],
    },
    {
      name: "a meeting's rename",
      run: () => store.getState().renameMeeting('m', 'Roadmap'),
      command: 'library_update_meeting_title',
      label: 'the meeting title “Roadmap”',
      shown: (view: ShownMeeting) => view.title,
      expected: 'Roadmap',
    },
    {
      name: "a speaker's name",
      run: () => store.getState().renameSpeaker('m', 0, 'Dana'),
      command: 'library_set_speaker_name',
      label: 'the speaker name “Dana”',
      shown: (view: ShownMeeting) => view.channels.find((channel) => channel.id === 0)?.label,
      expected: 'Dana',
    },
    {
      name: 'an action item ticked',
      run: () => store.getState().setActionItemDone(4, true),
      command: 'library_toggle_action_item',
      label: 'the action item “Send notes” marked done',
      shown: (view: ShownMeeting) => view.shownItems.map((item) => [item.isDone, item.unsaved]),
      expected: [[true, true]],
    },
    {
      name: 'an action item reworded',
      run: () => store.getState().editActionItem(4, 'Send the notes'),
      command: 'library_update_action_item',
      label: 'the action item “Send the notes”',
      shown: (view: ShownMeeting) => view.shownItems.map((item) => [item.text, item.unsaved]),
      expected: [['Send the notes', true]],
    },
  ] as const;

  beforeEach(loadedWithItem);
  afterEach(() => vi.useRealTimers());

  const shownMeeting = () => withUnsavedEdits(store.getState().meetings[0]!, store.getState().unsavedEdits);

  it.each(EDITS)('keeps $name, says so, shows it and lists it until a later try stores it', async ({ run, command, label, shown, expected }) => {
    let refusals = 2;
    bridge.on(command, () => (refusals-- > 0 ? Promise.reject(BUSY) : null));
    const { said, stop } = recordToasts(store);
    await run();
    expect(said).toEqual(["ORVEL couldn't save this change yet. It's kept and saving is tried again."]);
    expect(pendingWorkOf(store.getState())).toEqual([{ kind: 'library-edit', label }]);
    expect(shown(shownMeeting())).toEqual(expected);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count(command)).toBe(3);
    expect(pendingWorkOf(store.getState())).toEqual([]);
    expect(said).toEqual(["ORVEL couldn't save this change yet. It's kept and saving is tried again.", 'Change saved']);
    stop();
  });

  it.each(EDITS)('shows $name without a gap while the stored meeting reloads after a later try', async ({ run, command, shown, expected }) => {
    let refusals = 1;
    bridge.on(command, () => (refusals-- > 0 ? Promise.reject(BUSY) : null));
    await run();
    let reloaded: (stored: MeetingRecord) => void = () => {};
    bridge
      .on('library_get_meeting', () => new Promise<MeetingRecord>((resolve) => (reloaded = resolve)))
      .on('library_list_meetings', () => new Promise<MeetingRecord[]>(() => {}));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count(command)).toBe(2);
    expect(shown(shownMeeting())).toEqual(expected);
    reloaded({ ...withItem, title: 'Stored' });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().unsavedEdits).toEqual([]);
    expect(shownMeeting().title).toBe('Stored');
  });

  it('tries only the newest of two edits of the same thing, and each new action item on its own', async () => {
    bridge.on('library_update_meeting_title', () => Promise.reject(BUSY)).on('library_add_action_item', () => Promise.reject(BUSY));
    await store.getState().renameMeeting('m', 'First');
    await store.getState().renameMeeting('m', 'Second');
    await store.getState().appendActionItem('m', 'One');
    await store.getState().appendActionItem('m', 'Two');
    expect(pendingWorkOf(store.getState()).map((row) => row.label)).toEqual([
      'the meeting title “Second”',
      'the new action item “One”',
      'the new action item “Two”',
    ]);
    bridge.on('library_update_meeting_title', () => null).on('library_add_action_item', () => 1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.argsOf('library_update_meeting_title').map((args) => args.title)).toEqual(['First', 'Second', 'Second']);
    expect(bridge.argsOf('library_add_action_item').map((args) => args.text)).toEqual(['One', 'Two', 'One', 'Two']);
    expect(store.getState().unsavedEdits).toEqual([]);
  });

  it('keeps an edit whose tries ran out listed as not saved, and drops one whose meeting was deleted, saying each', async () => {
    bridge.on('library_update_meeting_title', () => Promise.reject(BUSY)).on('library_add_action_item', () =>
      Promise.reject({ code: 'meeting_not_found', message: 'meeting m not found' }),
    );
    const { said, stop } = recordToasts(store);
    await store.getState().appendActionItem('m', 'Book the room');
    expect(store.getState().unsavedEdits).toEqual([]);
    await store.getState().renameMeeting('m', 'Roadmap');
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(bridge.count('library_update_meeting_title')).toBe(MAX_SAVE_ATTEMPTS);
    expect(pendingWorkOf(store.getState())).toEqual([{ kind: 'library-edit', label: 'the meeting title “Roadmap”' }]);
    expect(said).toEqual([
      "ORVEL couldn't save this change: meeting m not found",
      "ORVEL couldn't save this change yet. It's kept and saving is tried again.",
      "ORVEL couldn't save this change: database is locked",
    ]);
    stop();
  });
});

// What the page asks the library may answer in any order: a delete, a
// reload of one meeting and a load of the whole library, two edits of one
// thing.
describe('edits and loads out of order', () => {
  const withTwo: MeetingRecord = { ...withItem, actionItems: [...withItem.actionItems, { id: 5, text: 'Call the caterer', isDone: false }] };
  type Held = { resolve: (value: unknown) => void; reject: (error: unknown) => void; args: Record<string, unknown> };
  let held: Record<string, Held[]>;
  // the command's calls wait until the test answers them
  const hold = (command: 'library_update_meeting_title' | 'library_get_meeting') => {
    held[command] = [];
    bridge.on(command, (args) => new Promise<never>((resolve, reject) => held[command]!.push({ resolve: resolve as (value: unknown) => void, reject, args: { ...args } })));
  };
  const answer = async (command: string, value: unknown, refuse = false) => {
    const call = held[command]!.shift()!;
    if (refuse) call.reject(value);
    else call.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };

  beforeEach(async () => {
    held = {};
    await loadedWithItem();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: 'refused and waiting for its next try', order: ['refuse', 'delete'] },
    { name: 'stored after the delete', order: ['delete', 'store'] },
    { name: 'refused after the delete', order: ['delete', 'refuse'] },
  ])('a deleted meeting takes its edits along: an edit $name', async ({ order }) => {
    hold('library_update_meeting_title');
    const { said, stop } = recordToasts(store);
    void store.getState().renameMeeting('m', 'Roadmap');
    await vi.advanceTimersByTimeAsync(0);
    bridge.on('library_list_meetings', () => []).on('library_get_meeting', () => null);
    for (const step of order) {
      if (step === 'delete') await store.getState().deleteMeeting('m');
      else await answer('library_update_meeting_title', step === 'refuse' ? BUSY : null, step === 'refuse');
    }
    expect(store.getState().unsavedEdits).toEqual([]);
    expect(pendingWorkOf(store.getState())).toEqual([]);
    bridge.on('library_update_meeting_title', () => Promise.reject({ code: 'meeting_not_found', message: 'meeting not found' }));
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(bridge.count('library_update_meeting_title')).toBe(1);
    expect(said.filter((text) => text !== "ORVEL couldn't save this change yet. It's kept and saving is tried again.")).toEqual([]);
    stop();
  });

  // A new action item is stored and its meeting reloads while a load of the
  // whole library, asked earlier or later, is on its way.
  it.each([
    { name: 'a whole load asked before lands after the reload', order: ['load', 'edit', 'reload lands', 'load lands'], items: ['Send notes', 'Call the caterer'] },
    { name: 'a whole load asked before lands first', order: ['load', 'edit', 'load lands', 'reload lands'], items: ['Send notes', 'Call the caterer'] },
    { name: 'a whole load asked after lands first', order: ['edit', 'load', 'load lands', 'reload lands'], items: ['Send notes', 'Call the caterer', 'Book the room'] },
    { name: 'a whole load asked after lands after', order: ['edit', 'load', 'reload lands', 'load lands'], items: ['Send notes', 'Call the caterer', 'Book the room'] },
  ])('the newest read of a meeting shows: $name', async ({ order, items }) => {
    hold('library_get_meeting');
    bridge.on('library_add_action_item', () => 5);
    let loading: Promise<void> | null = null;
    let loadAnswer: MeetingRecord = withItem;
    for (const step of order) {
      if (step === 'load') {
        // what the library holds when the whole load reads it
        loadAnswer = order.indexOf('load') < order.indexOf('edit') ? withItem : { ...withTwo, actionItems: [...withTwo.actionItems, { id: 6, text: 'Book the room', isDone: false }] };
        loading = store.getState().loadLibrary();
        await vi.advanceTimersByTimeAsync(0);
      } else if (step === 'edit') {
        void store.getState().appendActionItem('m', 'Call the caterer');
        await vi.advanceTimersByTimeAsync(0);
      } else {
        // the reload is the call asked last when the load was asked first
        const calls = held.library_get_meeting!;
        const reloadFirst = order.indexOf('edit') < order.indexOf('load');
        const index = step === 'reload lands' ? (reloadFirst ? 0 : calls.length - 1) : reloadFirst ? calls.length - 1 : 0;
        const [call] = calls.splice(index, 1);
        call!.resolve(step === 'reload lands' ? withTwo : loadAnswer);
        await vi.advanceTimersByTimeAsync(0);
      }
    }
    await loading;
    expect(store.getState().meetings[0]!.actionItemRows.map((item) => item.text)).toEqual(items);
    expect(store.getState().unsavedEdits).toEqual([]);
  });

  it.each([
    { name: 'the first is stored', first: 'store' },
    { name: 'the first is refused', first: 'refuse' },
  ])('sends one edit of a thing at a time, the newest after the one on its way: $name', async ({ first }) => {
    hold('library_update_meeting_title');
    void store.getState().renameMeeting('m', 'First');
    await vi.advanceTimersByTimeAsync(0);
    void store.getState().renameMeeting('m', 'Second');
    void store.getState().renameMeeting('m', 'Third');
    await vi.advanceTimersByTimeAsync(0);
    expect(held.library_update_meeting_title!.map((call) => call.args.title)).toEqual(['First']);
    expect(pendingWorkOf(store.getState()).map((row) => row.label)).toEqual(['the meeting title “Third”']);
    await answer('library_update_meeting_title', first === 'refuse' ? BUSY : null, first === 'refuse');
    expect(held.library_update_meeting_title!.map((call) => call.args.title)).toEqual(['Third']);
    await answer('library_update_meeting_title', null);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(bridge.argsOf('library_update_meeting_title').map((args) => args.title)).toEqual(['First', 'Third']);
    expect(store.getState().unsavedEdits).toEqual([]);
  });
});

describe('legacy import', () => {
  const legacyMeetings = JSON.stringify([{ title: 'Old meeting' }]);

  it('imports into an empty library once and removes the lists', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyMeetings, legacyMeetings);
    localStorage.setItem(STORAGE_KEYS.legacyTranscripts, '{"not":"a list"}');
    bridge.on('library_list_meetings', () => []).on('library_list_dictations', () => []).on('library_import_legacy', () => ({ imported: 1, meetings: 1, dictations: 0 }));
    await store.getState().importLegacyIfNeeded();
    expect(bridge.argsOf('library_import_legacy')).toEqual([{ payload: { meetings: [{ title: 'Old meeting' }], transcripts: [] } }]);
    expect(localStorage.getItem(STORAGE_KEYS.legacyMeetings)).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.legacyImportDone)).toBe('true');
    await store.getState().importLegacyIfNeeded();
    expect(bridge.count('library_import_legacy')).toBe(1);
  });

  it('imports nothing into a library that holds a meeting, and removes the lists', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyMeetings, legacyMeetings);
    bridge.on('library_list_meetings', () => [meetingRecord('a', 'A')]).on('library_list_dictations', () => []);
    await store.getState().importLegacyIfNeeded();
    expect(bridge.count('library_import_legacy')).toBe(0);
    expect(localStorage.getItem(STORAGE_KEYS.legacyMeetings)).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.legacyImportDone)).toBe('true');
  });

  it('keeps the lists for the next start when something fails', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyMeetings, legacyMeetings);
    bridge.on('library_list_meetings', () => []).on('library_list_dictations', () => []).on('library_import_legacy', () => Promise.reject({ code: 'storage_error', message: 'x' }));
    await store.getState().importLegacyIfNeeded();
    expect(localStorage.getItem(STORAGE_KEYS.legacyMeetings)).toBe(legacyMeetings);
    expect(localStorage.getItem(STORAGE_KEYS.legacyImportDone)).toBeNull();
    expect(console.error).toHaveBeenCalledWith('legacy import failed', expect.anything());
  });
});

describe('file transcription', () => {
  beforeEach(() => {
    const settings = defaultSettings();
    settings.engine = { ...settings.engine, language: ' de ', creativity: 0.2, terms: ['Kesto'], modelId: 'small' };
    settings.storage.keepAudio = false;
    useSettingsStore.setState({ config: settings, loaded: true });
  });

  it('starts a job with the settings, follows its progress and opens the transcript', async () => {
    bridge.on('file_transcribe_start', () => 'job-1');
    await store.getState().startFileTranscribe('/home/u/interview.final.mp4');
    expect(bridge.argsOf('file_transcribe_start')).toEqual([
      { opts: { path: '/home/u/interview.final.mp4', keepAudio: false, modelId: 'small', temperature: 0.2, prompt: 'Kesto', language: 'de' } },
    ]);
    expect(store.getState().fileTranscribe).toEqual({ jobId: 'job-1', title: 'interview.final', stage: 'preparing', processedCs: 0, totalCs: 0 });

    store.getState().applyFileTranscribeProgress({ jobId: 'other', stage: 'transcribing', processedCs: 9, totalCs: 9, title: 'x' });
    store.getState().applyFileTranscribeProgress({ jobId: 'job-1', stage: 'transcribing', processedCs: 100, totalCs: 900, title: '' });
    expect(store.getState().fileTranscribe).toMatchObject({ title: 'interview.final', stage: 'transcribing', processedCs: 100, totalCs: 900 });

    await store.getState().startFileTranscribe('/second.wav');
    expect(store.getState().toast?.text).toBe('ORVEL is already transcribing a file');
    expect(bridge.count('file_transcribe_start')).toBe(1);

    store.getState().finishFileTranscribe({ jobId: 'job-1', meetingId: 'm-9' });
    expect(store.getState()).toMatchObject({ fileTranscribe: null, fileTranscriptModalId: 'm-9' });
    expect(latestToast(store.getState())?.text).toBe('Transcript ready');
  });

  it('takes the file from the dialog, and nothing when it is cancelled', async () => {
    const dialog = vi.fn().mockResolvedValueOnce(null).mockResolvedValueOnce('/a.wav');
    window.__ORVEL__ = { ...window.__ORVEL__!, facility: (name, args) => (name === 'dialog.open' ? dialog(args) : Promise.resolve(null)) };
    await store.getState().startFileTranscribe();
    expect(bridge.count('file_transcribe_start')).toBe(0);
    await store.getState().startFileTranscribe();
    expect(bridge.argsOf('file_transcribe_start')[0]?.opts.path).toBe('/a.wav');
    expect(dialog.mock.calls[0]![0]).toMatchObject({ multiple: false, directory: false });
  });

  it.each([
    [{ code: 'meeting_in_progress', message: 'ORVEL is recording a meeting right now. Stop the meeting first.' }, 'ORVEL is recording a meeting right now. Stop the meeting first.'],
    ['Command file_transcribe_start not found', "ORVEL couldn't start this transcription."],
  ])('shows why a start failed', async (error, text) => {
    bridge.on('file_transcribe_start', () => Promise.reject(error));
    await store.getState().startFileTranscribe('/a.wav');
    expect(store.getState().toast).toMatchObject({ text, durationMs: 5000 });
    expect(store.getState().fileTranscribe).toBeNull();
  });

  it('ends on cancel and ignores the late events of the cancelled job', async () => {
    bridge.on('file_transcribe_start', () => 'job-1');
    await store.getState().startFileTranscribe('/a.wav');
    await store.getState().cancelFileTranscribe();
    expect(store.getState().fileTranscribe).toBeNull();
    expect(bridge.count('file_transcribe_cancel')).toBe(1);
    store.getState().failFileTranscribe({ jobId: 'job-1', message: 'Stopped. Nothing was saved.', cancelled: true });
    expect(store.getState().toast).toBeNull();
  });

  it('shows a failure unless the job was cancelled', async () => {
    bridge.on('file_transcribe_start', () => 'job-2');
    await store.getState().startFileTranscribe('/a.wav');
    store.getState().failFileTranscribe({ jobId: 'job-2', message: 'No speech was found in this file. Nothing was saved.', cancelled: false });
    expect(store.getState().toast).toMatchObject({ text: 'No speech was found in this file. Nothing was saved.', durationMs: 5000 });
  });
});

describe('toasts', () => {
  it('throttles the same text and clears only the toast it names', () => {
    vi.useFakeTimers();
    store.getState().showToast('Saved', { throttleMs: 1500 });
    const first = store.getState().toast!;
    store.getState().showToast('Saved', { throttleMs: 1500 });
    expect(store.getState().toast).toBe(first);
    vi.advanceTimersByTime(1500);
    store.getState().showToast('Saved', { throttleMs: 1500 });
    const second = store.getState().toast!;
    expect(second.id).toBe(first.id + 1);
    store.getState().clearToast(first.id);
    expect(store.getState().toast).toBe(second);
    store.getState().clearToast(second.id);
    expect(store.getState().toast).toBeNull();
    vi.useRealTimers();
  });
});

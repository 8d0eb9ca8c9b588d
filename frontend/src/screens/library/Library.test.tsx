import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DictationRow, MeetingRecord, MeetingRow } from '../../bridge';
import { useAppStore } from '../../stores/app';
import { resetSettingsForTests } from '../../stores/settings';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { finishingMeeting } from '../../test/finishingMeetings';
import { LibraryScreen } from './LibraryScreen';
import { MeetingDetail } from './MeetingDetail';
import { latestToast } from '../../test/toasts';

let bridge: FakeBridge;
let records: MeetingRecord[];
let dictations: DictationRow[];
const DAY = 86_400_000;

const polishJob = { meetingId: 'a', run: async () => [] };

function meeting(id: string, over: Partial<MeetingRecord> = {}): MeetingRecord {
  return {
    id,
    title: `Meeting ${id}`,
    createdAt: new Date(Date.now() - DAY).toISOString(),
    durationSec: 600,
    language: 'en',
    modelId: null,
    audioPath: null,
    summary: 'Talked about the roadmap\nand more',
    exportedPath: `/export/${id}.txt`,
    speakerCount: 2,
    source: 'meeting',
    untranscribedSec: 0,
    segments: [
      { id: 1, startCs: 0, stopCs: 200, speaker: 0, text: 'Hello there' },
      { id: 2, startCs: 6500, stopCs: 6800, speaker: 1, text: 'Hi, good morning' },
    ],
    actionItems: [],
    speakerNames: [],
    ...over,
  };
}

function dictation(id: string, over: Partial<DictationRow> = {}): DictationRow {
  return { id, createdAt: new Date(Date.now() - DAY).toISOString(), text: `Note ${id} text`, exportedPath: `/export/Dictation ${id}.txt`, ...over };
}

const rowOf = (record: MeetingRecord): MeetingRow => {
  const row: Partial<MeetingRecord> = { ...record };
  delete row.segments;
  delete row.actionItems;
  delete row.speakerNames;
  return row as MeetingRow;
};

// The library commands over the records above.
function serveLibrary(b: FakeBridge) {
  b.on('library_list_meetings', () => records.map(rowOf))
    .on('library_get_meeting', ({ id }) => records.find((record) => record.id === id) ?? null)
    .on('library_list_dictations', () => dictations)
    .on('library_delete_meeting', ({ id }) => {
      records = records.filter((record) => record.id !== id);
      return null;
    })
    .on('library_set_speaker_name', ({ id, speaker, name }) => {
      const record = records.find((item) => item.id === id)!;
      record.speakerNames = [...record.speakerNames.filter((entry) => entry.speaker !== speaker), { speaker, name }];
      return null;
    })
    .on('library_update_meeting_title', ({ id, title }) => {
      records.find((item) => item.id === id)!.title = title;
      return null;
    })
    .on('library_add_action_item', ({ id, text }) => {
      const record = records.find((item) => item.id === id)!;
      record.actionItems = [...record.actionItems, { id: record.actionItems.length + 1, text, isDone: false }];
      return record.actionItems.length;
    })
    .on('library_toggle_action_item', ({ id, done }) => {
      for (const record of records) for (const item of record.actionItems) if (item.id === id) item.isDone = done;
      return null;
    });
}

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  setWidth(1024);
  records = [];
  dictations = [];
  useAppStore.setState({ meetings: [], transcripts: [], toast: null, toastsWaiting: [], fileTranscribe: null, finishingMeetings: {}, meetingPolishes: {}, unsavedEdits: [] });
  bridge = installFakeBridge();
  serveLibrary(bridge);
});

const rowTitles = () => screen.queryAllByTestId('library-row').map((row) => row.querySelector('span span')?.textContent);

describe('the Library', { timeout: 30_000 }, () => {
  it('empty: each tab says what shows up there', async () => {
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    expect(await screen.findByText("No meetings yet. Record your first one and it'll show up here.")).toBeInTheDocument();
    expect(screen.getByText('0 meetings · 0 min captured')).toBeInTheDocument();
    await user.click(screen.getByRole('radio', { name: 'Files' }));
    expect(screen.getByText('No files yet. Pick an audio or video file and its transcript shows up here.')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Transcribe a file' })).toHaveLength(2);
    expect(screen.getByPlaceholderText('Search files')).toBeInTheDocument();
    await user.click(screen.getByRole('radio', { name: 'Transcripts' }));
    expect(screen.getByText("No dictations yet. Press your shortcut, start talking, and they'll show up here.")).toBeInTheDocument();
    expect(screen.getByText('0 transcripts · 0 words')).toBeInTheDocument();
  });

  it('loading: the list fills in when the library arrives', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    records = [meeting('a')];
    bridge.on('library_list_meetings', async () => {
      await gate;
      return records.map(rowOf);
    });
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    expect(screen.queryAllByTestId('library-row')).toHaveLength(0);
    release();
    await waitFor(() => expect(rowTitles()).toEqual(['Meeting a']));
  });

  it('full: groups by week, sorts by title without headings, searches within the tab, counts the whole tab', async () => {
    records = [
      meeting('a', { title: 'Zeta review', createdAt: new Date(Date.now() - DAY).toISOString(), durationSec: 3000 }),
      meeting('b', { title: 'Alpha plan', createdAt: new Date(Date.now() - 7 * DAY).toISOString(), durationSec: 2400 }),
      meeting('c', { title: 'Budget', createdAt: new Date(Date.now() - 2 * DAY).toISOString(), summary: null, durationSec: 20 }),
      meeting('f', { title: 'interview.mp3', source: 'file' }),
    ];
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await waitFor(() => expect(rowTitles()).toEqual(['Zeta review', 'Budget', 'Alpha plan']));
    expect(screen.getByText('3 meetings · 1.5 hours captured')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'This week' })).toBeInTheDocument();
    const earlier = screen.getByRole('heading', { name: 'Earlier' }).parentElement!;
    expect(within(earlier).getByText('Alpha plan')).toBeInTheDocument();
    expect(screen.getByText('Summary: coming soon.')).toBeInTheDocument();
    expect(screen.getByText('50:00')).toBeInTheDocument();
    expect(screen.getByText('00:20')).toBeInTheDocument();

    await user.selectOptions(screen.getByRole('combobox', { name: 'Sort' }), 'title');
    expect(rowTitles()).toEqual(['Alpha plan', 'Budget', 'Zeta review']);
    expect(screen.queryByRole('heading', { name: 'This week' })).toBeNull();

    await user.type(screen.getByRole('searchbox'), ' ');
    expect(rowTitles()).toEqual(['Alpha plan', 'Zeta review']);
    expect(screen.getByText('3 meetings · 1.5 hours captured')).toBeInTheDocument();
    await user.type(screen.getByRole('searchbox'), 'nothing');
    expect(screen.getByText('No results for your search')).toBeInTheDocument();

    await user.click(screen.getByRole('radio', { name: 'Files' }));
    expect(screen.getByRole('searchbox')).toHaveValue('');
    expect(rowTitles()).toEqual(['interview.mp3']);
    expect(screen.getByText('1 file · 10 min transcribed')).toBeInTheDocument();
  });

  // A row has no transcript below it: it says what its summary is and, first
  // (where no ellipsis takes it), what was not transcribed. Its copy button
  // copies the summary as the detail shows it.
  it.each([
    [null, 0, [], 'Summary: coming soon.', 'Summary: coming soon. The transcript below is complete.'],
    [
      null,
      30,
      ['Last 30 s not transcribed'],
      'Summary: coming soon.',
      'Summary: coming soon. The transcript below is cut short: the last 30 s of the meeting were not transcribed.',
    ],
    ['We agreed.\nThen more', 118.4, ['Last 2 min not transcribed'], 'We agreed.', 'We agreed.\nThen more'],
    ['We agreed.', 0, [], 'We agreed.', 'We agreed.'],
  ])('a row of summary %j, %i s not transcribed, says %j then %j', async (summary, untranscribedSec, cut, line, copied) => {
    records = [meeting('a', { title: 'Standup', summary, untranscribedSec })];
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    const row = await screen.findByTestId('library-row');
    expect([...row.querySelectorAll('[data-testid=row-cut-short]')].map((tag) => tag.textContent)).toEqual(cut);
    expect(within(row).getByTestId('row-summary')).toHaveTextContent(line);
    expect(row.textContent).not.toMatch(/below/);
    const facility = vi.spyOn(window.__ORVEL__!, 'facility');
    await user.click(within(row).getByRole('button', { name: 'Copy summary' }));
    await waitFor(() => expect(facility).toHaveBeenCalledWith('clipboard.write_text', { text: copied }));
  });

  it('transcripts: listed by file name without ending, counted in words, opened in the viewer', async () => {
    dictations = [dictation('1', { exportedPath: '/x/Dictation 2026-12-13 09-05.TXT', text: '\n  first line here\nsecond' }), dictation('2', { text: 'one two three four five six seven eight nine ten eleven twelve' })];
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await user.click(screen.getByRole('radio', { name: 'Transcripts' }));
    await waitFor(() => expect(screen.getByText('Dictation 2026-12-13 09-05')).toBeInTheDocument());
    expect(screen.getByText('2 transcripts · 16 words')).toBeInTheDocument();
    expect(screen.getByText('first line here')).toBeInTheDocument();
    await user.click(screen.getByText('Dictation 2026-12-13 09-05'));
    const viewer = screen.getByRole('dialog');
    expect(within(viewer).getByText('/x/Dictation 2026-12-13 09-05.TXT')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.type(screen.getByRole('searchbox'), 'zzz');
    expect(screen.getByText('No transcripts match your search')).toBeInTheDocument();
  });

  it('deletes from the More menu with a toast; a failed delete keeps the row and says why', async () => {
    // Newest first: 'Meeting a' is the first row, whatever the clock does between the two.
    records = [
      meeting('a', { createdAt: new Date(Date.now() - DAY).toISOString() }),
      meeting('b', { title: 'Second', createdAt: new Date(Date.now() - 2 * DAY).toISOString() }),
    ];
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await waitFor(() => expect(rowTitles()).toHaveLength(2));
    await user.click(screen.getAllByRole('button', { name: 'More actions' })[0]!);
    await user.click(screen.getByRole('menuitem', { name: 'Delete meeting' }));
    await waitFor(() => expect(rowTitles()).toEqual(['Second']));
    expect(latestToast(useAppStore.getState())?.text).toBe('Meeting deleted');
    act(() => useAppStore.setState({ toast: null, toastsWaiting: [] }));
    bridge.on('library_delete_meeting', () => {
      throw { code: 'storage_lock', message: 'locked' };
    });
    await user.click(screen.getByRole('button', { name: 'More actions' }));
    await user.click(screen.getByRole('menuitem', { name: 'Delete meeting' }));
    await waitFor(() => expect(bridge.count('library_delete_meeting')).toBe(2));
    expect(rowTitles()).toEqual(['Second']);
    expect(latestToast(useAppStore.getState())?.text).toBe("ORVEL couldn't delete this meeting: locked");
    // a click elsewhere closes the menu
    await user.click(screen.getByRole('button', { name: 'More actions' }));
    await user.click(screen.getByRole('heading', { name: 'Library' }));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('open file: a missing export is recreated; other failures say so', async () => {
    records = [meeting('a')];
    bridge.on('system_open_path', ({ path }) => {
      if (path === '/export/a.txt') throw { code: 'not_found', message: 'gone' };
      return null;
    });
    bridge.on('library_export_meeting', () => '/export/a (2).txt');
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await waitFor(() => expect(rowTitles()).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Open file' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe('File recreated'));
    expect(bridge.argsOf('system_open_path').map((args) => args.path)).toEqual(['/export/a.txt', '/export/a (2).txt']);
    expect(bridge.logLines()).toEqual(
      expect.arrayContaining([
        'open-file: stored file missing on disk for meeting a, re-exporting',
        'open-file: recreated + revealed /export/a (2).txt for meeting a',
      ]),
    );
    bridge.on('system_open_path', () => {
      throw { code: 'io', message: 'denied' };
    });
    await user.click(screen.getByRole('button', { name: 'Open file' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe("Couldn't open the file"));
    expect(bridge.logLines()).toContain('open-file FAILED for meeting a: denied');
  });

  // A file or folder the system can't open is said, with why.
  it.each([
    ['a dictation file', "Couldn't open the file: no file manager"],
    ['the files folder', "Couldn't open the files folder: no file manager"],
  ])('opening %s that fails says so', async (what, said) => {
    dictations = [dictation('1')];
    bridge.on('system_get_paths', () => ({ exportDir: '/export', mirrorDir: null, modelsDir: '/m' }));
    bridge.on('system_open_path', () => Promise.reject({ code: 'open_error', message: 'no file manager' }));
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    if (what === 'the files folder') {
      await user.click(screen.getByRole('button', { name: 'Open files folder' }));
    } else {
      await user.click(screen.getByRole('radio', { name: 'Transcripts' }));
      await user.click(await screen.findByRole('button', { name: 'Open file' }));
    }
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe(said));
  });

  it('open files folder: a missing folder says there are no exported files yet; a missing dictation file says so', async () => {
    dictations = [dictation('1')];
    bridge.on('system_get_paths', () => ({ exportDir: '/export', mirrorDir: null, modelsDir: '/m' }));
    bridge.on('system_open_path', () => {
      throw { code: 'not_found', message: 'no such folder' };
    });
    const user = userEvent.setup();
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: 'Open files folder' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe('No exported files yet'));
    await user.click(screen.getByRole('radio', { name: 'Transcripts' }));
    await user.click(await screen.findByRole('button', { name: 'Open file' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe('File not found on disk'));
  });

  it.each([
    // an 800 px window leaves the toolbar 532 px: the Files tab's buttons
    // keep one line only without the word
    [600, 492, false],
    [800, 532, false],
    [1280, 1012, true],
  ])('a %i px window with a %i px toolbar shows the folder button\'s word: %s', async (width, toolbar, word) => {
    setWidth(width);
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly report: () => void) {}
        observe() {
          this.report();
        }
        disconnect() {}
      },
    );
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const measured = this.querySelector('input[type=search]') ? toolbar : 0;
      return DOMRect.fromRect({ x: 0, y: 0, width: measured, height: 0 });
    });
    render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await userEvent.click(screen.getByRole('radio', { name: 'Files' }));
    const button = screen.getByRole('button', { name: 'Open files folder' });
    expect(button).toHaveTextContent(word ? 'Open files folder' : '');
    expect(button).toHaveAttribute('title', 'Open the folder where your files are saved');
    rect.mockRestore();
    vi.unstubAllGlobals();
  });
});

describe('a meeting in detail', { timeout: 30_000 }, () => {
  async function openDetail(record: MeetingRecord) {
    records = [record];
    await useAppStore.getState().loadLibrary();
    const onClose = vi.fn();
    render(<MeetingDetail meetingId={record.id} onClose={onClose} />);
    return { onClose, user: userEvent.setup() };
  }

  it('renames a speaker; an empty name or a title of spaces is not saved', async () => {
    const { user } = await openDetail(meeting('a', { durationSec: 20, summary: null }));
    expect(screen.getByText(/1 min/)).toBeInTheDocument();
    expect(screen.getByTestId('detail-summary')).toHaveTextContent('Summary: coming soon. The transcript below is complete.');
    await user.click(screen.getByRole('button', { name: 'Edit speaker name Participants' }));
    await user.clear(screen.getByRole('textbox', { name: 'speaker name Participants' }));
    await user.keyboard('{Enter}');
    expect(bridge.count('library_set_speaker_name')).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Edit speaker name Participants' }));
    await user.clear(screen.getByRole('textbox', { name: 'speaker name Participants' }));
    await user.type(screen.getByRole('textbox', { name: 'speaker name Participants' }), 'Dana{Enter}');
    expect(bridge.argsOf('library_set_speaker_name')).toEqual([{ id: 'a', speaker: 1, name: 'Dana' }]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Edit speaker name Dana' })).toBeInTheDocument());
    await user.click(screen.getByRole('button', { name: 'Edit meeting title' }));
    await user.clear(screen.getByRole('textbox', { name: 'meeting title' }));
    await user.type(screen.getByRole('textbox', { name: 'meeting title' }), '   {Enter}');
    expect(bridge.count('library_update_meeting_title')).toBe(0);
    expect(screen.getByRole('heading', { name: /Meeting a/ })).toBeInTheDocument();
  });

  // A meeting whose transcript was cut short says so where its summary is,
  // and copying the summary copies what is shown as it.
  it.each([
    [null, 'Summary: coming soon. The transcript below is cut short: the last 2 min of the meeting were not transcribed.', null],
    [
      'We agreed on the plan.',
      'We agreed on the plan.',
      'The transcript below is cut short: the last 2 min of the meeting were not transcribed.',
    ],
  ])('cut short with summary %j: shows %j, noted %j', async (summary, shown, note) => {
    const { user } = await openDetail(meeting('a', { summary, untranscribedSec: 118.4 }));
    expect(screen.getByTestId('detail-summary')).toHaveTextContent(shown);
    if (note === null) expect(screen.queryByTestId('detail-cut-short')).toBeNull();
    else expect(screen.getByTestId('detail-cut-short')).toHaveTextContent(note);
    const facility = vi.spyOn(window.__ORVEL__!, 'facility');
    await user.click(screen.getByRole('button', { name: 'Copy summary' }));
    await waitFor(() => expect(facility).toHaveBeenCalledWith('clipboard.write_text', { text: shown }));
  });

  // While a meeting's last lines are still coming, or their finish failed and
  // the seconds it left are not stored yet, nothing is said of how far the
  // transcript reaches; once known, it is.
  const finish = (over: { done?: boolean; failed?: boolean }, meetingId = 'a') => ({
    finishingMeetings: finishingMeeting(3, { phase: 'saved', meetingId, failures: 0, error: null }, { pendingSecs: 6, etaSecs: 3, ...over }),
  });
  it.each([
    ['its last lines still come', finish({}), null, 0, 'Summary: coming soon.', null],
    ['its last lines still come, with a summary', finish({}), 'We agreed.', 0, 'We agreed.', null],
    ['its finish failed, the seconds not stored yet', finish({ done: true, failed: true }), null, 0, 'Summary: coming soon.', null],
    [
      'its finish failed, the seconds stored',
      finish({ done: true, failed: true }),
      'We agreed.',
      30,
      'We agreed.',
      'The transcript below is cut short: the last 30 s of the meeting were not transcribed.',
    ],
    ['its finish is done', finish({ done: true }), null, 0, 'Summary: coming soon. The transcript below is complete.', null],
    ['another meeting still finishes', finish({}, 'b'), null, 0, 'Summary: coming soon. The transcript below is complete.', null],
  ])('while %s, the summary reads %#', async (_name, state, summary, untranscribedSec, shown, note) => {
    const { user } = await openDetail(meeting('a', { summary, untranscribedSec }));
    act(() => useAppStore.setState(state as never));
    expect(screen.getByTestId('detail-summary').textContent).toBe(shown);
    expect(screen.queryByTestId('detail-cut-short')?.textContent ?? null).toBe(note);
    const facility = vi.spyOn(window.__ORVEL__!, 'facility');
    await user.click(screen.getByRole('button', { name: 'Copy summary' }));
    await waitFor(() => expect(facility).toHaveBeenCalledWith('clipboard.write_text', { text: shown }));
  });

  it('of a whole transcript says nothing of being cut short', async () => {
    await openDetail(meeting('a', { summary: 'We agreed on the plan.' }));
    expect(screen.getByTestId('detail-summary')).toHaveTextContent('We agreed on the plan.');
    expect(screen.queryByTestId('detail-cut-short')).toBeNull();
    expect(screen.queryByText(/cut short/)).toBeNull();
  });

  it('adds and ticks action items, copies the transcript, and closes when the meeting goes', async () => {
    const { user, onClose } = await openDetail(meeting('a'));
    await user.click(screen.getByRole('button', { name: '+ Add action item' }));
    await user.type(screen.getByRole('textbox', { name: 'New action item' }), '  Send the notes  {Enter}');
    await waitFor(() => expect(screen.getByText('Send the notes')).toBeInTheDocument());
    expect(bridge.argsOf('library_add_action_item')).toEqual([{ id: 'a', text: 'Send the notes' }]);
    await user.click(screen.getByRole('button', { name: 'Mark done' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Mark not done' })).toBeInTheDocument());

    const facility = vi.spyOn(window.__ORVEL__!, 'facility');
    await user.click(screen.getByRole('button', { name: 'Copy transcript' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe('Copied'));
    expect(facility).toHaveBeenCalledWith('clipboard.write_text', { text: '[00:00] You: Hello there\n[01:05] Participants: Hi, good morning' });

    act(() => useAppStore.setState({ meetings: [] }));
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps a new action item and a title the busy library refused in place, marked, until a later try stores them', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    const { user } = await openDetail(meeting('a'));
    const busy = () => Promise.reject({ code: 'storage_error', message: 'database is locked' });
    bridge.on('library_add_action_item', busy).on('library_update_meeting_title', busy);
    await user.click(screen.getByRole('button', { name: '+ Add action item' }));
    await user.type(screen.getByRole('textbox', { name: 'New action item' }), 'Send the notes{Enter}');
    await user.click(screen.getByRole('button', { name: 'Edit meeting title' }));
    await user.clear(screen.getByRole('textbox', { name: 'meeting title' }));
    await user.type(screen.getByRole('textbox', { name: 'meeting title' }), 'Roadmap{Enter}');
    await waitFor(() => expect(bridge.count('library_update_meeting_title')).toBe(1));
    expect(screen.getByText('Send the notes').closest('li')).toHaveTextContent('Send the notes · Not saved yet');
    expect(screen.getByRole('heading', { name: /Roadmap/ })).toBeInTheDocument();
    // the list behind the detail reads the new title too
    const list = render(<LibraryScreen onOpenMeeting={vi.fn()} />);
    await waitFor(() => expect(within(list.container).getAllByTestId('library-row').map((row) => row.textContent)).toEqual([expect.stringContaining('Roadmap')]));
    list.unmount();
    expect(screen.getByText(/Some changes aren't saved yet/)).toBeInTheDocument();
    expect(latestToast(useAppStore.getState())?.text).toBe("ORVEL couldn't save this change yet. It's kept and saving is tried again.");

    serveLibrary(bridge);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await waitFor(() => expect(screen.queryByText(/Not saved yet|Some changes aren't saved yet/)).toBeNull());
    expect(records[0]).toMatchObject({ title: 'Roadmap', actionItems: [{ text: 'Send the notes' }] });
    expect(screen.getByText('Send the notes')).toBeInTheDocument();
    vi.useRealTimers();
  });

  it('opened before the list holds the meeting (just saved), waits for it rather than closing', async () => {
    records = [meeting('a')];
    const onClose = vi.fn();
    render(<MeetingDetail meetingId="a" onClose={onClose} />);
    await act(() => useAppStore.getState().loadLibrary());
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: /Meeting a/ })).toBeInTheDocument();
    act(() => useAppStore.setState({ meetings: [] }));
    expect(onClose).toHaveBeenCalled();
  });

  it('finds in the transcript', async () => {
    const { user } = await openDetail(meeting('a'));
    await user.click(screen.getByRole('button', { name: 'Find in transcript' }));
    await user.type(screen.getByRole('textbox', { name: 'Find in transcript' }), 'h');
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    expect(document.querySelectorAll('mark')).toHaveLength(3);
  });

  it('Escape closes the detail; a click on the backdrop does not', async () => {
    const { onClose } = await openDetail(meeting('a', { segments: [] }));
    expect(screen.getByText('No transcript for this meeting yet.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Copy transcript' })).toBeDisabled();
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [{ finishingMeetings: finishingMeeting(3, { phase: 'saved', meetingId: 'a', failures: 0, error: null }, { pendingSecs: 40, etaSecs: 20 }) }, "Finishing the last 40 s of this meeting, about 20 s left. New lines appear here as they're ready. Keep ORVEL open until this finishes."],
    // on "always", its polish waits for it to finish
    [{ finishingMeetings: finishingMeeting(3, { phase: 'saved', meetingId: 'a', failures: 0, error: null }, { pendingSecs: 40, etaSecs: 20 }), meetingPolishes: { a: { state: 'waiting', until: { lines: 3 } } } }, "Finishing the last 40 s of this meeting, about 20 s left. New lines appear here as they're ready. Keep ORVEL open until this finishes. Then it's polished. Stop"],
    // the cut-short figure is the one the back end wrote on the row
    [{ untranscribedSec: 40, meetingPolishes: { a: { state: 'offered' } } }, "The last 40 s couldn't be transcribed. Polish transcript can redo it from the recording.Polish transcript"],
    // a meeting cut short says how its polish stands, and offers it again when it failed
    [{ untranscribedSec: 40, meetingPolishes: { a: { state: 'running' } } }, "The last 40 s couldn't be transcribed. Polishing transcript… you can close this, keep working, or copy what's here now. Stop"],
    [{ untranscribedSec: 40, meetingPolishes: { a: { state: 'failed', job: polishJob } } }, "The last 40 s couldn't be transcribed. Couldn't polish this transcript. What you see is the one recorded live, and it's saved.Polish transcript"],
    // one cut short before the last quit, offered from its kept recording
    [{ untranscribedSec: 40, audioPath: '/Recordings/Meeting.wav' }, "The last 40 s couldn't be transcribed. Polish transcript can redo it from the recording.Polish transcript"],
    [{ meetingPolishes: { a: { state: 'waiting', until: { turn: 2 } } } }, "Waiting to polish: another meeting's transcript is being polished first. Stop"],
    [{ meetingPolishes: { a: { state: 'running' } } }, "Polishing transcript… you can close this, keep working, or copy what's here now. Stop"],
    [{ meetingPolishes: { a: { state: 'offered' } } }, 'A second pass over the recording can make this transcript more accurate. It replaces the text above.Polish transcript'],
    [{ meetingPolishes: { a: { state: 'done' } } }, 'Transcript polished — the exported file was updated too.'],
    [{ meetingPolishes: { a: { state: 'failed' } } }, "Couldn't polish this transcript. What you see is the one recorded live, and it's saved."],
    [{ meetingPolishes: { b: { state: 'failed' } } }, null],
    [{ meetingPolishes: { a: { state: 'cancelled' } } }, null],
  ] as Array<[{ untranscribedSec?: number; audioPath?: string } & Record<string, unknown>, string | null]>)('the polish bar reads %#', async ({ untranscribedSec, audioPath, ...state }, text) => {
    await openDetail(meeting('a', { ...(untranscribedSec ? { untranscribedSec } : {}), ...(audioPath ? { audioPath } : {}) }));
    act(() => useAppStore.setState(state as never));
    const bar = screen.queryByRole('status');
    if (text === null) expect(bar).toBeNull();
    else expect(bar).toHaveTextContent(text, { normalizeWhitespace: false } as never);
  });
});

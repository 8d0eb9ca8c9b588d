// @vitest-environment node
import { rowCutShort } from '../screens/library/libraryRules';
import { describe, expect, it } from 'vitest';
import type { MeetingRecord } from '../bridge';
import {
  cutShortNote,
  dictationView,
  fileJobProgressText,
  fileJobTitle,
  meetingView,
  relativeTime,
  shortDate,
  summaryText,
} from './libraryViews';

const record = (changes: Partial<MeetingRecord> = {}): MeetingRecord => ({
  id: 'm1',
  title: 'Weekly',
  createdAt: '2026-03-05T14:07:09.123+00:00',
  durationSec: 3725,
  language: 'en',
  modelId: 'base',
  audioPath: null,
  summary: null,
  exportedPath: 'C:\\Users\\dana\\Orvel\\Weekly.txt',
  speakerCount: 2,
  source: 'meeting',
  untranscribedSec: 0,
  segments: [
    { id: 1, startCs: 0, stopCs: 100, speaker: 1, text: 'Welcome all' },
    { id: 2, startCs: 6100, stopCs: 6200, speaker: 0, text: 'Thanks' },
    { id: 3, startCs: 7000, stopCs: 7100, speaker: null, text: '   ' },
    { id: 4, startCs: 8000, stopCs: 8100, speaker: 2, text: 'Hi' },
    { id: 5, startCs: 9000, stopCs: 9100, speaker: null, text: 'Who?' },
  ],
  actionItems: [{ id: 7, text: 'Send notes', isDone: false }],
  speakerNames: [{ speaker: 2, name: 'Alice' }],
  ...changes,
});

describe('meeting view', () => {
  it('builds the lines, speakers, channels and summary details', () => {
    const view = meetingView(record(), { userName: 'Dana', meetName: '' });
    expect(view).toMatchObject({
      duration: '01:02:05',
      speakers: '4 speakers',
      desc: '',
      status: 'Completed',
      path: 'C:\\Users\\dana\\Orvel\\Weekly.txt',
      speakerNames: { 2: 'Alice' },
      source: 'meeting',
    });
    expect(view.date).toMatch(/^Mar 5, 2026, \d\d:07$/);
    expect(view.transcriptions).toEqual([
      { text: 'Welcome all', speaker: 'Participants', speakerId: 1, timestamp: '00:00' },
      { text: 'Thanks', speaker: 'Dana', speakerId: 0, timestamp: '01:01' },
      { text: 'Hi', speaker: 'Alice', speakerId: 2, timestamp: '01:20' },
      { text: 'Who?', speaker: 'Unknown speaker', speakerId: null, timestamp: '01:30' },
    ]);
    expect(view.channels).toEqual([
      { id: 0, label: 'Dana' },
      { id: 1, label: 'Participants' },
      { id: 2, label: 'Alice' },
      { id: null, label: 'Unknown speaker' },
    ]);
    expect(view.summaryDetails).toEqual({
      title: 'Discussion: Welcome all Thanks Hi...',
      participants: ['Participants', 'Dana', 'Alice', 'Unknown speaker'],
      topics: [],
      actionItems: ['Send notes'],
      summary: '',
    });
  });

  it.each([
    [3, [{ id: 1, startCs: 0, stopCs: 1, speaker: 0, text: 'a' }, { id: 2, startCs: 0, stopCs: 1, speaker: 1, text: 'b' }], '3 speakers'],
    [1, [{ id: 1, startCs: 0, stopCs: 1, speaker: 0, text: 'a' }], '1 speaker'],
    [0, [], '0 speakers'],
  ])('speaker count %s with these lines shows %j', (speakerCount, segments, text) => {
    expect(meetingView(record({ speakerCount, segments, speakerNames: [] }), { userName: '', meetName: '' }).speakers).toBe(text);
  });

  it('keeps a date it cannot read and marks files', () => {
    const view = meetingView(record({ createdAt: 'yesterday-ish', source: 'file', exportedPath: null }), { userName: '', meetName: '' });
    expect(view).toMatchObject({ date: 'yesterday-ish', source: 'file', path: '' });
  });
});

describe('dictation view', () => {
  it.each([
    [{ exportedPath: '/home/u/Orvel/Transcripts/Dictation 2026-03-05.txt', createdAt: 'x' }, 'Dictation 2026-03-05.txt'],
    [{ exportedPath: null, createdAt: '2026-03-05T09:04:00' }, 'Dictation 2026-03-05 09-04.txt'],
    [{ exportedPath: null, createdAt: 'not a date' }, 'Dictation undated.txt'],
  ])('%j is named %j', (row, filename) => {
    expect(dictationView({ id: 'd', text: 'x', ...row }).filename).toBe(filename);
  });

  it('counts words and UTF-8 bytes', () => {
    expect(dictationView({ id: 'd', createdAt: '', exportedPath: null, text: '  שלום  world\nagain ' })).toMatchObject({
      words: 3,
      size: '0.02 KB',
      speakers: ['Me'],
    });
  });
});

describe('view texts', () => {
  const now = new Date(2026, 2, 10, 12, 0, 0);
  it.each([
    ['garbage', ''],
    [new Date(2026, 2, 10, 11, 59, 30), 'just now'],
    [new Date(2026, 2, 10, 11, 1, 0), '59 min ago'],
    [new Date(2026, 2, 10, 11, 0, 0), '1 hour ago'],
    [new Date(2026, 2, 9, 12, 30, 0), '23 hours ago'],
    [new Date(2026, 2, 9, 12, 0, 0), 'yesterday'],
    [new Date(2026, 2, 4, 12, 0, 0), '6 days ago'],
    [new Date(2026, 2, 3, 12, 0, 0), 'Mar 3, 2026'],
  ])('%j relative to now is %j', (date, text) => {
    expect(relativeTime(date, now)).toBe(text);
  });

  it.each([
    [new Date(2026, 0, 31), 'Jan 31'],
    ['nope', ''],
  ])('short date of %j is %j', (date, text) => {
    expect(shortDate(date)).toBe(text);
  });

  it.each([
    [null, 'Summary: coming soon. The transcript below is complete.'],
    ['  ', 'Summary: coming soon. The transcript below is complete.'],
    ['The conversation was transcribed. Key topics discussed: a, b', 'Summary: coming soon. The transcript below is complete.'],
    ['The meeting was transcribed locally.', 'Summary: coming soon. The transcript below is complete.'],
    ['We agreed on the plan.', 'We agreed on the plan.'],
  ])('summary %j shows %j', (summary, text) => {
    expect(summaryText(summary)).toBe(text);
    expect(summaryText(summary, reach(0))).toBe(text);
    expect(cutShortNote(summary, reach(0))).toBeNull();
  });

  // A meeting whose transcript did not reach its end never reads as complete:
  // the placeholder says what is missing, a real summary gets it said under it.
  const CUT = 'The transcript below is cut short: the last';
  const reach = (untranscribedSec: number, durationSec = 0, hasLines = true) => ({ untranscribedSec, durationSec, hasLines });
  it.each([
    [null, 30, `Summary: coming soon. ${CUT} 30 s of the meeting were not transcribed.`, null],
    ['', 4.2, `Summary: coming soon. ${CUT} 4 s of the meeting were not transcribed.`, null],
    ['The meeting was transcribed locally.', 125, `Summary: coming soon. ${CUT} 2 min of the meeting were not transcribed.`, null],
    ['The conversation was transcribed. Key topics discussed: x', 0.3, `Summary: coming soon. ${CUT} 1 s of the meeting were not transcribed.`, null],
    ['We agreed on the plan.', 30, 'We agreed on the plan.', `${CUT} 30 s of the meeting were not transcribed.`],
    ['We agreed on the plan.', 4000, 'We agreed on the plan.', `${CUT} 1 h 7 min of the meeting were not transcribed.`],
  ])('summary %j of a meeting missing its last %j s shows %j, noted %j', (summary, seconds, text, note) => {
    expect(summaryText(summary, reach(seconds))).toBe(text);
    expect(cutShortNote(summary, reach(seconds))).toBe(note);
  });

  // Duration words round (23 s reads "25 s"): what is said missing never
  // exceeds the meeting, and a meeting with no line says none of it was
  // transcribed, not that a transcript below is cut short.
  it.each([
    { name: 'all of a 23 s meeting', at: reach(25, 23), row: 'Not transcribed', note: 'None of this meeting was transcribed.' },
    { name: '23 s of a 24 s meeting', at: reach(23, 24), row: 'Last 23 s not transcribed', note: `${CUT} 23 s of the meeting were not transcribed.` },
    { name: '22 s of a 40 s meeting', at: reach(22, 40), row: 'Last 20 s not transcribed', note: `${CUT} 20 s of the meeting were not transcribed.` },
    { name: '2 min of a 10 min meeting', at: reach(125, 600), row: 'Last 2 min not transcribed', note: `${CUT} 2 min of the meeting were not transcribed.` },
    { name: '5 s of a meeting with no line', at: reach(5, 23, false), row: 'Not transcribed', note: 'None of this meeting was transcribed.' },
    { name: 'nothing', at: reach(0, 23), row: null, note: null },
  ])('$name missing: the row reads $row, the detail $note', ({ at, row, note }) => {
    expect(rowCutShort(at)).toBe(row);
    expect(cutShortNote('We agreed on the plan.', at)).toBe(note);
    expect(summaryText(null, at)).toBe(`Summary: coming soon. ${note ?? 'The transcript below is complete.'}`);
  });

  it('carries the untranscribed seconds into the meeting view, 0 when none are known', () => {
    expect(meetingView(record({ untranscribedSec: 42.5 }), { userName: '', meetName: '' }).untranscribedSec).toBe(42.5);
    expect(meetingView(record(), { userName: '', meetName: '' }).untranscribedSec).toBe(0);
  });

  it.each([
    ['/home/u/interview.final.mp4', 'interview.final'],
    ['C:\\talks\\.mp3', '.mp3'],
    ['/x/ notes .wav', 'notes'],
    ['/x/', 'Recording'],
  ])('file %j gets the title %j', (path, title) => {
    expect(fileJobTitle(path)).toBe(title);
  });

  it.each([
    ['preparing', 0, 0, 'Preparing'],
    ['transcribing', 500, 0, 'Transcribing'],
    ['transcribing', 6150, 36000, 'Transcribing · 01:01 of 06:00'],
    ['transcribing', 360000, 720099, 'Transcribing · 1:00:00 of 2:00:00'],
  ] as const)('%s %s/%s: %j', (stage, processedCs, totalCs, text) => {
    expect(fileJobProgressText({ stage, processedCs, totalCs })).toBe(text);
  });
});

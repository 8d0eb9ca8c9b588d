// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { insertByStart, lineFromSegment, lineTimestamp, segmentInputs, timestampToCs, type LiveLine } from './liveLines';
import { durationWords, meetingTitle, transcriptTitle } from './meetingTitle';
import { defaultSpeakerLabel, isOwnLabel, namedSpeakers, speakerFromLabel } from './speakers';

const anon = { userName: '', meetName: '' };
const dana = { userName: 'Dana Levi', meetName: 'Dana L.' };

const line = (text: string, speaker: string, speakerId?: number | null, startCs?: number): LiveLine => ({
  text,
  speaker,
  ...(speakerId !== undefined ? { speakerId } : {}),
  timestamp: lineTimestamp(startCs ?? 0),
  ...(startCs !== undefined ? { startCs } : {}),
  provisional: false,
}) as LiveLine;

describe('speaker labels', () => {
  it.each([
    [0, anon, 'You'],
    [0, dana, 'Dana Levi'],
    [1, anon, 'Participants'],
    [2, anon, 'Speaker 3'],
    [null, anon, 'Unknown speaker'],
  ])('speaker %j with %j is %j', (speaker, context, label) => {
    expect(defaultSpeakerLabel(speaker, context)).toBe(label);
  });

  it.each([
    ['You', anon, 0],
    ['אתה', anon, 0],
    ['Dana Levi', dana, 0],
    ['Participants', anon, 1],
    ['משתתפים', anon, 1],
    ['Speaker 3', anon, 2],
    ['Speaker 0', anon, null],
    ['Alice', anon, null],
  ])('label %j with %j is speaker %j', (label, context, speaker) => {
    expect(speakerFromLabel(label, context)).toBe(speaker);
  });

  it.each([
    ['dana   levi', true],
    [' DANA L. ', true],
    ['Dana', false],
    ['', false],
  ])('%j is the user: %s', (label, own) => {
    expect(isOwnLabel(label, dana)).toBe(own);
    expect(isOwnLabel('', anon)).toBe(false);
  });

  it('names speakers 2 and up by their first non-default label', () => {
    const lines = [
      line('a', 'Speaker 3', 2),
      line('b', 'Alice', 2),
      line('c', 'Bob', 3),
      line('d', 'Alicia', 2),
      line('e', 'Participants', 1),
      line('f', 'You', 0),
    ];
    expect(namedSpeakers(lines, anon)).toEqual([
      { speaker: 2, name: 'Alice' },
      { speaker: 3, name: 'Bob' },
    ]);
  });
});

describe('meeting title', () => {
  it.each([
    ['the Meet title wins', [line('hi', 'Alice', 2)], '  Weekly   sync ', 'Weekly sync', 'meet'],
    [
      'four participants give three and +1, never the user',
      [
        line('a', 'Alice', 2),
        line('b', 'Dana L.', 3),
        line('c', 'Bob', 4),
        line('d', 'alice', 5),
        line('e', 'Carol', 6),
        line('f', 'Dave', 7),
        line('g', 'Speaker 9', 8),
        line('h', 'Unknown speaker', 9),
        line('  ', 'Eve', 10),
      ],
      null,
      'Alice, Bob, Carol +1',
      'participants',
    ],
    ['the product is named', [line('This is Orvel at work', 'You', 0)], '', 'ORVEL demo', 'transcript'],
    ['a test recording', [line('Just TESTING the mic', 'You', 0)], null, 'Recording system test', 'transcript'],
    ['no whole test word', [line('contest results are in today', 'You', 0)], null, 'Discussion: contest results are in...', 'transcript'],
    ['few words', [line('Hello there', 'You', 0), line(' ', 'You', 0)], null, 'Discussion: Hello there...', 'transcript'],
    ['nothing said', [line('   ', 'You', 0)], null, 'Recorded meeting', 'transcript'],
  ])('%s', (_, lines, meetTitle, title, source) => {
    expect(meetingTitle(lines, meetTitle, dana)).toEqual({ title, source });
  });

  it('takes transcript words from every line', () => {
    expect(transcriptTitle([line('one two', 'You', 0), line('three four five', 'You', 0)])).toBe(
      'Discussion: one two three four...',
    );
  });
});

describe('duration words', () => {
  it.each([
    [-3, '1 s'],
    [0, '1 s'],
    [4.4, '4 s'],
    [9.6, '10 s'],
    [12, '10 s'],
    [13, '15 s'],
    [58, '60 s'],
    [60, '1 min'],
    [89, '1 min'],
    [90, '2 min'],
    [3569, '59 min'],
    [3570, '1 h'],
    [4800, '1 h 20 min'],
    [7200, '2 h'],
  ])('%s seconds: %j', (seconds, words) => {
    expect(durationWords(seconds)).toBe(words);
  });
});

describe('lines', () => {
  it('makes a line from a segment with the typing settings and the speaker name', () => {
    const typing = { autoSpace: true, stripFinalPeriod: true, forceLowercase: false };
    expect(
      lineFromSegment({ startCs: 6123, stopCs: 6400, text: ' Hello. ', speaker: 2, speakerName: 'Alice', liveSession: 4 }, typing, anon),
    ).toEqual({ text: 'Hello ', speaker: 'Alice', speakerId: 2, timestamp: '01:01', startCs: 6123, provisional: false });
    expect(lineFromSegment({ startCs: 0, stopCs: 1, text: 'x', speaker: null, provisional: true }, typing, dana, false)).toEqual(
      { text: 'x ', speaker: 'Unknown speaker', speakerId: null, timestamp: '00:00', provisional: true },
    );
  });

  it.each([
    [0, '00:00'],
    [5999, '00:59'],
    [6000, '01:00'],
    [720000, '120:00'],
  ])('%s cs shows as %s', (cs, text) => {
    expect(lineTimestamp(cs)).toBe(text);
  });

  it('keeps lines in order of start; a line without a start goes last and bounds the later ones', () => {
    let lines: LiveLine[] = [];
    const arrivals = [['b', 200], ['a', 100], ['b2', 200], ['c', 300], ['p', undefined], ['d', 50]] as const;
    for (const [text, start] of arrivals) lines = insertByStart(lines, line(text, 'You', 0, start));
    expect(lines.map((l) => l.text)).toEqual(['a', 'b', 'b2', 'c', 'p', 'd']);
  });

  it.each([
    ['01:02:03', 372300],
    ['12:34', 75400],
    ['42', 4200],
    ['aa:10', 1000],
    ['', 0],
  ])('timestamp %j is %s cs', (timestamp, cs) => {
    expect(timestampToCs(timestamp)).toBe(cs);
  });

  it('stores the lines that hold text, with speakers from labels where ids are absent', () => {
    const polished = { text: 'hi', speaker: 'Speaker 4', timestamp: '00:07', provisional: false } as LiveLine;
    expect(
      segmentInputs([line('a', 'You', 0, 150), line('  ', 'You', 0, 200), line('b', 'Alice', null, 300), polished], anon),
    ).toEqual([
      { startCs: 150, stopCs: 150, speaker: 0, text: 'a' },
      { startCs: 300, stopCs: 300, speaker: null, text: 'b' },
      { startCs: 700, stopCs: 700, speaker: 3, text: 'hi' },
    ]);
  });
});

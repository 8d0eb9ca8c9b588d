import { untranscribedWords, type DictationView, type MeetingView, type TranscriptReach } from '../../rules/libraryViews';
import { formatCount } from '../../kit';

export type LibraryTab = 'meetings' | 'files' | 'transcripts';
export type LibrarySort = 'recent' | 'oldest' | 'title';

const WEEK_MS = 604_800_000;

export function tabMeetings(meetings: readonly MeetingView[], tab: LibraryTab): MeetingView[] {
  return meetings.filter((meeting) => (tab === 'files' ? meeting.source === 'file' : meeting.source !== 'file'));
}

export function meetingMatches(meeting: MeetingView, search: string): boolean {
  const needle = search.toLowerCase();
  return meeting.title.toLowerCase().includes(needle) || meeting.desc.toLowerCase().includes(needle);
}

export function dictationMatches(dictation: DictationView, search: string): boolean {
  const needle = search.toLowerCase();
  return dictation.filename.toLowerCase().includes(needle) || dictation.text.toLowerCase().includes(needle);
}

function time(createdAt: string): number {
  const value = new Date(createdAt).getTime();
  return Number.isNaN(value) ? 0 : value;
}

export function sortItems<T extends { createdAt: string }>(items: readonly T[], sort: LibrarySort, titleOf: (item: T) => string): T[] {
  const sorted = [...items];
  if (sort === 'title') sorted.sort((a, b) => titleOf(a).localeCompare(titleOf(b)));
  else if (sort === 'oldest') sorted.sort((a, b) => time(a.createdAt) - time(b.createdAt));
  else sorted.sort((a, b) => time(b.createdAt) - time(a.createdAt));
  return sorted;
}

export interface ItemGroup<T> {
  heading: string | null;
  items: T[];
}

// "This week" and "Earlier" for the date orders, one list for titles.
export function groupItems<T extends { createdAt: string }>(items: T[], sort: LibrarySort, now = Date.now()): ItemGroup<T>[] {
  if (sort === 'title') return [{ heading: null, items }];
  const week = items.filter((item) => now - time(item.createdAt) < WEEK_MS);
  const earlier = items.filter((item) => now - time(item.createdAt) >= WEEK_MS);
  return [
    { heading: 'This week', items: week },
    { heading: 'Earlier', items: earlier },
  ].filter((group) => group.items.length > 0);
}

function totalLength(seconds: number): string {
  const hours = seconds / 3600;
  if (hours >= 1) return `${hours.toFixed(1)} hours`;
  return `${Math.round(seconds / 60)} min`;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

// The line under the heading, over the whole tab.
export function summaryLine(tab: LibraryTab, meetings: readonly MeetingView[], transcripts: readonly DictationView[]): string {
  if (tab === 'transcripts') {
    const words = transcripts.reduce((sum, item) => sum + item.words, 0);
    return `${plural(transcripts.length, 'transcript')} · ${formatCount(words)} words`;
  }
  const seconds = meetings.reduce((sum, item) => sum + item.durationSec, 0);
  if (tab === 'files') return `${plural(meetings.length, 'file')} · ${totalLength(seconds)} transcribed`;
  return `${plural(meetings.length, 'meeting')} · ${totalLength(seconds)} captured`;
}

// "01:02:03" shown without a leading "00:".
export function shownDuration(duration: string): string {
  return duration.startsWith('00:') ? duration.slice(3) : duration;
}

export function withoutTextEnding(name: string): string {
  return name.replace(/\.(txt|md)$/i, '');
}

// Whole minutes, at least 1.
export function lengthMinutes(seconds: number): string {
  return `${Math.max(1, Math.round(seconds / 60))} min`;
}

// Every line as "[mm:ss] Speaker: text".
export function transcriptCopy(lines: readonly { timestamp: string; speaker: string; text: string }[]): string {
  return lines.map((line) => `${line.timestamp ? `[${line.timestamp}] ` : ''}${line.speaker}: ${line.text}`).join('\n');
}

export function badgeLetter(label: string): string {
  const first = [...label.trim()][0];
  return first ? first.toUpperCase() : '?';
}

// A finishing meeting as far as its library entry cares.
export interface MeetingFinish {
  meetingId: string | null;
  done: boolean;
  failed: boolean;
}

// Whether how far a meeting's transcript reaches is known: not while its last
// lines are still coming, nor when their finish failed and the seconds it
// left are not stored with the meeting yet.
export function transcriptEndKnown(
  meeting: Pick<MeetingView, 'id' | 'untranscribedSec'>,
  finishes: readonly MeetingFinish[],
): boolean {
  return !finishes.some(
    (finish) => finish.meetingId === meeting.id && (!finish.done || (finish.failed && !(meeting.untranscribedSec > 0))),
  );
}

// A row's word of the seconds its transcript is missing; none when whole.
export function rowCutShort(reach: TranscriptReach): string | null {
  const missing = untranscribedWords(reach);
  if (!missing) return null;
  return missing.all ? 'Not transcribed' : `Last ${missing.words} not transcribed`;
}

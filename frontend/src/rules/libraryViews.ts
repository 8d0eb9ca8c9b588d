import type { ActionItemRow, DictationRow, FileTranscribeProgress, MeetingRecord } from '../bridge';
import { lineTimestamp } from './liveLines';
import { durationWords, transcriptTitle } from './meetingTitle';
import { defaultSpeakerLabel, type SpeakerContext } from './speakers';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const twoDigits = (value: number) => String(value).padStart(2, '0');

function readDate(text: string | Date): Date | null {
  const date = text instanceof Date ? text : new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// "Mar 5, 2026, 14:07" in local time; the text itself when it is no date.
export function meetingDate(createdAt: string): string {
  const date = readDate(createdAt);
  if (!date) return createdAt;
  return `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}, ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

// "HH:MM:SS", hours not capped.
export function clockDuration(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  return `${twoDigits(Math.floor(s / 3600))}:${twoDigits(Math.floor((s % 3600) / 60))}:${twoDigits(s % 60)}`;
}

export interface MeetingLineView {
  text: string;
  speaker: string;
  speakerId: number | null;
  timestamp: string;
}

export interface MeetingView {
  id: string;
  title: string;
  createdAt: string;
  durationSec: number;
  // the seconds at its end never transcribed; 0 when whole
  untranscribedSec: number;
  // its kept recording, if any
  audioPath: string | null;
  // its transcript was replaced by its polish; its polish was asked for and
  // has not done so yet
  polished: boolean;
  polishAsked: boolean;
  date: string;
  duration: string;
  speakers: string;
  desc: string;
  status: 'Completed';
  tags: string[];
  transcriptions: MeetingLineView[];
  summaryDetails: {
    title: string;
    participants: string[];
    topics: string[];
    actionItems: string[];
    summary: string;
  };
  path: string;
  actionItemRows: ActionItemRow[];
  speakerNames: Record<number, string>;
  channels: { id: number | null; label: string }[];
  source: 'file' | 'meeting';
}

export function meetingView(record: MeetingRecord, context: SpeakerContext): MeetingView {
  const speakerNames: Record<number, string> = {};
  for (const { speaker, name } of record.speakerNames) speakerNames[speaker] = name;
  const label = (speaker: number | null) =>
    (speaker !== null ? speakerNames[speaker] : undefined) ?? defaultSpeakerLabel(speaker, context);

  const segments = record.segments.filter((segment) => segment.text.trim() !== '');
  const transcriptions = segments.map((segment) => ({
    text: segment.text,
    speaker: label(segment.speaker),
    speakerId: segment.speaker,
    timestamp: lineTimestamp(segment.startCs),
  }));
  const participants = [...new Set(transcriptions.map((line) => line.speaker))];
  const count = Math.max(record.speakerCount, participants.length);

  const ids = [...new Set(segments.map((segment) => segment.speaker))].sort((a, b) =>
    a === null ? 1 : b === null ? -1 : a - b,
  );

  return {
    id: record.id,
    title: record.title,
    createdAt: record.createdAt,
    durationSec: record.durationSec,
    untranscribedSec: record.untranscribedSec ?? 0,
    audioPath: record.audioPath ?? null,
    polished: record.polished === true,
    polishAsked: record.polishAsked === true,
    date: meetingDate(record.createdAt),
    duration: clockDuration(record.durationSec),
    speakers: count === 1 ? '1 speaker' : `${count} speakers`,
    desc: record.summary ?? '',
    status: 'Completed',
    tags: [],
    transcriptions,
    summaryDetails: {
      title: transcriptTitle(transcriptions),
      participants,
      topics: [],
      actionItems: record.actionItems.map((item) => item.text),
      summary: '',
    },
    path: record.exportedPath ?? '',
    actionItemRows: record.actionItems,
    speakerNames,
    channels: ids.map((id) => ({ id, label: label(id) })),
    source: record.source === 'file' ? 'file' : 'meeting',
  };
}

export interface DictationView {
  id: string;
  filename: string;
  path: string;
  words: number;
  size: string;
  speakers: string[];
  text: string;
  createdAt: string;
}

// The last part of a path, split at either slash.
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

export function dictationView(row: DictationRow): DictationView {
  let filename = row.exportedPath ? fileName(row.exportedPath) : '';
  if (!filename) {
    const date = readDate(row.createdAt);
    filename = date
      ? `Dictation ${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ${twoDigits(date.getHours())}-${twoDigits(date.getMinutes())}.txt`
      : 'Dictation undated.txt';
  }
  return {
    id: row.id,
    filename,
    path: row.exportedPath ?? '',
    words: row.text.split(/\s+/u).filter(Boolean).length,
    size: `${(new TextEncoder().encode(row.text).length / 1024).toFixed(2)} KB`,
    speakers: ['Me'],
    text: row.text,
    createdAt: row.createdAt,
  };
}

// "just now", "5 min ago", "3 hours ago", "yesterday", "4 days ago", else the date.
export function relativeTime(date: string | Date, now: Date = new Date()): string {
  const then = readDate(date);
  if (!then) return '';
  const minutes = Math.floor((now.getTime() - then.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hour${hours === 1 ? '' : 's'} ago`;
  const days = Math.floor(hours / 24);
  if (days === 1) return 'yesterday';
  if (days < 7) return `${days} days ago`;
  return `${MONTHS[then.getMonth()]} ${then.getDate()}, ${then.getFullYear()}`;
}

export function shortDate(date: string | Date): string {
  const value = readDate(date);
  return value ? `${MONTHS[value.getMonth()]} ${value.getDate()}` : '';
}

// Placeholder summaries of earlier versions read as "coming soon".
function isPlaceholderSummary(text: string): boolean {
  return (
    !text.trim() ||
    text.startsWith('The conversation was transcribed. Key topics discussed:') ||
    text === 'The meeting was transcribed locally.'
  );
}

function cutShortSentence(untranscribedSec: number): string {
  return `The transcript below is cut short: the last ${durationWords(untranscribedSec)} of the meeting were not transcribed.`;
}

// What shows as a meeting's summary (and is copied as it): its own, or
// "coming soon" with whether the transcript below reached the meeting's end,
// unless that is not to be said (`saysEnd` false: there is no transcript
// below, or how far it reaches is not known yet).
export function summaryText(summary: string | null | undefined, untranscribedSec = 0, saysEnd = true): string {
  const text = summary ?? '';
  if (!isPlaceholderSummary(text)) return text;
  if (!saysEnd) return 'Summary: coming soon.';
  return `Summary: coming soon. ${untranscribedSec > 0 ? cutShortSentence(untranscribedSec) : 'The transcript below is complete.'}`;
}

// What is said under a real summary of a meeting whose transcript did not
// reach its end; none when the summary shown says it already or nothing is
// missing.
export function cutShortNote(summary: string | null | undefined, untranscribedSec = 0): string | null {
  if (!(untranscribedSec > 0) || isPlaceholderSummary(summary ?? '')) return null;
  return cutShortSentence(untranscribedSec);
}

// The title of a file job: the file's name without its last extension.
export function fileJobTitle(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  const stem = (dot >= 0 ? name.slice(0, dot) : name).trim();
  return stem || name.trim() || 'Recording';
}

function jobClock(cs: number): string {
  const s = Math.max(0, Math.floor(cs / 100));
  const hours = Math.floor(s / 3600);
  const mmss = `${twoDigits(Math.floor((s % 3600) / 60))}:${twoDigits(s % 60)}`;
  return hours > 0 ? `${hours}:${mmss}` : mmss;
}

export function fileJobProgressText(job: Pick<FileTranscribeProgress, 'stage' | 'processedCs' | 'totalCs'>): string {
  if (job.stage === 'preparing') return 'Preparing';
  if (!(job.totalCs > 0)) return 'Transcribing';
  return `Transcribing · ${jobClock(job.processedCs)} of ${jobClock(job.totalCs)}`;
}

export const FILE_DIALOG_FILTERS = [
  {
    name: 'Audio and video',
    extensions: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'opus', 'flac', 'wma', 'mp4', 'mkv', 'mov', 'webm', 'avi', 'm4v'],
  },
  { name: 'Audio', extensions: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'opus', 'flac', 'wma'] },
  { name: 'Video', extensions: ['mp4', 'mkv', 'mov', 'webm', 'avi', 'm4v'] },
];

// The first line of a text that is not blank, trimmed.
export function firstLine(text: string): string {
  return (
    text
      .split(/\r?\n/)
      .map((line) => line.trim())
      .find((line) => line !== '') ?? ''
  );
}

import type { MeetingInput, SegmentInput, TranscriptSegment } from '../bridge';
import { postProcess } from './dictationText';
import type { TypingSettings } from './settings';
import { defaultSpeakerLabel, speakerFromLabel, type SpeakerContext } from './speakers';

// One transcript line as the screens show it.
export interface LiveLine {
  text: string;
  // the label shown
  speaker: string;
  speakerId: number | null;
  // "mm:ss" of the start, minutes not capped
  timestamp: string;
  // absent for polished lines
  startCs?: number;
  provisional: boolean;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

// Minutes and seconds of a time in centiseconds, two digits each.
export function lineTimestamp(cs: number): string {
  const seconds = Math.max(0, Math.floor(cs / 100));
  return `${twoDigits(Math.floor(seconds / 60))}:${twoDigits(seconds % 60)}`;
}

// A line from an engine segment: text shaped by the typing settings, the
// speaker's name or default label.
export function lineFromSegment(
  segment: TranscriptSegment,
  typing: TypingSettings,
  context: SpeakerContext,
  withStart = true,
): LiveLine {
  const line: LiveLine = {
    text: postProcess(segment.text, typing),
    speaker: segment.speakerName || defaultSpeakerLabel(segment.speaker, context),
    speakerId: segment.speaker ?? null,
    timestamp: lineTimestamp(segment.startCs),
    provisional: segment.provisional ?? false,
  };
  if (withStart) line.startCs = segment.startCs;
  return line;
}

// The lines with one more, kept in order of start: a line without a start
// goes last; an equal start goes after the earlier ones.
export function insertByStart(lines: readonly LiveLine[], line: LiveLine): LiveLine[] {
  const result = [...lines];
  if (line.startCs === undefined) {
    result.push(line);
    return result;
  }
  let at = result.length;
  while (at > 0) {
    const before = result[at - 1]!.startCs;
    if (before === undefined || before <= line.startCs) break;
    at -= 1;
  }
  result.splice(at, 0, line);
  return result;
}

// A "h:mm:ss", "mm:ss" or "ss" text in centiseconds; a part that is no
// number counts as 0.
export function timestampToCs(timestamp: string): number {
  const parts = timestamp.split(':').slice(-3).map((part) => {
    const value = Number(part.trim());
    return Number.isFinite(value) && part.trim() !== '' ? value : 0;
  });
  const seconds = parts.reduce((total, part) => total * 60 + part, 0);
  return Math.round(seconds * 100);
}

// The stored form of the lines that hold text.
export function segmentInputs(lines: readonly LiveLine[], context: SpeakerContext): SegmentInput[] {
  return lines
    .filter((line) => line.text.trim() !== '')
    .map((line) => {
      const startCs = line.startCs ?? timestampToCs(line.timestamp);
      const speaker = line.speakerId !== undefined ? line.speakerId : speakerFromLabel(line.speaker, context);
      return { startCs, stopCs: startCs, speaker, text: line.text };
    });
}

export interface MeetingFacts {
  title: string;
  durationSec: number;
  language: string | null;
  modelId: string | null;
}

// The meeting to save from its lines.
export function meetingInput(lines: readonly LiveLine[], facts: MeetingFacts, context: SpeakerContext): MeetingInput {
  return {
    title: facts.title,
    durationSec: facts.durationSec,
    language: facts.language,
    modelId: facts.modelId,
    audioPath: null,
    summary: '',
    segments: segmentInputs(lines, context),
    actionItems: [],
  };
}

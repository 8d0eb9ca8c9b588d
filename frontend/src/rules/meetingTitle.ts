import { defaultSpeakerLabel, isOwnLabel, type SpeakerContext } from './speakers';

export const DEFAULT_MEETING_TITLE = 'Recorded meeting';

export type TitleSource = 'meet' | 'participants' | 'transcript';

export interface TitledLine {
  text: string;
  speaker: string;
  speakerId?: number | null;
}

const collapse = (text: string) => text.replace(/\s+/gu, ' ').trim();

// A title from the transcript alone.
export function transcriptTitle(lines: readonly TitledLine[]): string {
  const text = lines
    .map((line) => line.text)
    .filter((line) => line.trim() !== '')
    .join(' ');
  if (text.includes('Orvel')) return 'ORVEL demo';
  if (/\b(test|testing|check)\b/iu.test(text)) return 'Recording system test';
  const words = text.split(/\s+/u).filter(Boolean);
  if (words.length) return `Discussion: ${words.slice(0, 4).join(' ')}...`;
  return DEFAULT_MEETING_TITLE;
}

// A meeting's title: the Meet call's title, else the participants' names,
// else from the transcript.
export function meetingTitle(
  lines: readonly TitledLine[],
  meetTitle: string | null | undefined,
  context: SpeakerContext,
): { title: string; source: TitleSource } {
  const fromMeet = collapse(meetTitle ?? '');
  if (fromMeet) return { title: fromMeet, source: 'meet' };

  const names: string[] = [];
  const taken = new Set<string>();
  for (const line of lines) {
    const id = line.speakerId;
    if (!line.text.trim() || id === null || id === undefined || id < 2) continue;
    const name = collapse(line.speaker);
    if (!name || name === defaultSpeakerLabel(id, context) || name === 'Unknown speaker') continue;
    if (isOwnLabel(name, context) || taken.has(name.toLowerCase())) continue;
    taken.add(name.toLowerCase());
    names.push(name);
  }
  if (names.length) {
    const more = names.length - 3;
    return { title: names.slice(0, 3).join(', ') + (more > 0 ? ` +${more}` : ''), source: 'participants' };
  }
  return { title: transcriptTitle(lines), source: 'transcript' };
}

// Amounts of audio or time in words: "5 s", "3 min", "1 h 20 min".
export function durationWords(seconds: number): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (s < 60) {
    if (s < 10) return `${Math.max(1, s)} s`;
    return `${Math.round(s / 5) * 5} s`;
  }
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours} h ${rest} min` : `${hours} h`;
}

import type { TypingSettings } from './settings';

// The user's typing settings applied to a transcript: trim, drop one final
// period, lower-case, add one space, in that order.
export function postProcess(text: string, options: TypingSettings): string {
  let result = text.trim();
  if (options.stripFinalPeriod && result.endsWith('.')) result = result.slice(0, -1);
  if (options.forceLowercase) result = result.toLowerCase();
  if (options.autoSpace) result += ' ';
  return result;
}

export type SilenceVerdict =
  | { action: 'type' }
  | { action: 'silence'; reason: 'empty' | 'filler' | 'annotation' };

// Lower-case, every character that is no letter, digit or white space turned
// into a space, white space collapsed, trimmed.
export function normaliseForFiller(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
}

// Stock phrases the engine makes out of near-silence.
const FILLERS = new Set(
  [
    'תודה',
    'תודה רבה',
    'תודה רבה על הצפייה',
    'תודה שצפיתם',
    'תודה על הצפייה',
    'thank you',
    'thanks for watching',
    'thank you for watching',
    'please subscribe',
    'subscribe to my channel',
    'bye',
  ].map(normaliseForFiller),
);

// Text wholly inside one pair of marks, with none of them inside: a sound
// annotation such as [Music] or *laughs*.
const ANNOTATIONS = [
  /^\*([^*]*)\*$/u,
  /^\[([^[\]]*)\]$/u,
  /^\(([^()]*)\)$/u,
];

function isAnnotation(text: string): boolean {
  if (Array.from(text).length < 3) return false;
  return ANNOTATIONS.some((pattern) => {
    const inside = pattern.exec(text)?.[1];
    return inside !== undefined && inside.trim() !== '';
  });
}

// Whether a transcription is worth typing. Without strong evidence of speech
// a stock closing phrase or a bracketed aside is taken for silence.
export function silenceVerdict(text: string, strongSpeech: boolean): SilenceVerdict {
  const trimmed = text.trim();
  if (!trimmed) return { action: 'silence', reason: 'empty' };
  if (!strongSpeech) {
    const normalised = normaliseForFiller(trimmed);
    if (normalised && FILLERS.has(normalised)) return { action: 'silence', reason: 'filler' };
    if (isAnnotation(trimmed)) return { action: 'silence', reason: 'annotation' };
  }
  return { action: 'type' };
}

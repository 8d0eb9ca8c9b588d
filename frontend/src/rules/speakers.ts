// Speaker labels shared by every meeting view: 0 the user's microphone, 1
// the other participants heard through the system audio, 2 and up named
// speakers, null unknown.

// Whose names the labels are matched against: the user's name from the
// settings and the name Google Meet reported for them, both trimmed.
export interface SpeakerContext {
  userName: string;
  meetName: string;
}

export function defaultSpeakerLabel(speaker: number | null | undefined, context: SpeakerContext): string {
  if (speaker === null || speaker === undefined) return 'Unknown speaker';
  if (speaker === 0) return context.userName || 'You';
  if (speaker === 1) return 'Participants';
  return `Speaker ${speaker + 1}`;
}

// The speaker number a label stands for, for lines that carry none.
export function speakerFromLabel(label: string, context: SpeakerContext): number | null {
  if (label === 'You' || label === 'אתה' || (context.userName && label === context.userName)) return 0;
  if (label === 'Participants' || label === 'משתתפים') return 1;
  const digits = label.replace(/\D/g, '');
  if (digits) {
    const n = Number(digits);
    if (Number.isSafeInteger(n) && n >= 1) return n - 1;
  }
  return null;
}

const comparable = (text: string) => text.replace(/\s+/gu, ' ').trim().toLowerCase();

// Whether a label is the user's own name (from the settings or from Meet).
export function isOwnLabel(label: string, context: SpeakerContext): boolean {
  const value = comparable(label);
  if (!value) return false;
  return value === comparable(context.userName) || value === comparable(context.meetName);
}

export interface LabelledLine {
  speaker: string;
  speakerId?: number | null;
}

// The names given to speakers 2 and up, in order of first appearance: the
// first label of each that differs from its default.
export function namedSpeakers(
  lines: readonly LabelledLine[],
  context: SpeakerContext,
): { speaker: number; name: string }[] {
  const names = new Map<number, string>();
  for (const line of lines) {
    const id = line.speakerId;
    if (id === null || id === undefined || id < 2 || names.has(id)) continue;
    const name = line.speaker.trim();
    if (name && name !== defaultSpeakerLabel(id, context)) names.set(id, name);
  }
  return [...names].map(([speaker, name]) => ({ speaker, name }));
}

import { packInUse, termPack, type PromptPurpose } from './termPacks';
import type { EngineSettings } from './settings';

export const PROMPT_LIMIT = 896;

// Lengths count characters (code points), not UTF-16 units.
const length = (text: string) => Array.from(text).length;

// The prompt sent with a transcription: the context sentence and as many
// terms (the user's, then the pack's) as fit within the limit; null when
// nothing is left to send.
export function buildPrompt(context: string, userTerms: readonly string[], packId: string): string | null {
  let sentence = context.trim();
  if (length(sentence) > PROMPT_LIMIT) sentence = Array.from(sentence).slice(0, PROMPT_LIMIT).join('').trim();

  const terms: string[] = [];
  for (const raw of userTerms) {
    const term = raw.trim();
    if (term && !terms.includes(term)) terms.push(term);
  }
  const userCount = terms.length;
  for (const term of termPack(packId) ?? []) {
    if (!terms.slice(0, userCount).includes(term)) terms.push(term);
  }

  const budget = sentence ? PROMPT_LIMIT - (length(sentence) + 2) : PROMPT_LIMIT;
  const taken: string[] = [];
  let joined = 0;
  for (const term of terms) {
    const next = joined + (taken.length ? 2 : 0) + length(term);
    if (next > budget) break;
    taken.push(term);
    joined = next;
  }

  const prompt = [sentence, taken.join(', ')].filter(Boolean).join('. ').trim();
  return prompt || null;
}

// The prompt of the engine settings for a purpose.
export function promptFor(
  engine: Pick<EngineSettings, 'contextHint' | 'terms' | 'domainPack' | 'domainPackInDictation' | 'domainPackInMeetings'>,
  purpose: PromptPurpose,
): string | null {
  return buildPrompt(engine.contextHint, engine.terms, packInUse(engine, purpose));
}

// The languages the user can choose, by code; "auto" means detection.

export const LANGUAGES: readonly (readonly [code: string, name: string])[] = [
  ['am', 'Amharic'],
  ['ar', 'Arabic'],
  ['az', 'Azerbaijani'],
  ['bn', 'Bengali'],
  ['bg', 'Bulgarian'],
  ['my', 'Burmese'],
  ['ca', 'Catalan'],
  ['zh', 'Chinese'],
  ['hr', 'Croatian'],
  ['cs', 'Czech'],
  ['da', 'Danish'],
  ['nl', 'Dutch'],
  ['en', 'English'],
  ['fi', 'Finnish'],
  ['fr', 'French'],
  ['de', 'German'],
  ['el', 'Greek'],
  ['gu', 'Gujarati'],
  ['ha', 'Hausa'],
  ['he', 'Hebrew'],
  ['hi', 'Hindi'],
  ['hu', 'Hungarian'],
  ['id', 'Indonesian'],
  ['it', 'Italian'],
  ['ja', 'Japanese'],
  ['kn', 'Kannada'],
  ['ko', 'Korean'],
  ['ms', 'Malay'],
  ['ml', 'Malayalam'],
  ['mr', 'Marathi'],
  ['no', 'Norwegian'],
  ['fa', 'Persian'],
  ['pl', 'Polish'],
  ['pt', 'Portuguese'],
  ['pa', 'Punjabi'],
  ['ro', 'Romanian'],
  ['ru', 'Russian'],
  ['sr', 'Serbian'],
  ['sk', 'Slovak'],
  ['es', 'Spanish'],
  ['sw', 'Swahili'],
  ['sv', 'Swedish'],
  ['tl', 'Tagalog'],
  ['ta', 'Tamil'],
  ['te', 'Telugu'],
  ['th', 'Thai'],
  ['tr', 'Turkish'],
  ['uk', 'Ukrainian'],
  ['ur', 'Urdu'],
  ['vi', 'Vietnamese'],
];

const NAMES = new Map(LANGUAGES);

// Codes of older standards and the ones that replaced them.
const OLD_CODES: Record<string, string> = { iw: 'he', in: 'id', ji: 'yi' };

// The first part of a language setting or locale ("iw-IL" gives "iw"),
// lower-cased; empty for "auto" or nothing.
export function languageBase(language: string | null | undefined): string {
  const base = (language ?? '').trim().toLowerCase().split(/[-_]/)[0] ?? '';
  return base === 'auto' ? '' : base;
}

// The English name of a language code or locale, or null.
export function languageName(language: string | null | undefined): string | null {
  const base = languageBase(language);
  if (!base) return null;
  return NAMES.get(OLD_CODES[base] ?? base) ?? null;
}

// The language option sent with a transcription.
export function languageOption(language: string | null | undefined): { language: string } {
  return { language: (language ?? '').trim() || 'auto' };
}

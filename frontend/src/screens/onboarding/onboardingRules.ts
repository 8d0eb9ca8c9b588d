import { sizeText } from '../../rules/downloadText';
import { LANGUAGES } from '../../rules/languages';
import type { ModelFailure, ModelStatus } from '../../stores/models';

const KNOWN = new Set(LANGUAGES.map(([code]) => code));
const OLD_CODES: Record<string, string> = { iw: 'he', in: 'id', ji: 'yi' };

// The language the language screen starts with. A fresh install takes the
// system's display language (its first part, 2 or 3 letters a to z, older
// codes mapped); otherwise the configured one. Anything unknown is "auto".
export function initialLanguage(fresh: boolean, osLanguage: string, configured: string): string {
  if (fresh) {
    const base = osLanguage.trim().toLowerCase().split(/[-_]/)[0] ?? '';
    if (!/^[a-z]{2,3}$/.test(base)) return 'auto';
    const code = OLD_CODES[base] ?? base;
    return KNOWN.has(code) ? code : 'auto';
  }
  const language = configured.trim().toLowerCase();
  if (language === 'auto') return 'auto';
  return KNOWN.has(language) ? language : 'auto';
}

export interface DownloadStep {
  index: number;
  total: number;
}


// Whether this start is the first: the page's own mark says onboarding never
// ended, and the settings, once read, do not say it did. Settings that could
// not be read never make a first start, nor does the mark alone (a full disk
// can leave the page's storage unreadable).
export function isFirstStart(
  pageMarkFresh: boolean,
  settings: { loaded: boolean; unreadable: boolean; onboardingDone: boolean },
): boolean {
  return pageMarkFresh && settings.loaded && !settings.unreadable && !settings.onboardingDone;
}

export interface OnboardingInputs {
  fresh: boolean;
  modelConsentRequired: boolean;
  configLoaded: boolean;
  languageConfirmed: boolean;
  downloadStep: DownloadStep | null;
}

// Whether onboarding takes over the main window.
export function onboardingApplies(inputs: OnboardingInputs): boolean {
  return (
    inputs.fresh ||
    inputs.modelConsentRequired ||
    (inputs.configLoaded && !inputs.languageConfirmed) ||
    inputs.downloadStep !== null
  );
}

export type OnboardingScreen = 'language' | 'ready' | 'model' | 'progress';

// Which onboarding screen shows: the first rule that applies.
export function onboardingScreen(inputs: {
  configLoaded: boolean;
  languageConfirmed: boolean;
  modelStatus: ModelStatus;
  modelConsentRequired: boolean;
  modelError: string | null;
  downloadStep: DownloadStep | null;
  // the configured model is on this computer: it is never asked for, it
  // loads (the check that says so may not have answered yet)
  configuredOnDisk?: boolean;
}): OnboardingScreen {
  if (inputs.configLoaded && !inputs.languageConfirmed) return 'language';
  // while a download sequence runs, its progress shows: the model before the
  // one asked for may serve meanwhile, and a companion follows a ready model
  if (inputs.modelStatus === 'ready' && inputs.downloadStep === null) return 'ready';
  if (inputs.modelError !== null && inputs.modelStatus === 'none') return 'model';
  if (inputs.modelConsentRequired && inputs.configuredOnDisk !== true) return 'model';
  return 'progress';
}

// The languages of the drop-down: "auto" first, then every language by name.
export function languageOptions(): { value: string; label: string }[] {
  const sorted = [...LANGUAGES].sort(([, a], [, b]) => a.localeCompare(b, 'en'));
  return [
    { value: 'auto', label: 'Auto (detect each recording)' },
    ...sorted.map(([code, name]) => ({ value: code, label: name })),
  ];
}

// What the model step offers for the chosen model: its button, and the line
// that says what is downloaded. Only what is not on this computer yet is
// downloaded, counted and offered as a download.
export interface ModelOffer {
  button: string;
  line: string;
  // something is downloaded (the line about a dropped connection applies)
  downloads: boolean;
}

export function modelOffer(inputs: {
  chosen: string;
  chosenLabel: string;
  // the companion models the chosen one brings that are not on this computer
  extras: readonly string[];
  installed: readonly string[];
  failure: ModelFailure | null;
  bytesOf: (id: string) => number;
}): ModelOffer {
  const { chosen, chosenLabel, extras, installed, failure, bytesOf } = inputs;
  const chosenMissing = !installed.includes(chosen);
  const missing = chosenMissing ? [chosen, ...extras] : [...extras];
  const size = sizeText(missing.reduce((sum, id) => sum + bytesOf(id), 0));
  const downloads = missing.length > 0;
  let line: string;
  if (!downloads) line = 'Already on this computer: nothing to download. ORVEL works offline.';
  else if (chosenMissing && extras.length > 0)
    line = `Downloads ${size} once: this model, and the one for English and other languages. After that, ORVEL works offline.`;
  else if (chosenMissing) line = `Downloads ${size} once. After that, ORVEL works offline.`;
  else line = `Downloads ${size} once: the model for English and other languages. After that, ORVEL works offline.`;

  let button: string;
  if (failure === 'load' || failure === 'engine') button = 'Try again';
  else if (failure !== null) button = 'Retry download';
  else if (!downloads) button = `Use ${chosenLabel}`;
  else if (chosenMissing && extras.length > 0) button = `Download both · ${size}`;
  else if (chosenMissing) button = `Download ${chosenLabel} · ${size}`;
  else button = `Use ${chosenLabel} · download ${size}`;
  return { button, line, downloads };
}

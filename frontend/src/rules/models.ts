import type { ComputeDevice, DeviceKind, EngineDevice } from '../bridge';
import { languageBase, languageName } from './languages';
import type { EngineSettings } from './settings';

// One speech model the application offers.
export interface ModelInfo {
  id: string;
  // the plain name shown first
  human: string;
  // download size in bytes
  bytes: number;
  audience: string;
  desc: string;
  // offered only for these languages (and when installed)
  forLanguages?: readonly string[];
}

export const DEFAULT_MODEL = 'large-v3-turbo-q5_0';
export const CPU_BUILD_MODEL = 'large-v3-turbo-q8_0';
export const HEBREW_MODEL = 'ivrit-ai-large-v3-turbo';
export const LIGHT_MODEL = 'small';

export const MODEL_CATALOGUE: readonly ModelInfo[] = [
  {
    id: 'tiny',
    human: 'Fastest',
    bytes: 77_691_713,
    audience: 'For an old computer with no graphics card, when speed matters more than the words.',
    desc: 'The only model we measured that is faster than real time on a computer with no graphics card. It pays for it in words: 7.2% wrong in English, 32% in German.',
  },
  {
    id: 'base',
    human: 'Very light',
    bytes: 147_951_465,
    audience: 'For a slow connection, when even the light model is too big to download.',
    desc: 'Between the smallest model and the light one on every measure we ran, and best at none of them. 4.5% of words wrong in English, 19% in German.',
  },
  {
    id: 'small',
    human: 'Light',
    bytes: 487_601_967,
    audience: 'For a computer with no graphics card, or a download you want to keep small.',
    desc: 'Four times faster than the compressed V3 Turbo on a computer with no graphics card, at 3.5% of words wrong in English and 9.4% in German.',
  },
  {
    id: 'medium',
    human: 'Mid-size',
    bytes: 1_533_763_059,
    audience: 'For an install that already runs it. The compressed V3 Turbo is smaller and no worse in our tests.',
    desc: 'As good as the compressed V3 Turbo in German in our tests, clearly worse in English (2.8% of words wrong against 1.9%), at 2.7 times its download.',
  },
  {
    id: 'large-v2',
    human: 'Previous large',
    bytes: 3_094_623_691,
    audience: 'For someone who wants the older large model they already know.',
    desc: 'As accurate as the compressed V3 Turbo in every language we measured, at 5 times its download and 6.6 GB of memory.',
  },
  {
    id: 'large-v3-turbo-q5_0',
    human: 'Everyday',
    bytes: 574_041_195,
    audience: 'For most people, on most computers.',
    desc: 'The most accurate model we measured in English (1.9% of words wrong) and German (3.4%), the fastest on a laptop with built-in graphics, and a third of the download of the full V3 Turbo it matches.',
  },
  {
    id: 'large-v3-turbo-q8_0',
    human: 'Best with no graphics card',
    bytes: 874_188_075,
    audience: 'For a computer with no graphics card, where this build is the faster one.',
    desc: 'The V3 Turbo model stored with more precision, and faster than the compressed copy on a computer with no graphics card: 25 seconds of work per 30 seconds of speech, against 33.',
  },
  {
    id: 'large-v3-turbo',
    human: 'Full size',
    bytes: 1_624_555_275,
    audience: 'For people who would rather have the full-size weights than a compressed copy.',
    desc: 'The full-size V3 Turbo. Three times the download for the same words in our tests, and slower on built-in graphics.',
  },
  {
    id: 'large-v3',
    human: 'Largest',
    bytes: 3_095_033_483,
    audience: 'For people who want the largest model on offer, and have the memory for it.',
    desc: 'As accurate as the compressed V3 Turbo in our tests, at 5 times its download and 6.7 GB of memory.',
  },
  {
    id: 'ivrit-ai-large-v3-turbo',
    human: 'For your language',
    bytes: 1_624_555_275,
    audience: 'For people who dictate in {language}.',
    desc: 'Trained by ivrit.ai for {language}: 16.0% of words wrong in our tests, against 25.8% for the general V3 Turbo. Offered for that language only; on others it loses whole sentences.',
    forLanguages: ['he', 'iw'],
  },
];

export function findModel(id: string): ModelInfo | undefined {
  return MODEL_CATALOGUE.find((model) => model.id === id);
}

// The device kind as the model rules take it; "unknown" before any load.
export type DeviceKindOrUnknown = DeviceKind | 'unknown';

export function deviceKindOf(device: EngineDevice | null | undefined): DeviceKindOrUnknown {
  return device?.kind ?? 'unknown';
}

// The kind of device this computer runs the model on: the loaded model's when
// it is known, else the best of the devices the engine listed (a graphics
// card before built-in graphics; none but the CPU is the CPU); unknown while
// neither is.
export function machineDeviceKind(
  device: EngineDevice | null | undefined,
  listed: readonly ComputeDevice[] | null,
): DeviceKindOrUnknown {
  const loaded = deviceKindOf(device);
  if (loaded !== 'unknown' || listed === null) return loaded;
  for (const kind of ['gpu', 'igpu'] as const) {
    if (listed.some((candidate) => candidate.kind === kind)) return kind;
  }
  return 'cpu';
}

const isHebrew = (language: string) => ['he', 'iw'].includes(languageBase(language));

// The catalogue models offered for a language, plus whatever is installed.
export function modelsOffered(language: string, installed: readonly string[]): ModelInfo[] {
  const base = languageBase(language);
  return MODEL_CATALOGUE.filter(
    (model) => !model.forLanguages || model.forLanguages.includes(base) || installed.includes(model.id),
  );
}

// The name of a model wherever it shows, for the language spoken: its plain
// name, or the language for a model tuned for it; the id for a model the
// catalogue does not know.
export function modelName(id: string, language: string): string {
  const model = findModel(id);
  return model ? modelTexts(model, language).name : id;
}

// The texts of a model for a language: a language-tuned model is named by
// that language.
export function modelTexts(model: ModelInfo, language: string): { name: string; audience: string; desc: string } {
  const name = languageName(language);
  const fill = (text: string) => text.replaceAll('{language}', name ?? 'the language you chose');
  const tunedForIt = model.forLanguages?.includes(languageBase(language)) && name;
  return { name: tunedForIt ? name : model.human, audience: fill(model.audience), desc: fill(model.desc) };
}

// The build that runs best on a device kind.
export function deviceBuild(kind: DeviceKindOrUnknown): string {
  return kind === 'cpu' ? CPU_BUILD_MODEL : DEFAULT_MODEL;
}

export function recommendedModel(language: string, kind: DeviceKindOrUnknown): string {
  return isHebrew(language) ? HEBREW_MODEL : deviceBuild(kind);
}

// The device's own build when the recommendation is another model, else null.
export function companionBuild(language: string, kind: DeviceKindOrUnknown): string | null {
  const build = deviceBuild(kind);
  return recommendedModel(language, kind) === build ? null : build;
}

// What else to download with a model: the companion of the recommended one
// when it is missing.
export function extraDownloads(
  modelId: string,
  language: string,
  kind: DeviceKindOrUnknown,
  installed: readonly string[],
): string[] {
  if (modelId !== recommendedModel(language, kind)) return [];
  const companion = companionBuild(language, kind);
  return companion && !installed.includes(companion) ? [companion] : [];
}

export function featuredModels(language: string, kind: DeviceKindOrUnknown): string[] {
  const recommended = recommendedModel(language, kind);
  const companion = companionBuild(language, kind);
  if (companion) return [recommended, companion];
  return [...new Set([recommended, LIGHT_MODEL, 'tiny'])];
}

export function recommendationReason(language: string, kind: DeviceKindOrUnknown): string {
  if (isHebrew(language)) return `This model was trained for ${languageName(language) ?? 'the language you chose'}.`;
  if (kind === 'cpu') return 'Your PC has no graphics card, so this build is the faster one here.';
  return 'It writes the most accurate text of any model we measured, and it is the fastest on built-in graphics.';
}

// Whether a model the user picks is theirs (not what we would recommend).
export function pinnedWhenChosen(language: string, modelId: string, kind: DeviceKindOrUnknown): boolean {
  return modelId !== recommendedModel(language, kind);
}

export interface Recommendation {
  engine: EngineSettings;
  changed: boolean;
  cause: string;
}

// Moves an unpinned user to the recommended model once it is installed.
export function recommendation(
  engine: EngineSettings,
  kind: DeviceKindOrUnknown,
  installed: readonly string[],
): Recommendation {
  const cause = `recommendation:${engine.language.trim() || 'auto'}/${kind}`;
  const recommended = recommendedModel(engine.language, kind);
  if (!engine.modelPinned && engine.modelId !== recommended && installed.includes(recommended)) {
    return { engine: { ...engine, modelId: recommended }, changed: true, cause };
  }
  return { engine, changed: false, cause };
}

// ---- the device the engine runs on ----

export function runningOnText(device: EngineDevice | null | undefined): string | null {
  if (!device) return null;
  switch (device.kind) {
    case 'gpu':
      return device.name ? `Running on: ${device.name}` : 'Running on: your graphics card';
    case 'igpu':
      return device.name ? `Running on: ${device.name} (integrated)` : 'Running on: your built-in graphics';
    case 'cpu':
      return 'Running on: CPU - this will be slow';
    default:
      // the engine could not tell: nothing is claimed
      return null;
  }
}

export function deviceOption(device: ComputeDevice): { label: string; value: string } {
  return {
    label: device.kind === 'igpu' ? `${device.description} (integrated)` : device.description,
    value: device.description,
  };
}

// A device setting naming a device that is no longer listed.
export function isStaleDevice(setting: string, devices: readonly ComputeDevice[]): boolean {
  const value = setting.trim();
  if (!value || ['auto', 'cpu', 'cuda'].includes(value)) return false;
  return !devices.some((device) => device.description.trim() === value);
}

// The log lines of a settings change that changes the models in use.
export function modelChangeLines(
  previous: Pick<EngineSettings, 'modelId' | 'liveModelId'>,
  next: Pick<EngineSettings, 'modelId' | 'liveModelId'>,
  via: string,
): string[] {
  const shown = (id: string) => id || '(none)';
  const lines: string[] = [];
  for (const key of ['modelId', 'liveModelId'] as const) {
    if (previous[key] !== next[key]) {
      lines.push(`model changed: ${key} ${shown(previous[key])} -> ${shown(next[key])} (via ${via})`);
    }
  }
  return lines;
}

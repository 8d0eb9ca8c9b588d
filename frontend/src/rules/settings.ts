// The user's settings as the front end writes them into "settings.json": seven
// objects with their defaults, the fixes applied to files of older versions,
// the one-time migration of the earlier version's configuration, and the
// profile name prefill.

export type MeetingPolishPolicy = 'auto' | 'always' | 'never';
export type HotkeyStyle = 'hold' | 'toggle';

export interface EngineSettings {
  modelId: string;
  computeDevice: string;
  language: string;
  creativity: number;
  contextHint: string;
  terms: string[];
  domainPack: string;
  domainPackInDictation: boolean;
  domainPackInMeetings: boolean;
  liveModelId: string;
  meetingPolish: MeetingPolishPolicy | string;
  liveModelMigrated: boolean;
  modelPinned: boolean;
  languageConfirmed: boolean;
}

export interface CaptureSettings {
  inputDevice: string | null;
  dictationHotkey: string;
  meetingHotkey: string;
  hotkeyStyle: HotkeyStyle | string;
  meetAutoStart: boolean;
}

export interface TypingSettings {
  autoSpace: boolean;
  stripFinalPeriod: boolean;
  forceLowercase: boolean;
}

export interface FeedbackSettings {
  doneSound: boolean;
}

export interface StorageSettings {
  exportDir: string | null;
  mirrorDir: string | null;
  keepAudio: boolean;
  modelsDir: string | null;
}

export interface SystemSettings {
  startWithWindows: boolean;
  // Onboarding ended with "Start using ORVEL": kept here as well as in the
  // page's own storage, which a full disk can leave unreadable.
  onboardingDone: boolean;
}

export interface ProfileSettings {
  name: string;
  namePrefilled: boolean;
}

export interface AppSettings {
  engine: EngineSettings;
  capture: CaptureSettings;
  typing: TypingSettings;
  feedback: FeedbackSettings;
  storage: StorageSettings;
  system: SystemSettings;
  profile: ProfileSettings;
}

// The seven objects, in the order they are written.
export const SETTINGS_SECTIONS = [
  'engine',
  'capture',
  'typing',
  'feedback',
  'storage',
  'system',
  'profile',
] as const satisfies readonly (keyof AppSettings)[];

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export const DEFAULT_MODEL_ID = 'large-v3-turbo-q5_0';

const DEFAULTS: AppSettings = {
  engine: {
    modelId: DEFAULT_MODEL_ID,
    computeDevice: 'auto',
    language: 'auto',
    creativity: 0,
    contextHint: '',
    terms: [],
    domainPack: 'general',
    domainPackInDictation: false,
    domainPackInMeetings: false,
    liveModelId: '',
    meetingPolish: 'auto',
    liveModelMigrated: true,
    modelPinned: false,
    languageConfirmed: false,
  },
  capture: {
    inputDevice: null,
    dictationHotkey: 'ctrl+alt+d',
    meetingHotkey: 'ctrl+alt+m',
    hotkeyStyle: 'hold',
    meetAutoStart: true,
  },
  typing: { autoSpace: true, stripFinalPeriod: false, forceLowercase: false },
  feedback: { doneSound: false },
  storage: { exportDir: null, mirrorDir: null, keepAudio: true, modelsDir: null },
  system: { startWithWindows: true, onboardingDone: false },
  profile: { name: '', namePrefilled: false },
};

// A fresh copy of the defaults, safe to change.
// The language the engine is asked for: the one set, else its own guess.
export function languageSetting(config: AppSettings): string {
  return config.engine.language.trim() || 'auto';
}

export function defaultSettings(): AppSettings {
  return structuredClone(DEFAULTS);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The seven stored objects as read from the store; a section that is missing
// (or not an object) is undefined.
export type StoredSections = Partial<Record<string, unknown>>;

export interface MergedSettings {
  settings: AppSettings;
  // The stored engine object held a key that must not stay on disk.
  saveNow: boolean;
}

// True when at least one of the seven objects is stored. A file holding only
// the back end's "meet" counts as empty.
export function hasStoredSettings(stored: StoredSections): boolean {
  return SETTINGS_SECTIONS.some((section) => isObject(stored[section]));
}

// A known key whose stored value has the wrong type keeps its default, so a
// damaged file cannot put a text where a list is read; unknown keys stay.
function fitsDefault(fallback: unknown, value: unknown): boolean {
  if (Array.isArray(fallback)) return Array.isArray(value) && value.every((item) => typeof item === 'string');
  if (fallback === null) return value === null || typeof value === 'string';
  if (typeof fallback === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof fallback;
}

function layOver(defaults: Record<string, unknown>, stored: Record<string, unknown>): Record<string, unknown> {
  const result: Record<string, unknown> = { ...defaults };
  for (const [key, value] of Object.entries(stored)) {
    if (!(key in defaults) || fitsDefault(defaults[key], value)) result[key] = structuredClone(value);
  }
  return result;
}

// The stored objects laid over the defaults (unknown keys kept, missing keys
// defaulted), with the fixes for older engine objects.
export function mergeStoredSettings(stored: StoredSections): MergedSettings {
  const settings = defaultSettings() as unknown as Record<SettingsSection, Record<string, unknown>>;
  for (const section of SETTINGS_SECTIONS) {
    const value = stored[section];
    if (isObject(value)) settings[section] = layOver(settings[section], value);
  }
  let saveNow = false;
  const storedEngine = stored.engine;
  if (isObject(storedEngine)) {
    const engine = settings.engine;
    for (const deprecated of ['cloudMode', 'openaiKey']) {
      if (deprecated in engine) {
        delete engine[deprecated];
        saveNow = true;
      }
    }
    if (!('domainPackInDictation' in storedEngine)) engine.domainPackInDictation = true;
    if (!('liveModelMigrated' in storedEngine)) {
      if (engine.liveModelId === 'small') engine.liveModelId = '';
      engine.liveModelMigrated = true;
    }
    // An existing user's model is theirs: no recommendation replaces it.
    if (!('modelPinned' in storedEngine)) engine.modelPinned = true;
  }
  return { settings: settings as unknown as AppSettings, saveNow };
}

// Settings from the earlier version's configuration (browser-storage
// "halvorn_config", already parsed), or null when there is nothing to take.
export function migrateLegacyConfig(legacy: unknown): AppSettings | null {
  if (!isObject(legacy)) return null;
  const section = (name: string): Record<string, unknown> => {
    const value = legacy[name];
    return isObject(value) ? value : {};
  };
  const modelOptions = section('model_options');
  const recording = section('recording_options');
  const post = section('post_processing');
  const integrations = section('integrations');
  const misc = section('misc');
  const local = isObject(modelOptions.local) ? modelOptions.local : {};
  const common = isObject(modelOptions.common) ? modelOptions.common : {};

  const settings = defaultSettings();
  const { engine, capture, typing, feedback, storage } = settings;
  engine.domainPackInDictation = true;
  const present = (value: unknown) => value !== undefined && value !== null;
  if (present(local.model)) engine.modelId = String(local.model);
  if (present(local.device)) engine.computeDevice = String(local.device);
  if (present(common.language)) engine.language = String(common.language);
  const temperature = Number(common.temperature);
  if (present(common.temperature) && Number.isFinite(temperature)) engine.creativity = temperature;
  if (present(common.initial_prompt)) engine.contextHint = String(common.initial_prompt);

  const activation = recording.activation_key;
  if (typeof activation === 'string' && activation && activation !== 'ctrl+shift+space') {
    capture.dictationHotkey = activation;
  }
  const meetingKey = recording.meeting_activation_key;
  if (typeof meetingKey === 'string' && meetingKey && meetingKey !== 'ctrl+shift+r') {
    capture.meetingHotkey = meetingKey;
  }
  capture.hotkeyStyle = recording.recording_mode === 'press_to_toggle' ? 'toggle' : 'hold';
  capture.inputDevice = present(recording.sound_device) ? String(recording.sound_device) : null;

  if (present(post.add_trailing_space)) typing.autoSpace = Boolean(post.add_trailing_space);
  if (present(post.remove_trailing_period)) typing.stripFinalPeriod = Boolean(post.remove_trailing_period);
  if (present(post.remove_capitalization)) typing.forceLowercase = Boolean(post.remove_capitalization);
  if (present(misc.noise_on_completion)) feedback.doneSound = Boolean(misc.noise_on_completion);

  storage.exportDir = typeof integrations.meetings_dir === 'string' && integrations.meetings_dir ? integrations.meetings_dir : null;
  storage.mirrorDir =
    typeof integrations.obsidian_wiki_path === 'string' && integrations.obsidian_wiki_path
      ? integrations.obsidian_wiki_path
      : null;
  return settings;
}

// The settings with the user's name filled in once from Google Meet, or null
// when nothing changes.
export function prefillProfileName(settings: AppSettings, meetName: string): AppSettings | null {
  const name = meetName.trim();
  if (!name || settings.profile.namePrefilled || settings.profile.name.trim()) return null;
  return { ...settings, profile: { ...settings.profile, name, namePrefilled: true } };
}

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  defaultSettings,
  hasStoredSettings,
  mergeStoredSettings,
  migrateLegacyConfig,
  prefillProfileName,
} from './settings';

describe('stored settings over the defaults', () => {
  it.each([
    ['nothing stored', {}, false],
    ["only the back end's meet object", { meet: { token: 'x' } }, false],
    ['a section that is not an object', { engine: 'garbage', typing: [1, 2] }, false],
    ['one real section', { typing: { autoSpace: false } }, true],
  ])('%s: counts as stored = %s', (_, stored, expected) => {
    expect(hasStoredSettings(stored)).toBe(expected);
  });

  it.each([
    [
      'an older engine without liveModelMigrated has "small" cleared',
      { modelId: 'base', liveModelId: 'small' },
      { liveModelId: '', liveModelMigrated: true, modelPinned: true, domainPackInDictation: true },
      false,
    ],
    [
      'an older engine keeps any other live model',
      { liveModelId: 'base' },
      { liveModelId: 'base', liveModelMigrated: true },
      false,
    ],
    [
      'a migrated engine keeps "small"',
      { liveModelId: 'small', liveModelMigrated: true, modelPinned: false, domainPackInDictation: false },
      { liveModelId: 'small', modelPinned: false, domainPackInDictation: false },
      false,
    ],
    [
      'deprecated keys are removed and saved at once',
      { cloudMode: true, openaiKey: 'sk-secret', modelPinned: false },
      { modelPinned: false },
      true,
    ],
  ])('%s', (_, engine, expected, saveNow) => {
    const merged = mergeStoredSettings({ engine });
    expect(merged.settings.engine).toMatchObject(expected);
    expect(merged.settings.engine).not.toHaveProperty('openaiKey');
    expect(merged.settings.engine).not.toHaveProperty('cloudMode');
    expect(merged.saveNow).toBe(saveNow);
  });

  it('keeps unknown keys, defaults missing ones and leaves the engine fixes to stored engines', () => {
    const { settings } = mergeStoredSettings({
      capture: { dictationHotkey: 'ctrl+space', futureKey: { a: 1 } },
    });
    expect(settings.capture).toEqual({
      ...defaultSettings().capture,
      dictationHotkey: 'ctrl+space',
      futureKey: { a: 1 },
    });
    // no stored engine: a fresh install stays unpinned
    expect(settings.engine).toEqual(defaultSettings().engine);
  });

  it('keeps the default where a damaged file holds the wrong type', () => {
    const { settings } = mergeStoredSettings({
      engine: { terms: 'not a list', creativity: 'hot', language: 'de', modelPinned: false },
      capture: { inputDevice: 3, meetAutoStart: 'yes' },
      storage: { exportDir: '/x', mirrorDir: null },
    });
    expect(settings.engine.terms).toEqual([]);
    expect(settings.engine.creativity).toBe(0);
    expect(settings.engine.language).toBe('de');
    expect(settings.capture.inputDevice).toBeNull();
    expect(settings.capture.meetAutoStart).toBe(true);
    expect(settings.storage).toMatchObject({ exportDir: '/x', mirrorDir: null });
  });
});

describe('legacy configuration', () => {
  it('maps every section of the earlier version', () => {
    const settings = migrateLegacyConfig({
      model_options: {
        local: { model: 'medium', device: 'NVIDIA RTX' },
        common: { language: 'de', temperature: 0.2, initial_prompt: 'Weekly sync' },
      },
      recording_options: {
        activation_key: 'ctrl+alt+space',
        meeting_activation_key: 'ctrl+alt+r',
        recording_mode: 'press_to_toggle',
        sound_device: 2,
      },
      post_processing: { add_trailing_space: false, remove_trailing_period: true, remove_capitalization: true },
      integrations: { meetings_dir: '/home/u/Meetings', obsidian_wiki_path: '/home/u/vault' },
      misc: { noise_on_completion: true },
    });
    expect(settings).toEqual({
      ...defaultSettings(),
      engine: {
        ...defaultSettings().engine,
        modelId: 'medium',
        computeDevice: 'NVIDIA RTX',
        language: 'de',
        creativity: 0.2,
        contextHint: 'Weekly sync',
        domainPackInDictation: true,
      },
      capture: {
        ...defaultSettings().capture,
        dictationHotkey: 'ctrl+alt+space',
        meetingHotkey: 'ctrl+alt+r',
        hotkeyStyle: 'toggle',
        inputDevice: '2',
      },
      typing: { autoSpace: false, stripFinalPeriod: true, forceLowercase: true },
      feedback: { doneSound: true },
      storage: { ...defaultSettings().storage, exportDir: '/home/u/Meetings', mirrorDir: '/home/u/vault' },
    });
  });

  it.each([
    ['the old default shortcuts give way', { activation_key: 'ctrl+shift+space', meeting_activation_key: 'ctrl+shift+r' }, 'ctrl+alt+d', 'ctrl+alt+m', 'hold'],
    ['empty shortcuts give way', { activation_key: '', recording_mode: 'push_to_talk' }, 'ctrl+alt+d', 'ctrl+alt+m', 'hold'],
  ])('%s', (_, recording, dictate, meeting, style) => {
    const settings = migrateLegacyConfig({ recording_options: recording });
    expect(settings?.capture).toMatchObject({ dictationHotkey: dictate, meetingHotkey: meeting, hotkeyStyle: style });
  });

  it.each([
    ['null', null],
    ['a number', 42],
    ['a list', [1]],
    ['a text', 'garbage'],
  ])('%s gives no migration', (_, legacy) => {
    expect(migrateLegacyConfig(legacy)).toBeNull();
  });

  it('takes the defaults for sections of the wrong shape', () => {
    const settings = migrateLegacyConfig({ model_options: 'x', recording_options: null, misc: [true] });
    expect(settings).toEqual({
      ...defaultSettings(),
      engine: { ...defaultSettings().engine, domainPackInDictation: true },
    });
  });
});

describe('profile name prefill', () => {
  const withProfile = (name: string, namePrefilled: boolean) => ({
    ...defaultSettings(),
    profile: { name, namePrefilled },
  });
  it.each([
    ['fills a blank name', withProfile('', false), '  Dana Levi ', { name: 'Dana Levi', namePrefilled: true }],
    ['a whitespace name counts as blank', withProfile('  ', false), 'Dana', { name: 'Dana', namePrefilled: true }],
    ['never twice', withProfile('', true), 'Dana', null],
    ['never over a name', withProfile('Me', false), 'Dana', null],
    ['nothing for an empty Meet name', withProfile('', false), '   ', null],
  ])('%s', (_, settings, meetName, expected) => {
    const result = prefillProfileName(settings, meetName);
    expect(result?.profile ?? null).toEqual(expected);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../rules/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { STORAGE_KEYS } from './browserStorage';
import { currentSettings, loadConfig, resetSettingsForTests, saveConfig, useSettingsStore } from './settings';

let bridge: FakeBridge;

beforeEach(() => {
  resetSettingsForTests();
  bridge = installFakeBridge();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

const legacy = JSON.stringify({ model_options: { local: { model: 'small' } } });

describe('loadConfig', () => {
  it('gives the defaults for a file with only the back end\'s meet object, and writes nothing', async () => {
    bridge.storeFile.set('meet', { token: 't' });
    await expect(loadConfig()).resolves.toEqual(defaultSettings());
    expect([...bridge.storeFile.keys()]).toEqual(['meet']);
    expect(useSettingsStore.getState().loaded).toBe(true);
  });

  it('migrates the earlier configuration once, saves it, then drops it', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyConfig, legacy);
    const settings = await loadConfig();
    expect(settings.engine.modelId).toBe('small');
    expect(bridge.storeFile.get('engine')).toMatchObject({ modelId: 'small', domainPackInDictation: true });
    expect(localStorage.getItem(STORAGE_KEYS.legacyConfig)).toBeNull();
  });

  it('keeps the earlier configuration when its settings could not be written', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyConfig, legacy);
    bridge.failSave = { code: 'store_error', message: 'No space left on device' };
    const settings = await loadConfig();
    expect(settings.engine.modelId).toBe('small');
    expect(localStorage.getItem(STORAGE_KEYS.legacyConfig)).toBe(legacy);
  });

  it('ignores an earlier configuration that is not JSON', async () => {
    localStorage.setItem(STORAGE_KEYS.legacyConfig, '{not json');
    await expect(loadConfig()).resolves.toEqual(defaultSettings());
    expect(bridge.storeFile.size).toBe(0);
  });

  it('rewrites an engine object with a deprecated key at once', async () => {
    bridge.storeFile.set('engine', { modelId: 'base', openaiKey: 'sk-1' });
    await loadConfig();
    expect(bridge.storeFile.get('engine')).not.toHaveProperty('openaiKey');
    expect(bridge.storeFile.get('engine')).toMatchObject({ modelId: 'base', modelPinned: true });
  });

  it('writes other fixes only with the next save', async () => {
    bridge.storeFile.set('engine', { liveModelId: 'small' });
    await loadConfig();
    expect(bridge.storeFile.get('engine')).toEqual({ liveModelId: 'small' });
    expect(currentSettings().engine.liveModelId).toBe('');
  });

  it('falls back to the defaults when the store cannot be read', async () => {
    window.__ORVEL__ = {
      invoke: async () => null,
      facility: async () => {
        throw 'store unavailable';
      },
      listen: () => () => {},
    };
    await expect(loadConfig()).resolves.toEqual(defaultSettings());
    expect(console.error).toHaveBeenCalledWith('loadConfig failed; using defaults', 'store unavailable');
  });

  it('keeps a key it does not know through load and save', async () => {
    bridge.storeFile.set('typing', { autoSpace: false, smartQuotes: true });
    const settings = await loadConfig();
    await saveConfig(settings);
    expect(bridge.storeFile.get('typing')).toEqual({
      autoSpace: false,
      stripFinalPeriod: false,
      forceLowercase: false,
      smartQuotes: true,
    });
  });
});

describe('saveConfig', () => {
  it('writes the seven objects in order and reports success', async () => {
    const settings = { ...defaultSettings(), profile: { name: 'Dana', namePrefilled: false } };
    await expect(saveConfig(settings)).resolves.toEqual({ saved: true });
    expect([...bridge.storeFile.keys()]).toEqual([
      'engine',
      'capture',
      'typing',
      'feedback',
      'storage',
      'system',
      'profile',
    ]);
    expect(currentSettings().profile.name).toBe('Dana');
  });

  it.each([
    ['the save', 'failSave'],
    ['a key', 'failSet'],
  ] as const)('reports a failed write of %s and keeps the change in memory', async (_, where) => {
    bridge[where] = { code: 'store_error', message: 'No space left on device' };
    const settings = { ...defaultSettings(), typing: { autoSpace: false, stripFinalPeriod: true, forceLowercase: false } };
    await expect(saveConfig(settings)).resolves.toEqual({ saved: false, error: 'No space left on device' });
    expect(currentSettings()).toBe(settings);
  });

  it('lands quick saves in the order they were made', async () => {
    const first = { ...defaultSettings(), profile: { name: 'A', namePrefilled: false } };
    const second = { ...defaultSettings(), profile: { name: 'B', namePrefilled: false } };
    await Promise.all([saveConfig(first), saveConfig(second)]);
    expect(bridge.storeFile.get('profile')).toEqual({ name: 'B', namePrefilled: false });
  });
});

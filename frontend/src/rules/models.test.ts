// @vitest-environment node
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { languageName, languageOption } from './languages';
import {
  MODEL_CATALOGUE,
  extraDownloads,
  featuredModels,
  findModel,
  isStaleDevice,
  modelTexts,
  modelsOffered,
  pinnedWhenChosen,
  recommendation,
  recommendationReason,
  recommendedModel,
  runningOnText,
  deviceOption,
} from './models';
import { defaultSettings } from './settings';

// The back end's own list of the models it can download, read from its source.
function backEndModelIds(): string[] {
  const header = readFileSync(new URL('../../../src/engine/model_catalog.h', import.meta.url), 'utf8');
  const table = /kCatalogueModels\s*=\s*\{([^}]*)\}/.exec(header)?.[1];
  if (!table) throw new Error('kCatalogueModels not found in the back end header');
  return [...table.matchAll(/"([^"]+)"/g)].map((match) => match[1]!);
}

describe('model catalogue', () => {
  it('lists the same models as the back end, in the same order', () => {
    expect(MODEL_CATALOGUE.map((model) => model.id)).toEqual(backEndModelIds());
  });
});

describe('language names', () => {
  it.each([
    ['iw-IL', 'Hebrew'],
    ['he', 'Hebrew'],
    ['EN_us', 'English'],
    ['in', 'Indonesian'],
    ['ji', null],
    ['auto', null],
    ['', null],
    [' pt-BR ', 'Portuguese'],
    ['xx', null],
  ])('%j is %j', (code, name) => {
    expect(languageName(code)).toBe(name);
  });

  it.each([
    ['  de ', 'de'],
    ['', 'auto'],
    ['   ', 'auto'],
  ])('language option of %j is %j', (setting, language) => {
    expect(languageOption(setting)).toEqual({ language });
  });
});

describe('models for a language', () => {
  const hebrew = 'ivrit-ai-large-v3-turbo';
  it.each([
    ['fr', [], false],
    ['fr', [hebrew], true],
    ['he-IL', [], true],
    ['iw', [], true],
  ])('language %s with %j installed offers the tuned model: %s', (language, installed, offered) => {
    expect(modelsOffered(language, installed).some((model) => model.id === hebrew)).toBe(offered);
    expect(modelsOffered(language, installed)).toHaveLength(offered ? 10 : 9);
  });

  it('names the tuned model by its language and fills in the language', () => {
    const model = findModel(hebrew)!;
    expect(modelTexts(model, 'iw-IL')).toMatchObject({ name: 'Hebrew', audience: 'For people who dictate in Hebrew.' });
    expect(modelTexts(model, 'fr')).toMatchObject({
      name: 'For your language',
      audience: 'For people who dictate in French.',
    });
    expect(modelTexts(model, 'auto').desc).toContain('Trained by ivrit.ai for the language you chose:');
    expect(modelTexts(findModel('tiny')!, 'he').name).toBe('Fastest');
  });

  it.each([
    ['he', 'igpu', hebrew, 'large-v3-turbo-q5_0', [hebrew, 'large-v3-turbo-q5_0']],
    ['iw-IL', 'cpu', hebrew, 'large-v3-turbo-q8_0', [hebrew, 'large-v3-turbo-q8_0']],
    ['en', 'cpu', 'large-v3-turbo-q8_0', null, ['large-v3-turbo-q8_0', 'small', 'tiny']],
    ['auto', 'gpu', 'large-v3-turbo-q5_0', null, ['large-v3-turbo-q5_0', 'small', 'tiny']],
    ['de', 'unknown', 'large-v3-turbo-q5_0', null, ['large-v3-turbo-q5_0', 'small', 'tiny']],
  ] as const)('%s on %s: recommends %s, extra %s', (language, kind, recommended, extra, featured) => {
    expect(recommendedModel(language, kind)).toBe(recommended);
    expect(extraDownloads(recommended, language, kind, [])).toEqual(extra ? [extra] : []);
    expect(extraDownloads(recommended, language, kind, extra ? [extra] : [])).toEqual([]);
    expect(extraDownloads('tiny', language, kind, [])).toEqual([]);
    expect(featuredModels(language, kind)).toEqual(featured);
    expect(pinnedWhenChosen(language, recommended, kind)).toBe(false);
    expect(pinnedWhenChosen(language, 'medium', kind)).toBe(true);
  });

  it.each([
    ['he', 'gpu', 'This model was trained for Hebrew.'],
    ['en', 'cpu', 'Your PC has no graphics card, so this build is the faster one here.'],
    ['en', 'igpu', 'It writes the most accurate text of any model we measured, and it is the fastest on built-in graphics.'],
  ] as const)('reason for %s on %s', (language, kind, reason) => {
    expect(recommendationReason(language, kind)).toBe(reason);
  });
});

describe('recommendation', () => {
  const engine = (changes: Partial<ReturnType<typeof defaultSettings>['engine']>) => ({
    ...defaultSettings().engine,
    ...changes,
  });
  it.each([
    ['unpinned, recommended installed: replaced', engine({ modelId: 'small' }), 'cpu', ['large-v3-turbo-q8_0'], 'large-v3-turbo-q8_0'],
    ['unpinned, recommended missing: kept', engine({ modelId: 'small' }), 'cpu', ['small'], 'small'],
    ['pinned: never replaced', engine({ modelId: 'small', modelPinned: true }), 'cpu', ['large-v3-turbo-q8_0'], 'small'],
    ['already recommended: unchanged', engine({}), 'gpu', ['large-v3-turbo-q5_0'], 'large-v3-turbo-q5_0'],
  ] as const)('%s', (_, settings, kind, installed, modelId) => {
    const result = recommendation(settings, kind, installed);
    expect(result.engine.modelId).toBe(modelId);
    expect(result.changed).toBe(modelId !== settings.modelId);
  });

  it('names its cause by language and device', () => {
    expect(recommendation(engine({ language: ' he ' }), 'igpu', []).cause).toBe('recommendation:he/igpu');
    expect(recommendation(engine({ language: '' }), 'unknown', []).cause).toBe('recommendation:auto/unknown');
  });
});

// A model's texts show beside whatever models the screen lists: they never
// lean on another model by its name, nor on a count of models on screen.
describe('model texts', () => {
  it.each(MODEL_CATALOGUE.map((model) => [model.id, model] as const))('%s names no other model', (_, model) => {
    const { audience, desc } = modelTexts(model, 'he');
    for (const other of MODEL_CATALOGUE.filter((listed) => listed.id !== model.id)) {
      expect(`${audience} ${desc}`).not.toContain(other.human);
    }
    expect(desc).not.toMatch(/of the (two|three|four)\b/);
  });
});

describe('device texts', () => {
  it.each([
    [null, null],
    [{ kind: 'gpu', name: 'RTX 4070', fallback: false }, 'Running on: RTX 4070'],
    [{ kind: 'gpu', fallback: false }, 'Running on: your graphics card'],
    [{ kind: 'igpu', name: 'Iris Xe', fallback: false }, 'Running on: Iris Xe (integrated)'],
    [{ kind: 'igpu', fallback: false }, 'Running on: your built-in graphics'],
    [{ kind: 'cpu', name: 'Ryzen', fallback: true }, 'Running on: CPU - this will be slow'],
    // the engine could not tell: no graphics card is claimed
    [{ kind: 'unknown', fallback: false }, null],
  ] as const)('%j: %j', (device, text) => {
    expect(runningOnText(device)).toBe(text);
  });

  const devices = [
    { index: 0, description: 'NVIDIA RTX 4070', kind: 'gpu' },
    { index: 1, description: ' Intel Iris Xe ', kind: 'igpu' },
  ] as const;

  it('labels integrated devices and stores the description', () => {
    expect(devices.map((device) => deviceOption(device))).toEqual([
      { label: 'NVIDIA RTX 4070', value: 'NVIDIA RTX 4070' },
      { label: ' Intel Iris Xe  (integrated)', value: ' Intel Iris Xe ' },
    ]);
  });

  it.each([
    ['', false],
    ['auto', false],
    [' cpu ', false],
    ['cuda', false],
    ['NVIDIA RTX 4070', false],
    ['Intel Iris Xe', false],
    ['AMD Radeon 780M', true],
  ])('device setting %j is stale: %s', (setting, stale) => {
    expect(isStaleDevice(setting, devices)).toBe(stale);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { sizeText, rateText, timeLeftText } from './downloadText';
import { PROMPT_LIMIT, buildPrompt, promptFor } from './prompt';
import { defaultSettings } from './settings';
import { TERM_PACKS, packInUse, termPack } from './termPacks';

const softwareTerms = termPack('software')!;

describe('prompt builder', () => {
  it('cuts a long context to the limit and then has no room for terms', () => {
    const context = 'a'.repeat(900);
    expect(buildPrompt(context, ['alpha'], 'software')).toBe('a'.repeat(PROMPT_LIMIT));
  });

  it('drops blanks and repeats of the user terms, then adds the pack without repeats', () => {
    const prompt = buildPrompt('', ['alpha', 'alpha', '  beta  ', '', 'deploy'], 'software');
    expect(prompt).toBe(['alpha', 'beta', 'deploy', ...softwareTerms.filter((t) => t !== 'deploy')].join(', '));
  });

  it.each([
    ['nothing at all', '', [], 'general', null],
    ['only blanks', '   ', ['  '], 'unknown-pack', null],
    ['a sentence alone', ' Weekly sync. ', [], 'general', 'Weekly sync.'],
    ['a sentence and terms', 'Standup', ['Kesto', 'ORVEL'], 'general', 'Standup. Kesto, ORVEL'],
  ])('%s', (_, context, terms, pack, prompt) => {
    expect(buildPrompt(context, terms, pack)).toBe(prompt);
  });

  it('stops at the first term that does not fit, even when a later one would', () => {
    // sentence 880 chars: budget 896 - 882 = 14
    const context = 's'.repeat(880);
    expect(buildPrompt(context, ['abcdefgh', 'ijklmnop', 'x'], 'general')).toBe(`${context}. abcdefgh`);
    // exactly at the budget: "abcdef, ijklmn" is 14 characters
    expect(buildPrompt(context, ['abcdef', 'ijklmn', 'x'], 'general')).toBe(`${context}. abcdef, ijklmn`);
  });

  it('keeps the whole pack list within the limit', () => {
    const many = Array.from({ length: 200 }, (_, i) => `term${i}`);
    const prompt = buildPrompt('', many, 'software')!;
    expect(prompt.length).toBeLessThanOrEqual(PROMPT_LIMIT);
    expect(prompt.length).toBeGreaterThan(PROMPT_LIMIT - 10);
  });

  it('counts characters, not UTF-16 units', () => {
    const context = '😀'.repeat(900);
    expect(Array.from(buildPrompt(context, [], 'general')!)).toHaveLength(PROMPT_LIMIT);
  });

  it('takes the pack by purpose', () => {
    const engine = { ...defaultSettings().engine, domainPack: 'legal', domainPackInMeetings: true };
    expect(packInUse(engine, 'meeting')).toBe('legal');
    expect(packInUse(engine, 'dictation')).toBe('general');
    expect(promptFor(engine, 'dictation')).toBeNull();
    expect(promptFor(engine, 'meeting')).toMatch(/^plaintiff, defendant, /);
  });

  it('has the packs as listed', () => {
    expect(TERM_PACKS.map((pack) => [pack.id, pack.terms.length])).toEqual([
      ['general', 0],
      ['software', 37],
      ['medical', 35],
      ['legal', 32],
      ['finance', 34],
      ['marketing', 31],
      ['culinary', 34],
    ]);
    expect(termPack('nope')).toBeNull();
  });
});

describe('download texts', () => {
  it.each([
    [NaN, '-'],
    [-1, '-'],
    [null, '-'],
    [0, '0 B'],
    [999, '999 B'],
    [1500, '2 KB'],
    [487_601_967, '488 MB'],
    [1_624_555_275, '1.62 GB'],
  ])('size %j is %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [null, '-'],
    [0, '-'],
    [512.4, '512 B/s'],
    [45_600, '46 KB/s'],
    [12_340_000, '12.3 MB/s'],
  ])('rate %j is %j', (rate, text) => {
    expect(rateText(rate)).toBe(text);
  });

  it.each([
    [null, '-'],
    [-1, '-'],
    [0.4, '0s'],
    [59.4, '59s'],
    [59.6, '1m 00s'],
    [125, '2m 05s'],
    [3600, '1h 00m'],
    [7385, '2h 03m'],
  ])('time left %j is %j', (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });
});

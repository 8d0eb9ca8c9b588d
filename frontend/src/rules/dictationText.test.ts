// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { postProcess, silenceVerdict } from './dictationText';

const typing = (autoSpace: boolean, stripFinalPeriod: boolean, forceLowercase: boolean) => ({
  autoSpace,
  stripFinalPeriod,
  forceLowercase,
});

describe('post-processing', () => {
  it.each([
    ['  Hello world.  ', typing(true, true, false), 'Hello world '],
    ['Hello world.', typing(true, true, true), 'hello world '],
    ['Hello world.', typing(false, false, false), 'Hello world.'],
    ['Wait...', typing(false, true, false), 'Wait..'],
    ['.', typing(true, true, false), ' '],
    ['.', typing(false, true, false), ''],
    ['   ', typing(false, false, false), ''],
    // the period is dropped before lower-casing, the space added last
    ['ÉCOLE. ', typing(true, true, true), 'école '],
    ['İstanbul', typing(false, false, true), 'i̇stanbul'],
  ])('%j with %j gives %j', (text, options, expected) => {
    expect(postProcess(text, options)).toBe(expected);
  });
});

describe('silence verdict', () => {
  it.each([
    ['   ', true, 'empty'],
    ['', false, 'empty'],
    ['Thank you.', true, 'type'],
    ['Thank you.', false, 'filler'],
    ['Thank you so much', false, 'type'],
    ['  BYE!!  ', false, 'filler'],
    ['Thanks for watching!', false, 'filler'],
    ['תודה רבה.', false, 'filler'],
    ['תודה רבה על הצפייה!', false, 'filler'],
    ['תודה שצפיתם', false, 'filler'],
    ['תודה רבה לכולם', false, 'type'],
    ['[Music]', false, 'annotation'],
    ['(upbeat music)', false, 'annotation'],
    ['*laughs*', false, 'annotation'],
    ['[Music]', true, 'type'],
    ['( )', false, 'type'],
    ['[a] b', false, 'type'],
    ['[a]', false, 'annotation'],
    ['[]', false, 'type'],
    ['[[x]]', false, 'type'],
    ['(a) (b)', false, 'type'],
    ['...!!!', false, 'type'],
  ])('%j with strong speech %s: %s', (text, strong, verdict) => {
    const result = silenceVerdict(text, strong);
    expect(result.action === 'type' ? 'type' : result.reason).toBe(verdict);
  });
});

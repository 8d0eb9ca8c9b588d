// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { windowKind } from './route';

describe('windowKind', () => {
  it.each([
    ['', 'main'],
    ['?hud=1', 'hud'],
    ['?hud', 'hud'],
    ['?meetingpopup=1', 'meetingpopup'],
    ['?hud=1&meetingpopup=1', 'hud'],
    ['?meetingpopup=1&hud=1', 'hud'],
    ['?other=1', 'main'],
  ])('%j is %s', (search, kind) => {
    expect(windowKind(search)).toBe(kind);
  });
});

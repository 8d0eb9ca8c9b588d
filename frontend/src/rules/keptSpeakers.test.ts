import { describe, expect, it } from 'vitest';
import { speakersFromLiveLines } from './keptSpeakers';

// The live transcript of a call: the user, then a participant, then the user.
const live = [
  { startCs: 0, speaker: 0 },
  { startCs: 500, speaker: 1 },
  { startCs: 1_200, speaker: 0 },
  { startCs: 1_900, speaker: null },
];

const polishedAt = (startCs: number, speaker: number | null = null) => ({ startCs, stopCs: startCs + 100, text: 'x', speaker });

describe('speakers of a polish whose channels could not be told apart', () => {
  it.each([
    ['at the first live line', 0, 0],
    ['inside the participant\'s line', 700, 1],
    ['at the participant\'s start', 500, 1],
    ['inside the user\'s second line', 1_500, 0],
    ['in a live line of no known speaker', 2_000, null],
    ['past the last live line\'s reach (the part never transcribed live)', 1_900 + 3_000, null],
    ['long after the last live line', 60_000, null],
    ['before any live line', -100, null],
  ])('a line starting %s takes the live speaker', (_, startCs, speaker) => {
    expect(speakersFromLiveLines([polishedAt(startCs)], live)[0]!.speaker).toBe(speaker);
  });

  it('keeps a speaker the polish gave, and claims no line for the user without live lines', () => {
    expect(speakersFromLiveLines([polishedAt(700, 0)], live)[0]!.speaker).toBe(0);
    expect(speakersFromLiveLines([polishedAt(0), polishedAt(900)], []).map((line) => line.speaker)).toEqual([null, null]);
  });
});

import type { HudState } from '../bridge';

// What the HUD pill shows for a state; checked in this order: a notice wins
// over every status, then idle shows nothing, then transcribing, then
// starting, then recording.
export type HudView =
  | { kind: 'notice'; text: string }
  | { kind: 'hidden' }
  | { kind: 'transcribing'; text: string }
  | { kind: 'starting'; text: string }
  | { kind: 'recording'; showStop: boolean };

export const TRANSCRIBING_LEVEL = 0.12;

export function hudView(state: HudState): HudView {
  if (state.insertionNotice) return { kind: 'notice', text: state.insertionNotice };
  if (state.noSpeech) return { kind: 'notice', text: "We didn't hear anything" };
  if (state.status === 'transcribing') {
    return { kind: 'transcribing', text: state.waitNotice || 'Transcribing…' };
  }
  if (state.status === 'starting') return { kind: 'starting', text: 'Starting…' };
  if (state.status === 'recording') return { kind: 'recording', showStop: state.mode !== 'hold' };
  return { kind: 'hidden' };
}

// Minutes and two-digit seconds: 0:07, 12:30.
export function elapsedText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, '0')}`;
}

import type { LiveLag } from '../../bridge';
import { NARROW_SIDE_COLUMN_PX } from '../../kit/useWindowWidth';
import { durationWords } from '../../rules/meetingTitle';

// Whether a window this wide shows the console's "In the room" column (the
// toasts then keep left of it).
export function showsRoom(windowWidth: number): boolean {
  return windowWidth >= NARROW_SIDE_COLUMN_PX;
}

// Whether a lag report is worth a banner.
export function lagWorthShowing(lag: LiveLag): boolean {
  return lag.behind || lag.waiting || lag.stalled || (lag.lostSecs ?? 0) >= 1;
}

// The banner's sentence for a held lag report.
export function lagBannerText(lag: LiveLag): string {
  const lost = lag.lostSecs ?? 0;
  const disk =
    lost >= 1 ? ` Your disk is full, so ${durationWords(lost)} of this meeting couldn't be kept for the transcript.` : '';
  if (lag.notStarted) return `Live transcription couldn't start. The recording continues, and its audio is kept.${disk}`;
  if (lag.stalled) return `Live transcription stopped: the engine isn't answering. The recording continues.${disk}`;
  if (disk && !lag.waiting && (lag.behindSecs ?? 0) < 12) return disk.trim();
  if (lag.waiting) return "Recording. Your last meeting is still being transcribed, so this one's text follows right after.";
  return `Transcribing about ${durationWords(lag.behindSecs ?? 0)} behind the conversation. It catches up, after you stop if it has to.${disk}`;
}

// "4:07" below an hour, "1:02:07" from an hour.
export function elapsedText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (value: number) => String(value).padStart(2, '0');
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (hours > 0) return `${hours}:${two(minutes)}:${two(s % 60)}`;
  return `${minutes}:${two(s % 60)}`;
}

export interface RoomRow {
  speakerId: number | null;
  label: string;
  count: number;
}

// Who has spoken: one row per speaker id (none its own group), ids ascending
// with none last, labelled by the group's first line.
export function roomRows(lines: readonly { speaker: string; speakerId: number | null }[]): RoomRow[] {
  const groups = new Map<number | null, RoomRow>();
  for (const line of lines) {
    const row = groups.get(line.speakerId);
    if (row) row.count += 1;
    else groups.set(line.speakerId, { speakerId: line.speakerId, label: line.speaker || 'Unknown speaker', count: 1 });
  }
  return [...groups.values()].sort((a, b) =>
    a.speakerId === null ? 1 : b.speakerId === null ? -1 : a.speakerId - b.speakerId,
  );
}

export interface FollowState {
  following: boolean;
  newCount: number;
  searching: boolean;
  followedBeforeSearch: boolean;
}

export const FOLLOW_START: FollowState = { following: true, newCount: 0, searching: false, followedBeforeSearch: true };

export type FollowEvent =
  | { type: 'scrolled'; movedUp: boolean; atBottom: boolean }
  | { type: 'linesAdded'; count: number }
  | { type: 'resume' }
  | { type: 'hold' }
  | { type: 'searchOpened' }
  | { type: 'searchClosed' };

// Whether the view follows new lines, and how many arrived while it did not.
export function follow(state: FollowState, event: FollowEvent): FollowState {
  switch (event.type) {
    case 'scrolled':
      if (event.atBottom && !state.searching) {
        return state.following && state.newCount === 0 ? state : { ...state, following: true, newCount: 0 };
      }
      if (event.movedUp && !event.atBottom && state.following) return { ...state, following: false };
      return state;
    case 'linesAdded':
      if (state.following || event.count <= 0) return state;
      return { ...state, newCount: state.newCount + event.count };
    case 'resume':
      return { ...state, following: true, newCount: 0 };
    case 'hold':
      return state.following ? { ...state, following: false } : state;
    case 'searchOpened':
      if (state.searching) return state;
      return { ...state, searching: true, followedBeforeSearch: state.following, following: false };
    case 'searchClosed': {
      if (!state.searching) return state;
      const following = state.following || state.followedBeforeSearch;
      return { ...state, searching: false, following, newCount: following ? 0 : state.newCount };
    }
  }
}

export function pillText(newCount: number): string {
  return newCount > 0 ? `Back to live · ${newCount} new` : 'Back to live';
}

// The colour role of a speaker's dot and label.
export function speakerTone(speakerId: number | null): 'accent' | 'accent2' | 'faint' {
  if (speakerId === 0) return 'accent';
  if (speakerId === 1) return 'accent2';
  return 'faint';
}

import type { FinishingMeeting, FinishState } from './finishingMeeting';

// What a stop (or a take-over) knows of a meeting it hands on.
export type HandedMeeting = Pick<
  FinishingMeeting,
  'captureId' | 'session' | 'lines' | 'durationSec' | 'meetTitle' | 'report' | 'savedEarlier'
>;

// Its first state, the one place it is chosen: saved when a page before this
// one saved it (`savedAs`), saved at once when it holds lines or its session
// still owes audio, waiting for its session's first line when that may still
// come, and done when nothing will.
export function firstState({ lines, session, report }: HandedMeeting, savedAs: string | null = null): FinishState {
  if (savedAs !== null) return { phase: 'saved', meetingId: savedAs, failures: 0, error: null };
  if (lines.length > 0 || (!report.done && report.pendingSecs > 0)) return { phase: 'saving', failures: 0 };
  if (session !== null && !report.done) return { phase: 'awaiting-lines' };
  return { phase: 'done', meetingId: null };
}

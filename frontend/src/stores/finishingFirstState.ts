import type { FinishingMeeting, FinishState } from './finishingMeeting';

// What a stop (or a take-over) knows of a meeting it hands on.
export type HandedMeeting = Pick<
  FinishingMeeting,
  'captureId' | 'session' | 'lines' | 'durationSec' | 'meetTitle' | 'report' | 'savedEarlier'
>;

// Its first state: saved at once when it holds lines or its session still
// owes audio, waiting for its session's first line when that may still come,
// and done when nothing will.
export function firstState({ lines, session, report }: HandedMeeting): FinishState {
  if (lines.length > 0 || (!report.done && report.pendingSecs > 0)) return { phase: 'saving', failures: 0 };
  if (session !== null && !report.done) return { phase: 'awaiting-lines' };
  return { phase: 'done', meetingId: null };
}

import type { FinishingMeeting, FinishReport, FinishState } from '../stores/finishingMeeting';

// A stopped meeting as the store keeps it, for tests of what the screens
// show of it.
export function finishingMeeting(
  captureId: number,
  state: FinishState,
  report: Partial<FinishReport> = {},
  rest: Partial<FinishingMeeting> = {},
): Record<number, FinishingMeeting> {
  return {
    [captureId]: {
      captureId,
      session: captureId,
      state,
      lines: [],
      durationSec: 60,
      meetTitle: null,
      title: 'Recorded meeting',
      report: { pendingSecs: 0, etaSecs: null, done: false, failed: false, ...report },
      unstored: [],
      sending: 0,
      savedLines: 3,
      appended: 0,
      savedEarlier: false,
      ...rest,
    },
  };
}

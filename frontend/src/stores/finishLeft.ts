import type { LiveFinish } from '../bridge';
import type { FinishReport } from './finishingMeeting';

// What finishing meetings still owe: the audio not transcribed yet and the
// seconds left, both in seconds, as the back end last reported them. Nothing
// here counts down by the clock: the engine may stall, and a figure that ran
// ahead of it would promise what it has not done.
export interface FinishLeft {
  pendingSecs: number;
  etaSecs: number;
}

// What one finishing meeting owes.
export function finishLeft(report: Pick<FinishReport, 'pendingSecs' | 'etaSecs'>): FinishLeft {
  return { pendingSecs: Math.max(0, report.pendingSecs), etaSecs: Math.max(0, report.etaSecs ?? 0) };
}

// What several finishing meetings owe together: their audio summed, the
// longest wait.
export function finishesLeft(reports: readonly FinishReport[]): FinishLeft {
  return reports.reduce<FinishLeft>(
    (total, report) => {
      const left = finishLeft(report);
      return { pendingSecs: total.pendingSecs + left.pendingSecs, etaSecs: Math.max(total.etaSecs, left.etaSecs) };
    },
    { pendingSecs: 0, etaSecs: 0 },
  );
}

// The report a session's new one makes: its figures replace the last ones.
export function nextReport(report: LiveFinish): FinishReport {
  return { pendingSecs: report.pendingSecs ?? 0, etaSecs: report.etaSecs, done: report.done, failed: report.failed };
}

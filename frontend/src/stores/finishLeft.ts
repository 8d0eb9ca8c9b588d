import { useEffect, useState } from 'react';
import type { LiveFinish } from '../bridge';
import type { FinishReport } from './finishingMeeting';

// What finishing meetings still owe: the audio not transcribed yet and the
// seconds left, both in seconds.
export interface FinishLeft {
  pendingSecs: number;
  etaSecs: number;
}

// What one finishing meeting owes at `now`, counted down from its last
// report at the pace that report gave.
export function finishLeft(report: Pick<FinishReport, 'pendingSecs' | 'etaSecs' | 'reportedAt'>, now: number): FinishLeft {
  const eta = report.etaSecs ?? 0;
  if (eta <= 0) return { pendingSecs: report.pendingSecs, etaSecs: 0 };
  const passed = report.reportedAt === undefined ? 0 : Math.max(0, (now - report.reportedAt) / 1_000);
  const etaSecs = Math.max(0, eta - passed);
  return { pendingSecs: (report.pendingSecs * etaSecs) / eta, etaSecs };
}

// What several finishing meetings owe together: their audio summed, the
// longest wait.
export function finishesLeft(reports: readonly FinishReport[], now: number): FinishLeft {
  return reports.reduce<FinishLeft>(
    (total, report) => {
      const left = finishLeft(report, now);
      return { pendingSecs: total.pendingSecs + left.pendingSecs, etaSecs: Math.max(total.etaSecs, left.etaSecs) };
    },
    { pendingSecs: 0, etaSecs: 0 },
  );
}

// The report a session's new one makes at `now`. After the stop nothing is
// added to what a session owes, so what is shown only counts down: while the
// last report's countdown runs, a new report never says more than it shows.
export function nextReport(last: FinishReport, report: LiveFinish, now: number): FinishReport {
  const shown = finishLeft(last, now);
  const counting = !last.done && (last.etaSecs ?? 0) > 0 && shown.etaSecs > 0;
  const pendingSecs = report.pendingSecs ?? 0;
  return {
    // a failed finish says what it could not transcribe, as reported
    pendingSecs: counting && !report.failed ? Math.min(pendingSecs, shown.pendingSecs) : pendingSecs,
    etaSecs: counting && report.etaSecs !== null ? Math.min(report.etaSecs, shown.etaSecs) : report.etaSecs,
    reportedAt: now,
    done: report.done,
    failed: report.failed,
  };
}

// The time, read again every second while `counting`.
export function useCountdownNow(counting: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!counting) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [counting]);
  return now;
}

import { useEffect, useState } from 'react';
import type { LiveFinishEntry } from './appTypes';

// What finishing meetings still owe: the audio not transcribed yet and the
// seconds left, both in seconds.
export interface FinishLeft {
  pendingSecs: number;
  etaSecs: number;
}

// What one finishing meeting owes at `now`, counted down from its last
// report at the pace that report gave.
export function finishLeft(entry: Pick<LiveFinishEntry, 'pendingSecs' | 'etaSecs' | 'reportedAt'>, now: number): FinishLeft {
  const eta = entry.etaSecs ?? 0;
  if (eta <= 0) return { pendingSecs: entry.pendingSecs, etaSecs: 0 };
  const passed = entry.reportedAt === undefined ? 0 : Math.max(0, (now - entry.reportedAt) / 1_000);
  const etaSecs = Math.max(0, eta - passed);
  return { pendingSecs: (entry.pendingSecs * etaSecs) / eta, etaSecs };
}

// What several finishing meetings owe together: their audio summed, the
// longest wait.
export function finishesLeft(entries: readonly LiveFinishEntry[], now: number): FinishLeft {
  return entries.reduce<FinishLeft>(
    (total, entry) => {
      const left = finishLeft(entry, now);
      return { pendingSecs: total.pendingSecs + left.pendingSecs, etaSecs: Math.max(total.etaSecs, left.etaSecs) };
    },
    { pendingSecs: 0, etaSecs: 0 },
  );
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

import type { LiveFinish } from '../bridge';
import type { LiveLine } from '../rules/liveLines';
import type { GetState, LiveFinishEntry, SetState } from './appTypes';

// The store as the meeting jobs reach it.
export interface Store {
  set: SetState;
  get: GetState;
}

const EARLY_FINISH_MEMORY = 16;

export const entryOf = (s: Store, session: number): LiveFinishEntry | undefined => s.get().liveFinishes[session];

export function patchEntry(s: Store, session: number, patch: Partial<LiveFinishEntry>): void {
  s.set((state) => {
    const entry = state.liveFinishes[session];
    if (!entry) return {};
    return { liveFinishes: { ...state.liveFinishes, [session]: { ...entry, ...patch } } };
  });
}

export const waitingOf = (s: Store, session: number): LiveLine[] => entryOf(s, session)?.waiting ?? [];
export const unsentOf = (s: Store, session: number): LiveLine[] => entryOf(s, session)?.unsent ?? [];

// Takes the lines that wait for the meeting id out of the entry.
export function takeWaiting(s: Store, session: number): LiveLine[] {
  const waiting = waitingOf(s, session);
  patchEntry(s, session, { waiting: [] });
  return waiting;
}

// The session's next append (or next try of its last lines), by timer.
export function setBatchTimer(s: Store, session: number, run: () => void, delayMs: number): void {
  clearTimeout(entryOf(s, session)?.batchTimer);
  patchEntry(s, session, { batchTimer: setTimeout(run, delayMs) });
}

export function clearBatchTimer(s: Store, session: number): void {
  clearTimeout(entryOf(s, session)?.batchTimer);
  patchEntry(s, session, { batchTimer: undefined });
}

export function removeEntry(s: Store, session: number): void {
  s.set((state) => {
    const rest = { ...state.liveFinishes };
    delete rest[session];
    return { liveFinishes: rest };
  });
}

// A session's finish that came before its stop answered, kept for it; the
// oldest sessions' are forgotten first.
export function keepEarlyFinish(s: Store, payload: LiveFinish): void {
  s.set((state) => {
    const kept = { ...state.earlyFinishes, [payload.session]: payload };
    const sessions = Object.keys(kept).map(Number);
    for (const session of sessions.slice(0, Math.max(0, sessions.length - EARLY_FINISH_MEMORY))) delete kept[session];
    return { earlyFinishes: kept };
  });
}

export function forgetEarlyFinish(s: Store, session: number): void {
  s.set((state) => {
    const rest = { ...state.earlyFinishes };
    delete rest[session];
    return { earlyFinishes: rest };
  });
}

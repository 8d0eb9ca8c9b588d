import type { LiveFinish } from '../bridge';
import type { GetState, SetState } from './appTypes';
import { finishing, nextState, type FinishingMeeting, type FinishState } from './finishingMeeting';

// The store as the meeting jobs reach it.
export interface Store {
  set: SetState;
  get: GetState;
}

const EARLY_FINISH_MEMORY = 16;
// Meetings the page is done with are remembered a while, so a capture's
// finish that comes late still finds its meeting.
const DONE_MEMORY = 16;

export const entryOf = (s: Store, captureId: number): FinishingMeeting | undefined => s.get().finishingMeetings[captureId];

// The meeting whose finishing lines a live session sends.
export function entryOfSession(s: Store, session: number): FinishingMeeting | undefined {
  return Object.values(s.get().finishingMeetings).find((entry) => entry.session === session);
}

export function patchEntry(s: Store, captureId: number, patch: Partial<Omit<FinishingMeeting, 'state'>>): void {
  s.set((state) => {
    const entry = state.finishingMeetings[captureId];
    if (!entry) return {};
    return { finishingMeetings: { ...state.finishingMeetings, [captureId]: { ...entry, ...patch } } };
  });
}

export function addEntry(s: Store, entry: FinishingMeeting): void {
  s.set((state) => ({ finishingMeetings: { ...state.finishingMeetings, [entry.captureId]: entry } }));
}

// Moves the meeting to its next state as the table allows; false when it
// does not. A meeting that is done lets go of its timer and its lines.
export function moveEntry(s: Store, captureId: number, to: FinishState): boolean {
  const entry = entryOf(s, captureId);
  if (!entry) return false;
  const state = nextState(entry, to);
  if (!state) return false;
  if (state.phase === 'done') {
    clearTimeout(entry.timer);
    s.set((store) => ({
      finishingMeetings: forgetOldDone({
        ...store.finishingMeetings,
        [captureId]: { ...entry, state, timer: undefined, lines: [], unstored: [], sending: 0 },
      }),
    }));
  } else {
    s.set((store) => ({ finishingMeetings: { ...store.finishingMeetings, [captureId]: { ...entry, ...store.finishingMeetings[captureId], state } } }));
  }
  return true;
}

function forgetOldDone(entries: Record<number, FinishingMeeting>): Record<number, FinishingMeeting> {
  const done = Object.values(entries).filter((entry) => !finishing(entry));
  if (done.length <= DONE_MEMORY) return entries;
  const kept = { ...entries };
  for (const entry of done.slice(0, done.length - DONE_MEMORY)) delete kept[entry.captureId];
  return kept;
}

// The meeting's one timer: the next batch of lines or the next try.
export function setEntryTimer(s: Store, captureId: number, run: () => void, delayMs: number): void {
  clearTimeout(entryOf(s, captureId)?.timer);
  const timer = setTimeout(() => {
    if (entryOf(s, captureId)?.timer === timer) patchEntry(s, captureId, { timer: undefined });
    run();
  }, delayMs);
  patchEntry(s, captureId, { timer });
}

export function clearEntryTimer(s: Store, captureId: number): void {
  const entry = entryOf(s, captureId);
  if (entry?.timer === undefined) return;
  clearTimeout(entry.timer);
  patchEntry(s, captureId, { timer: undefined });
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

export function takeEarlyFinish(s: Store, session: number): LiveFinish | undefined {
  const early = s.get().earlyFinishes[session];
  if (!early) return undefined;
  s.set((state) => {
    const rest = { ...state.earlyFinishes };
    delete rest[session];
    return { earlyFinishes: rest };
  });
  return early;
}

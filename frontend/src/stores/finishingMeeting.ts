import { uiLog } from '../bridge';
import type { LiveLine } from '../rules/liveLines';

// A stopped meeting, from its stop until the page has nothing left to do for
// it, keyed by its capture id. The page saves what the user saw (its lines,
// title and speakers) and appends the lines its live session still finishes;
// the back end completes the rest of the recording (audio, cut-short mark).

// Where the page stands with it. Each state carries what it needs; nothing
// else says how the meeting stands.
export type FinishState =
  // nothing was worth saving at the stop while its session still finishes:
  // the session's first finishing line makes the meeting
  | { phase: 'awaiting-lines' }
  // its save is on its way (`failures` tries failed before)
  | { phase: 'saving'; failures: number }
  // its save failed and is tried again by the entry's timer
  | { phase: 'retrying'; failures: number; error: string }
  // stored: its finishing lines are appended as they come; `failures`
  // appends in a row failed and the next one waits for the entry's timer
  | { phase: 'saved'; meetingId: string; failures: number; error: string | null }
  // its session finished and every line is stored: one saved empty is titled
  // by its words
  | { phase: 'closing'; meetingId: string }
  // its tries ran out: what it holds stays listed as not saved until the back
  // end completes the recording (now, or at the next start)
  | { phase: 'not-saved'; meetingId: string | null; error: string }
  // nothing is left for the page to do
  | { phase: 'done'; meetingId: string | null };

export type FinishPhase = FinishState['phase'];

// Where each state may go next; a state may always be replaced by itself
// with new details (a further failure).
export const FINISH_MOVES: Record<FinishPhase, readonly FinishPhase[]> = {
  'awaiting-lines': ['saving', 'done'],
  saving: ['saved', 'retrying', 'not-saved', 'done'],
  retrying: ['saving', 'done'],
  saved: ['closing', 'not-saved', 'done'],
  closing: ['done'],
  'not-saved': ['done'],
  done: [],
};

export function canMove(from: FinishPhase, to: FinishPhase): boolean {
  return from === to ? from !== 'done' : FINISH_MOVES[from].includes(to);
}

// What its live session last reported.
export interface FinishReport {
  // audio not transcribed yet, and the seconds that takes
  pendingSecs: number;
  etaSecs: number | null;
  // when they were reported (Date.now())
  reportedAt?: number;
  done: boolean;
  failed: boolean;
}

export interface FinishingMeeting {
  captureId: number;
  // the live session whose finishing lines come to it
  session: number | null;
  state: FinishState;
  // what its save carries: the lines the user saw at the stop (or the first
  // finishing ones), its length, the call's title and the title it was given
  lines: LiveLine[];
  durationSec: number;
  meetTitle: string | null;
  title: string;
  report: FinishReport;
  // finishing lines not stored yet, in order; the first `sending` of them
  // are on their way to the library
  unstored: LiveLine[];
  sending: number;
  // lines stored by its save, and appended since
  savedLines: number;
  appended: number;
  // a page before this one saved it (taken over while it finished): what it
  // holds is that page's
  savedEarlier: boolean;
  // its one timer: the next batch of lines, or the next try
  timer?: ReturnType<typeof setTimeout>;
}

export const meetingIdOf = (state: FinishState): string | null =>
  'meetingId' in state ? state.meetingId : null;

// Its title as the user knows it: the library's, once it is stored there
// (the user may have renamed it), else the one it was stopped with.
export function finishingTitle(entry: FinishingMeeting, meetings: readonly { id: string; title: string }[]): string {
  const meetingId = meetingIdOf(entry.state);
  return meetings.find((meeting) => meeting.id === meetingId)?.title ?? entry.title;
}

// Still the page's: not done.
export const finishing = (entry: FinishingMeeting): boolean => entry.state.phase !== 'done';

// Lines of it are not all stored yet: its session still finishes them, or
// the page still stores some (or its tries ran out, and the back end stores
// them when it completes the recording). Its polish waits until this ends.
export function stillFinishing(entry: FinishingMeeting): boolean {
  const { phase } = entry.state;
  if (phase === 'done' || phase === 'closing') return false;
  // stored: whole once its session has ended and no line waits
  if (phase === 'saved' || phase === 'not-saved') return !entry.report.done || entry.unstored.length > 0;
  return true;
}

// The stopped meeting stored as `meetingId` whose lines are not all stored yet.
export function stillFinishingMeeting(
  entries: Record<number, FinishingMeeting>,
  meetingId: string,
): FinishingMeeting | undefined {
  return Object.values(entries).find((entry) => meetingIdOf(entry.state) === meetingId && stillFinishing(entry));
}

// Its save, or a retry of it, has not answered yet, or ran out of tries.
export const awaitsSave = (entry: FinishingMeeting): boolean =>
  entry.state.phase === 'saving' || entry.state.phase === 'retrying' || (entry.state.phase === 'not-saved' && entry.state.meetingId === null);

// The next state, when the table allows it; a move it does not allow is
// logged and refused.
export function nextState(entry: FinishingMeeting, to: FinishState): FinishState | null {
  if (canMove(entry.state.phase, to.phase)) return to;
  void uiLog(`meeting of capture ${entry.captureId}: ${entry.state.phase} → ${to.phase} refused`);
  return null;
}

import { uiLog, type LiveFinish } from '../bridge';
import type { LiveLine } from '../rules/liveLines';
import { meetingTitle } from '../rules/meetingTitle';
import type { MeetingSlice, StoppedMeeting } from './appTypes';
import { addEntry, entryOf, entryOfSession, keepEarlyFinish, moveEntry, patchEntry, takeEarlyFinish, type Store } from './finishingEntries';
import type { FinishingMeeting, FinishState } from './finishingMeeting';
import { nextReport } from './finishLeft';
import { sendLines } from './meetingAppends';
import { saveEntry } from './meetingSave';
import { speakerContext } from './speakerContext';

// A meeting's stop: it becomes a finishing meeting keyed by its capture, with
// the lines the user saw, and is saved as that value; its session's reports
// follow it until it is done.

type StopActions = Pick<MeetingSlice, 'finishStoppedMeeting' | 'applyLiveFinish'>;

export function titleOf(lines: readonly LiveLine[], meetTitle: string | null): string {
  return meetingTitle(lines, meetTitle, speakerContext()).title;
}

// What a stop (or a take-over) knows of a meeting it hands on.
export type HandedMeeting = Pick<
  FinishingMeeting,
  'captureId' | 'session' | 'lines' | 'durationSec' | 'meetTitle' | 'report' | 'savedEarlier'
>;

// Its first state: saved at once when it holds lines or its session still
// owes audio, waiting for its session's first line when that may still come,
// and done when nothing will.
function firstState({ lines, session, report }: HandedMeeting): FinishState {
  if (lines.length > 0 || (!report.done && report.pendingSecs > 0)) return { phase: 'saving', failures: 0 };
  if (session !== null && !report.done) return { phase: 'awaiting-lines' };
  return { phase: 'done', meetingId: null };
}

// A new finishing meeting, in `state` when the caller knows it.
export function beginFinishing(s: Store, handed: HandedMeeting, state?: FinishState): void {
  // a report that came before the stop answered counts from the start
  const early = handed.session !== null ? takeEarlyFinish(s, handed.session) : undefined;
  const meeting = early ? { ...handed, report: nextReport(handed.report, early, Date.now()) } : handed;
  const first = state ?? firstState(meeting);
  const { title, source } = meetingTitle(meeting.lines, meeting.meetTitle, speakerContext());
  addEntry(s, { ...meeting, state: first, title, unstored: [], sending: 0, savedLines: 0, appended: 0 });
  if (first.phase === 'saving') {
    void uiLog(`meeting: titled from ${source} (${Array.from(title).length} chars)`);
    void saveEntry(s, meeting.captureId);
  } else if (first.phase === 'saved' && meeting.report.done) {
    // taken over saved, its session already finished
    void sendLines(s, meeting.captureId);
  }
}

function applyReport(s: Store, payload: LiveFinish): void {
  const entry = entryOfSession(s, payload.session);
  if (!entry) {
    keepEarlyFinish(s, payload);
    return;
  }
  const { captureId } = entry;
  patchEntry(s, captureId, { report: nextReport(entry.report, payload, Date.now()) });
  if (!payload.done) return;
  if (entry.state.phase === 'awaiting-lines') moveEntry(s, captureId, { phase: 'done', meetingId: null });
  else if (entry.state.phase === 'saved') void sendLines(s, captureId);
}

export function stopActions(s: Store): StopActions {
  return {
    finishStoppedMeeting(stopped: StoppedMeeting) {
      if (entryOf(s, stopped.captureId)) return;
      beginFinishing(s, {
        captureId: stopped.captureId,
        session: stopped.session,
        lines: stopped.lines,
        durationSec: stopped.durationSec,
        meetTitle: stopped.meetTitle,
        report: { pendingSecs: stopped.pendingSecs, etaSecs: stopped.etaSecs, reportedAt: Date.now(), done: stopped.session === null, failed: false },
        savedEarlier: false,
      });
    },

    applyLiveFinish(payload) {
      applyReport(s, payload);
    },
  };
}

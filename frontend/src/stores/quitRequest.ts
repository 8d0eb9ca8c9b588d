import type { QuitRequest } from '../bridge';
import type { AppState, MeetingSlice } from './appTypes';
import type { ControllerState } from './controllerStore';
import { meetingCapturing } from './recordingView';
import type { Store } from './finishingEntries';
import { finishingTitle, type FinishReport } from './finishingMeeting';

// The quit (or update) the back end asks the page about, and what the
// question says now: it reads the live state (what records, what finishes,
// what is not stored yet), not only the request that opened it.

type QuitActions = Pick<MeetingSlice, 'setQuitRequest' | 'settleQuitRequest' | 'approveUpdateAnyway'>;

// Why the question is asked, in the order the dialog tells it: a meeting
// that records while another finishes comes first, both would be cut short.
export type QuitCase = 'recordingWhileFinishing' | 'finishing' | 'recording' | 'unsaved' | 'savedSince' | 'finished';

export interface QuitStanding {
  case: QuitCase;
  // the live sessions still finishing: the request's not settled yet, and
  // those of the page's meetings stopped since
  sessions: number[];
  // their last reports, where the page holds them
  reports: FinishReport[];
  // the titles of the finishing meetings the page holds
  titles: string[];
}

// Where the quit stands now. A meeting finishes when the request named its
// session and it has not settled, or when the page stopped it since; a
// meeting records when the page records one, or, while the page still asks
// what records, when the request said so.
export function quitStanding(
  request: QuitRequest,
  app: Pick<AppState, 'finishingMeetings' | 'quitAskedOver' | 'meetings'>,
  controller: ControllerState,
  unsaved: number,
): QuitStanding {
  const finishing = Object.values(app.finishingMeetings).filter(
    (entry) =>
      entry.session !== null &&
      entry.state.phase !== 'done' &&
      !entry.report.done &&
      (request.sessions.includes(entry.session) || !app.quitAskedOver.includes(entry.captureId)),
  );
  const sessions = [...new Set([...request.sessions, ...finishing.map((entry) => entry.session!)])];
  const reports = finishing.map((entry) => entry.report);
  const titles = finishing.map((entry) => finishingTitle(entry, app.meetings));
  const recording = meetingCapturing(controller) || (request.recording === true && controller.takingOver !== null);
  return { case: quitCase(request, sessions.length > 0, recording, unsaved), sessions, reports, titles };
}

function quitCase(request: QuitRequest, finishing: boolean, recording: boolean, unsaved: number): QuitCase {
  if (finishing && recording) return 'recordingWhileFinishing';
  if (finishing) return 'finishing';
  if (recording) return 'recording';
  if (unsaved > 0) return 'unsaved';
  // Asked only because work was not saved yet (no meeting owed audio or
  // recorded): once it is saved, there was no transcript to finish.
  if (request.pending.length > 0 && !(request.pendingSecs ?? 0) && !request.recording) return 'savedSince';
  return 'finished';
}

export function quitActions(s: Store): QuitActions {
  const { set, get } = s;
  return {
    setQuitRequest(request) {
      set((state) => ({ quitRequest: request, quitAskedOver: request ? Object.values(state.finishingMeetings).map((entry) => entry.captureId) : [] }));
    },

    settleQuitRequest(payload) {
      const request = get().quitRequest;
      if (!request || !payload.done || !request.sessions.includes(payload.session)) return;
      set({ quitRequest: { ...request, sessions: request.sessions.filter((id) => id !== payload.session) } });
    },

    approveUpdateAnyway() {
      set((state) => ({ updateAnyway: state.updateAnyway + 1 }));
    },
  };
}

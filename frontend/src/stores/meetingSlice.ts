import type { AppState, GetState, MeetingSlice, SetState } from './appTypes';
import type { Store } from './finishingEntries';
import { meetingIdForCapture } from './meetingHandOff';
import { liveActions } from './meetingLive';
import { reportActions } from './meetingReports';
import { polishActions } from './meetingPolish';
import { resumeActions } from './meetingResume';
import { settledActions } from './meetingSettled';
import { stopActions } from './meetingStop';
import { quitActions } from './quitRequest';

export { APPEND_BATCH_MS } from './meetingAppends';

type Subscribe = (listener: (state: AppState, previous: AppState) => void) => () => void;

// The live meeting and what follows its stop, by job: live lines and their
// routing (meetingLive); each stopped meeting as one value with one state
// (finishingMeeting, finishingEntries); its stop (meetingStop), its start and
// first state (finishingStart, finishingFirstState), its title
// (meetingTitling) and its session's reports (meetingReports), its save
// with retries (meetingSave), its finishing lines (meetingAppends) and its
// close (meetingFinish); the capture → meeting
// hand-off (meetingHandOff); the back end's word that a recording is
// complete (meetingSettled); the polish (meetingPolish); the quit request
// (quitRequest) and the take-over's resume (meetingResume).
export function createMeetingSlice(set: SetState, get: GetState, subscribe: Subscribe): MeetingSlice {
  const s: Store = { set, get };
  return {
    liveTranscriptions: [],
    liveMeetTitle: null,
    finishingMeetings: {},
    earlyFinishes: {},
    lastMeetingSave: null,
    meetingPolishes: {},
    polishRunning: null,
    quitRequest: null,
    quitAskedOver: [],
    updateAnyway: 0,

    ...liveActions(s),
    ...stopActions(s),
    ...reportActions(s),
    ...resumeActions(s),
    ...settledActions(s),
    ...polishActions(s, subscribe),
    ...quitActions(s),
    meetingIdForCapture: (captureId) => meetingIdForCapture(s, captureId, subscribe),
  };
}

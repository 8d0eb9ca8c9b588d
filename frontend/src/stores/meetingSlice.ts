import type { GetState, MeetingSlice, SetState } from './appTypes';
import type { Store } from './finishingEntries';
import { attachMeetingAudio, meetingIdForCapture } from './meetingHandOff';
import { liveActions } from './meetingLive';
import { polishActions } from './meetingPolish';
import { resumeActions } from './meetingResume';
import { stopActions } from './meetingStop';
import { quitActions } from './quitRequest';

export { APPEND_BATCH_MS } from './meetingAppends';

// The live meeting and what follows its stop, by job: live lines and their
// routing (meetingLive), the finishing sessions' entries and appends
// (finishingEntries, meetingAppends), the finish (meetingFinish), saving with
// retries (meetingSave), the stop (meetingStop), the capture → meeting
// hand-off (meetingHandOff), the polish (meetingPolish), the quit request
// (quitRequest) and the take-over's resume (meetingResume).
export function createMeetingSlice(set: SetState, get: GetState): MeetingSlice {
  const s: Store = { set, get };
  return {
    liveTranscriptions: [],
    liveMeetTitle: null,
    recordingLiveSession: null,
    liveFinishes: {},
    earlyFinishes: {},
    captureMeetings: {},
    unsavedMeetings: {},
    lastStopSession: null,
    stoppedMeeting: { captureId: null, meetTitle: null },
    lastMeetingSave: null,
    polishOffer: null,
    meetingPolish: null,
    quitRequest: null,
    updateAnyway: 0,

    ...liveActions(s),
    ...stopActions(s),
    ...resumeActions(s),
    ...polishActions(s),
    ...quitActions(s),
    meetingIdForCapture: (captureId) => meetingIdForCapture(s, captureId),
    attachMeetingAudio,
  };
}

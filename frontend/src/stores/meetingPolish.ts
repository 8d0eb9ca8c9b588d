import { errorCode, invoke } from '../bridge';
import { segmentInputs } from '../rules/liveLines';
import type { AppState, MeetingPolishJob, MeetingSlice, PolishState } from './appTypes';
import type { Store } from './finishingEntries';
import { meetingIdOf } from './finishingMeeting';
import { nameSpeakers } from './meetingSpeakers';
import { speakerContext } from './speakerContext';

// The polish pass of each saved meeting: offered, run, cancelled; one
// meeting's polish never touches another's.

// Polishes that ended are remembered a while (what their bar says), without
// their job.
const ENDED_MEMORY = 16;
const ended = (state: PolishState) => state === 'done' || state === 'failed' || state === 'cancelled';

function setPolish(s: Store, meetingId: string, state: PolishState, job?: MeetingPolishJob): void {
  s.set((store) => {
    const kept = job ?? (ended(state) ? undefined : store.meetingPolishes[meetingId]?.job);
    const polishes: AppState['meetingPolishes'] = { ...store.meetingPolishes };
    delete polishes[meetingId];
    polishes[meetingId] = { state, ...(kept ? { job: kept } : {}) };
    const over = Object.keys(polishes).filter((id) => ended(polishes[id]!.state));
    for (const id of over.slice(0, Math.max(0, over.length - ENDED_MEMORY))) delete polishes[id];
    return { meetingPolishes: polishes };
  });
}

const polishStateOf = (s: Store, meetingId: string) => s.get().meetingPolishes[meetingId]?.state;

async function runPolish(s: Store, job: MeetingPolishJob): Promise<void> {
  const { get, set } = s;
  const { meetingId } = job;
  setPolish(s, meetingId, 'running');
  const liveNow = get().liveTranscriptions;
  const lastSave = get().lastMeetingSave;
  const belongs = !lastSave || (lastSave.meetingId === meetingId && lastSave.lines === liveNow);
  try {
    const lines = await job.run();
    if (polishStateOf(s, meetingId) !== 'running') return;
    if (!lines.length) {
      setPolish(s, meetingId, 'failed');
      return;
    }
    await invoke('library_replace_meeting_segments', { id: meetingId, segments: segmentInputs(lines, speakerContext()) });
    await nameSpeakers(meetingId, lines, 'setSpeakerName failed after polish');
    if (polishStateOf(s, meetingId) !== 'running') return;
    if (belongs && liveNow.length && get().liveTranscriptions === liveNow) set({ liveTranscriptions: lines });
    setPolish(s, meetingId, 'done');
    void get().loadLibrary();
  } catch (error) {
    if (polishStateOf(s, meetingId) !== 'running') return;
    if (errorCode(error) === 'cancelled') {
      setPolish(s, meetingId, 'cancelled');
    } else {
      console.error('the meeting polish failed', error);
      setPolish(s, meetingId, 'failed');
    }
  }
}

// The meeting's session still finishes its lines.
function stillFinishing(s: Store, meetingId: string): boolean {
  return Object.values(s.get().finishingMeetings).some(
    (entry) => meetingIdOf(entry.state) === meetingId && !entry.report.done,
  );
}

type PolishActions = Pick<
  MeetingSlice,
  'offerMeetingPolish' | 'acceptMeetingPolish' | 'startMeetingPolish' | 'cancelMeetingPolish'
>;

export function polishActions(s: Store): PolishActions {
  const { get } = s;
  return {
    offerMeetingPolish(job) {
      setPolish(s, job.meetingId, 'offered', job);
    },

    acceptMeetingPolish(meetingId) {
      const polish = get().meetingPolishes[meetingId];
      if (!polish?.job || polish.state !== 'offered') return;
      if (stillFinishing(s, meetingId)) {
        get().showToast('Polish is available once the transcript has finished.');
        return;
      }
      void runPolish(s, polish.job);
    },

    startMeetingPolish(job) {
      return runPolish(s, job);
    },

    async cancelMeetingPolish(meetingId) {
      if (polishStateOf(s, meetingId) === 'running') setPolish(s, meetingId, 'cancelled');
      try {
        await invoke('engine_cancel_meeting_polish');
      } catch (error) {
        console.error('cancelling the meeting polish failed', error);
      }
    },
  };
}

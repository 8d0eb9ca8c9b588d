import { errorCode, invoke } from '../bridge';
import { segmentInputs } from '../rules/liveLines';
import type { MeetingPolishJob, MeetingSlice } from './appTypes';
import type { Store } from './finishingEntries';
import { nameSpeakers } from './meetingSpeakers';
import { speakerContext } from './speakerContext';

// The polish pass of a saved meeting: offered, run, cancelled.

async function runPolish(s: Store, job: MeetingPolishJob): Promise<void> {
  const { set, get } = s;
  const stillOurs = (state?: 'running') => {
    const polish = get().meetingPolish;
    return polish?.meetingId === job.meetingId && (state === undefined || polish.state === state);
  };
  set({ meetingPolish: { meetingId: job.meetingId, state: 'running' } });
  const liveNow = get().liveTranscriptions;
  const lastSave = get().lastMeetingSave;
  const belongs = !lastSave || (lastSave.meetingId === job.meetingId && lastSave.lines === liveNow);
  try {
    const lines = await job.run();
    if (!stillOurs('running')) return;
    if (!lines.length) {
      set({ meetingPolish: { meetingId: job.meetingId, state: 'failed' } });
      return;
    }
    await invoke('library_replace_meeting_segments', {
      id: job.meetingId,
      segments: segmentInputs(lines, speakerContext()),
    });
    await nameSpeakers(job.meetingId, lines, 'setSpeakerName failed after polish');
    if (!stillOurs()) return;
    if (belongs && liveNow.length && get().liveTranscriptions === liveNow) set({ liveTranscriptions: lines });
    set({ meetingPolish: { meetingId: job.meetingId, state: 'done' } });
    void get().loadLibrary();
  } catch (error) {
    if (!stillOurs()) return;
    if (errorCode(error) === 'cancelled') {
      set({ meetingPolish: { meetingId: job.meetingId, state: 'cancelled' } });
    } else {
      console.error('the meeting polish failed', error);
      set({ meetingPolish: { meetingId: job.meetingId, state: 'failed' } });
    }
  }
}

type PolishActions = Pick<
  MeetingSlice,
  'offerMeetingPolish' | 'acceptMeetingPolish' | 'startMeetingPolish' | 'cancelMeetingPolish'
>;

export function polishActions(s: Store): PolishActions {
  const { set, get } = s;
  return {
    offerMeetingPolish(job) {
      set({ polishOffer: job, meetingPolish: { meetingId: job.meetingId, state: 'offered' } });
    },

    acceptMeetingPolish() {
      const job = get().polishOffer;
      const polish = get().meetingPolish;
      if (!job || polish?.meetingId !== job.meetingId || polish.state !== 'offered') return;
      const finishing = Object.values(get().liveFinishes).some(
        (entry) => entry.meetingId === job.meetingId && !entry.done,
      );
      if (finishing) {
        get().showToast('Polish is available once the transcript has finished.');
        return;
      }
      set({ polishOffer: null });
      void runPolish(s, job);
    },

    startMeetingPolish(job) {
      return runPolish(s, job);
    },

    async cancelMeetingPolish() {
      const polish = get().meetingPolish;
      if (polish) set({ meetingPolish: { meetingId: polish.meetingId, state: 'cancelled' } });
      try {
        await invoke('engine_cancel_meeting_polish');
      } catch (error) {
        console.error('cancelling the meeting polish failed', error);
      }
    },
  };
}

import { errorCode, invoke, uiLog } from '../bridge';
import { segmentInputs } from '../rules/liveLines';
import type { AppState, MeetingPolishJob, MeetingSlice, PolishState } from './appTypes';
import type { Store } from './finishingEntries';
import { meetingIdOf, stillFinishing, stillFinishingMeeting } from './finishingMeeting';
import { reloadMeeting } from './meetingReload';
import { meetingPolishJob } from './meetingPolishJob';
import { nameSpeakers } from './meetingSpeakers';
import { useModelStore } from './models';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// The polish pass of each saved meeting: offered, waiting its turn, run,
// stopped by the user. The back end runs one polish at a time (a second
// start cancels the first), so the page sends them one after the other;
// one meeting's polish never touches another's. A polish replaces what its
// meeting holds, so one started while the meeting's lines are still on
// their way waits until every line of it is stored.

const ENGINE_DOWN_TEXT =
  "The speech engine isn't running, so this transcript can't be polished now. Choose Try again on Home to start it, then polish.";

// Polishes that ended are remembered a while (what their bar says); one
// that failed keeps its job, to be tried again.
const ENDED_MEMORY = 16;
const ended = (state: PolishState) => state === 'done' || state === 'failed' || state === 'cancelled';
const keepsJob = (state: PolishState) => state !== 'done' && state !== 'cancelled';

type Subscribe = (listener: (state: AppState) => void) => () => void;

function setPolish(s: Store, meetingId: string, state: PolishState, job?: MeetingPolishJob): void {
  s.set((store) => {
    const kept = keepsJob(state) ? (job ?? store.meetingPolishes[meetingId]?.job) : undefined;
    const polishes: AppState['meetingPolishes'] = { ...store.meetingPolishes };
    delete polishes[meetingId];
    polishes[meetingId] = { state, ...(kept ? { job: kept } : {}) };
    const over = Object.keys(polishes).filter((id) => ended(polishes[id]!.state));
    for (const id of over.slice(0, Math.max(0, over.length - ENDED_MEMORY))) delete polishes[id];
    return { meetingPolishes: polishes };
  });
}

const polishStateOf = (s: Store, meetingId: string) => s.get().meetingPolishes[meetingId]?.state;

// A meeting gone from the library has no polish left.
function forgetPolish(s: Store, meetingId: string): void {
  s.set((store) => {
    const polishes = { ...store.meetingPolishes };
    delete polishes[meetingId];
    return { meetingPolishes: polishes };
  });
}

// The speech engine cannot polish: it stopped, or its model could not be
// made ready (Home offers Try again).
function engineDown(): boolean {
  const { modelStatus, modelError } = useModelStore.getState();
  return modelStatus === 'none' && modelError !== null;
}

// A meeting cut short whose polish no run of the page offered (the app quit
// while it finished): its kept recording can be polished.
function keptRecordingOffered(state: AppState, meetingId: string): boolean {
  const meeting = state.meetings.find((listed) => listed.id === meetingId);
  return (
    !state.meetingPolishes[meetingId] &&
    meeting?.source === 'meeting' &&
    meeting.untranscribedSec > 0 &&
    meeting.audioPath !== null &&
    currentSettings().engine.meetingPolish !== 'never'
  );
}

// Whether the meeting's bar offers its polish.
export function polishOffered(state: AppState, meetingId: string): boolean {
  const polish = state.meetingPolishes[meetingId];
  if (!polish) return keptRecordingOffered(state, meetingId);
  return polish.state === 'offered' || (polish.state === 'failed' && polish.job !== undefined);
}

function keptRecordingJob(state: AppState, meetingId: string): MeetingPolishJob | undefined {
  const audioPath = state.meetings.find((listed) => listed.id === meetingId)?.audioPath;
  if (!audioPath || !keptRecordingOffered(state, meetingId)) return undefined;
  // its channels are kept as one mix
  const { job, placement } = meetingPolishJob(meetingId, [{ wavPath: audioPath, speaker: 0, strongSpeech: true }], currentSettings());
  void uiLog(`meeting polish of a kept recording: ${placement}`);
  return job;
}

async function runPolish(s: Store, job: MeetingPolishJob): Promise<void> {
  const { get, set } = s;
  const { meetingId } = job;
  setPolish(s, meetingId, 'running');
  // the lines shown are this meeting's only when this page saved them as it
  const liveNow = get().liveTranscriptions;
  const lastSave = get().lastMeetingSave;
  const belongs = lastSave?.meetingId === meetingId && lastSave.lines === liveNow;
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
    void reloadMeeting(s, meetingId);
  } catch (error) {
    // the user's Stop set its state already
    if (polishStateOf(s, meetingId) !== 'running') return;
    if (errorCode(error) === 'cancelled') {
      // not the user's: another job took the back end's polish
      void uiLog(`meeting polish of ${meetingId} was cancelled by another job; offered again`);
      setPolish(s, meetingId, 'offered');
    } else if (engineDown()) {
      setPolish(s, meetingId, 'offered');
      get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
    } else {
      console.error('the meeting polish failed', error);
      setPolish(s, meetingId, 'failed');
    }
  }
}

type PolishActions = Pick<
  MeetingSlice,
  'offerMeetingPolish' | 'acceptMeetingPolish' | 'startMeetingPolish' | 'cancelMeetingPolish'
>;

export function polishActions(s: Store, subscribe: Subscribe): PolishActions {
  const { get } = s;
  // The polishes waiting their turn, in order, each with what ends its
  // wait, and the meeting whose polish runs.
  const queue: { job: MeetingPolishJob; over: () => void }[] = [];
  let running: string | null = null;
  // By meeting id, the polishes waiting for their meeting to finish, each
  // with what ends its wait and what stops watching the meeting.
  const held = new Map<string, { over: () => void; unwatch: () => void }>();

  const queued = (meetingId: string) =>
    running === meetingId || held.has(meetingId) || queue.some((waiting) => waiting.job.meetingId === meetingId);

  // Done once the polish has ended (or its wait did).
  function enqueue(job: MeetingPolishJob): Promise<void> {
    if (queued(job.meetingId)) return Promise.resolve();
    return new Promise((over) => {
      queue.push({ job, over });
      setPolish(s, job.meetingId, 'waiting', job);
      void runNext();
    });
  }

  // Done once the polish has ended (or its wait did). The meeting of capture
  // `captureId` still finishes: the polish waits until it has finished.
  function holdUntilFinished(job: MeetingPolishJob, captureId: number): Promise<void> {
    if (queued(job.meetingId)) return Promise.resolve();
    void uiLog(`meeting polish of ${job.meetingId} waits until every line of it is stored`);
    return new Promise((over) => {
      setPolish(s, job.meetingId, 'waiting', job);
      const unwatch = subscribe((state) => {
        const entry = state.finishingMeetings[captureId];
        if (entry && stillFinishing(entry)) return;
        unwatch();
        // acted on once the change that ended the wait has been told to all
        queueMicrotask(() => {
          // the user's Stop ended the wait meanwhile
          if (held.get(job.meetingId) !== hold) return;
          held.delete(job.meetingId);
          void polishFinished(job, captureId).finally(over);
        });
      });
      const hold = { over, unwatch };
      held.set(job.meetingId, hold);
    });
  }

  // The held polish of a meeting that has finished: queued, unless the
  // meeting went or the engine cannot polish now.
  async function polishFinished(job: MeetingPolishJob, captureId: number): Promise<void> {
    const { meetingId } = job;
    const entry = get().finishingMeetings[captureId];
    if (entry && meetingIdOf(entry.state) !== meetingId) {
      void uiLog(`meeting polish of ${meetingId}: the meeting was deleted or removed as silent; nothing to polish`);
      forgetPolish(s, meetingId);
      return;
    }
    if (engineDown()) {
      void uiLog(`meeting polish of ${meetingId}: the speech engine is stopped; offered`);
      setPolish(s, meetingId, 'offered', job);
      get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
      return;
    }
    await enqueue(job);
  }

  async function runNext(): Promise<void> {
    if (running !== null) return;
    const next = queue.shift();
    if (!next) return;
    running = next.job.meetingId;
    try {
      await runPolish(s, next.job);
    } finally {
      running = null;
      next.over();
    }
    await runNext();
  }

  return {
    offerMeetingPolish(job) {
      if (!queued(job.meetingId)) setPolish(s, job.meetingId, 'offered', job);
    },

    acceptMeetingPolish(meetingId) {
      const state = get();
      if (!polishOffered(state, meetingId)) return;
      const job = state.meetingPolishes[meetingId]?.job ?? keptRecordingJob(state, meetingId);
      if (!job) return;
      setPolish(s, meetingId, 'offered', job);
      if (stillFinishingMeeting(state.finishingMeetings, meetingId)) {
        get().showToast('Polish is available once the transcript has finished.');
        return;
      }
      if (engineDown()) {
        get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
        return;
      }
      void enqueue(job);
    },

    startMeetingPolish(job) {
      const finishing = stillFinishingMeeting(get().finishingMeetings, job.meetingId);
      return finishing ? holdUntilFinished(job, finishing.captureId) : enqueue(job);
    },

    async cancelMeetingPolish(meetingId) {
      const hold = held.get(meetingId);
      if (hold) {
        hold.unwatch();
        held.delete(meetingId);
        setPolish(s, meetingId, 'cancelled');
        hold.over();
        return;
      }
      const waiting = queue.findIndex((entry) => entry.job.meetingId === meetingId);
      if (waiting >= 0) {
        const [entry] = queue.splice(waiting, 1);
        setPolish(s, meetingId, 'cancelled');
        entry!.over();
        return;
      }
      if (running !== meetingId || polishStateOf(s, meetingId) !== 'running') return;
      setPolish(s, meetingId, 'cancelled');
      try {
        await invoke('engine_cancel_meeting_polish');
      } catch (error) {
        console.error('cancelling the meeting polish failed', error);
      }
    },
  };
}

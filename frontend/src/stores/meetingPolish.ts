import { errorCode, errorText, invoke, uiLog } from '../bridge';
import { segmentInputs } from '../rules/liveLines';
import type { MeetingView } from '../rules/libraryViews';
import type { AppState, MeetingPolish, MeetingPolishJob, MeetingSlice, PolishWait } from './appTypes';
import type { Store } from './finishingEntries';
import { meetingIdOf, stillFinishing, stillFinishingMeeting } from './finishingMeeting';
import { reloadMeeting } from './meetingReload';
import { meetingPolishJob } from './meetingPolishJob';
import { nameSpeakers } from './meetingSpeakers';
import { useModelStore } from './models';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// The polish pass of each saved meeting: offered, waiting its turn, run,
// stopped by the user. Each meeting's polish is a value in the store, keyed
// by its id: the queue is the polishes waiting their turn, the one running
// is named. The back end runs one polish at a time (a second start cancels
// the first), so the page sends them one after the other; one meeting's
// polish never touches another's. A polish replaces what its meeting holds,
// so one started while the meeting's lines are still on their way waits
// until every line of it is stored.
//
// A polish the user or the policy asked for is kept in the meeting's row
// until it replaced the transcript or ended otherwise: a page loaded later
// polishes it from the meeting's kept recording. A meeting not polished
// whose recording is kept is offered its polish, whatever page offered it.

const ENGINE_DOWN_TEXT =
  "The speech engine isn't running, so this transcript can't be polished now. Choose Try again on Home to start it, then polish.";

// Polishes that ended are remembered a while (what their bar says); one
// that failed keeps its job, to be tried again.
const ENDED_MEMORY = 16;
const ended = (polish: MeetingPolish) => polish.state === 'done' || polish.state === 'failed' || polish.state === 'cancelled';
// Waiting or running: the polish is under way.
const underWay = (polish: MeetingPolish | undefined) => polish?.state === 'waiting' || polish?.state === 'running';
const heldFor = (polish: MeetingPolish): number | null =>
  polish.state === 'waiting' && 'lines' in polish.until ? polish.until.lines : null;
const turnOf = (polish: MeetingPolish): number | null =>
  polish.state === 'waiting' && 'turn' in polish.until ? polish.until.turn : null;

type Subscribe = (listener: (state: AppState, previous: AppState) => void) => () => void;

function putPolish(s: Store, meetingId: string, polish: MeetingPolish): void {
  s.set((store) => {
    const polishes: AppState['meetingPolishes'] = { ...store.meetingPolishes };
    delete polishes[meetingId];
    polishes[meetingId] = polish;
    const over = Object.keys(polishes).filter((id) => ended(polishes[id]!));
    for (const id of over.slice(0, Math.max(0, over.length - ENDED_MEMORY))) delete polishes[id];
    return { meetingPolishes: polishes };
  });
}

const polishOf = (s: Store, meetingId: string) => s.get().meetingPolishes[meetingId];
const jobOf = (polish: MeetingPolish | undefined) => (polish && 'job' in polish ? polish.job : undefined);

// Back to its offer (or failed), keeping the job that can run it again.
function offerAgain(s: Store, meetingId: string, state: 'offered' | 'failed', job?: MeetingPolishJob): void {
  const kept = job ?? jobOf(polishOf(s, meetingId));
  putPolish(s, meetingId, kept ? { state, job: kept } : { state });
}

function waitFor(s: Store, job: MeetingPolishJob, until: PolishWait): void {
  putPolish(s, job.meetingId, { state: 'waiting', job, until });
}

// A meeting gone from the library has no polish left.
function forgetPolish(s: Store, meetingId: string): void {
  s.set((store) => {
    const polishes = { ...store.meetingPolishes };
    delete polishes[meetingId];
    return { meetingPolishes: polishes };
  });
}

// Keeps in the meeting's row that its polish is asked for, or no longer.
function storeAsk(meetingId: string, asked: boolean): void {
  invoke('library_set_meeting_polish_asked', { id: meetingId, asked }).catch(
    (error: unknown) => void uiLog(`meeting polish of ${meetingId}: could not store that it is ${asked ? '' : 'no longer '}asked for: ${errorText(error)}`),
  );
}

// The speech engine cannot polish: it stopped, or its model could not be
// made ready (Home offers Try again).
function engineDown(): boolean {
  const { modelStatus, modelError } = useModelStore.getState();
  return modelStatus === 'none' && modelError !== null;
}

const meetingOf = (state: AppState, meetingId: string) => state.meetings.find((listed) => listed.id === meetingId);

// A meeting whose kept recording can be polished: not polished yet.
const polishable = (meeting: MeetingView | undefined): meeting is MeetingView & { audioPath: string } =>
  meeting?.source === 'meeting' && !meeting.polished && meeting.audioPath !== null;

// A meeting whose polish no run of this page holds: offered from its kept
// recording while the policy polishes meetings.
function keptRecordingOffered(state: AppState, meetingId: string): boolean {
  return !state.meetingPolishes[meetingId] && polishable(meetingOf(state, meetingId)) && currentSettings().engine.meetingPolish !== 'never';
}

// Whether the meeting's bar offers its polish.
export function polishOffered(state: AppState, meetingId: string): boolean {
  const polish = state.meetingPolishes[meetingId];
  if (!polish) return keptRecordingOffered(state, meetingId);
  return polish.state === 'offered' || (polish.state === 'failed' && polish.job !== undefined);
}

// The polish of the meeting's kept recording.
function keptRecordingJob(meeting: MeetingView & { audioPath: string }): MeetingPolishJob {
  const { job, placement } = meetingPolishJob(meeting.id, [{ wavPath: meeting.audioPath, speaker: 0, strongSpeech: true, kept: true }], currentSettings());
  void uiLog(`meeting polish of a kept recording: ${placement}`);
  return job;
}

async function runPolish(s: Store, job: MeetingPolishJob): Promise<void> {
  const { get, set } = s;
  const { meetingId } = job;
  const running = () => polishOf(s, meetingId)?.state === 'running';
  putPolish(s, meetingId, { state: 'running', job });
  // the lines shown are this meeting's only when this page saved them as it
  const liveNow = get().liveTranscriptions;
  const lastSave = get().lastMeetingSave;
  const belongs = lastSave?.meetingId === meetingId && lastSave.lines === liveNow;
  try {
    const lines = await job.run();
    if (!running()) return;
    if (!lines.length) {
      offerAgain(s, meetingId, 'failed');
      storeAsk(meetingId, false);
      return;
    }
    await invoke('library_replace_meeting_segments', { id: meetingId, segments: segmentInputs(lines, speakerContext()) });
    await nameSpeakers(meetingId, lines, 'setSpeakerName failed after polish');
    if (!running()) return;
    if (belongs && liveNow.length && get().liveTranscriptions === liveNow) set({ liveTranscriptions: lines });
    putPolish(s, meetingId, { state: 'done' });
    void reloadMeeting(s, meetingId);
  } catch (error) {
    // the user's Stop set its state already
    if (!running()) return;
    if (errorCode(error) === 'cancelled') {
      // not the user's: another job took the back end's polish
      void uiLog(`meeting polish of ${meetingId} was cancelled by another job; offered again`);
      offerAgain(s, meetingId, 'offered');
    } else if (engineDown()) {
      offerAgain(s, meetingId, 'offered');
      get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
    } else {
      console.error('the meeting polish failed', error);
      offerAgain(s, meetingId, 'failed');
    }
    storeAsk(meetingId, false);
  }
}

type PolishActions = Pick<
  MeetingSlice,
  'offerMeetingPolish' | 'acceptMeetingPolish' | 'startMeetingPolish' | 'cancelMeetingPolish'
>;

export function polishActions(s: Store, subscribe: Subscribe): PolishActions {
  const { get, set } = s;

  // Done once the meeting's polish is no longer under way.
  const untilOver = (meetingId: string): Promise<void> =>
    new Promise((over) => {
      if (!underWay(polishOf(s, meetingId))) return over();
      const unwatch = subscribe((state) => {
        if (underWay(state.meetingPolishes[meetingId])) return;
        unwatch();
        over();
      });
    });

  // Queued behind the polishes waiting their turn.
  function queue(job: MeetingPolishJob): void {
    const turns = Object.values(get().meetingPolishes).map(turnOf).filter((turn) => turn !== null);
    waitFor(s, job, { turn: Math.max(0, ...turns) + 1 });
    advance();
  }

  // Queued, unless it is under way already; done once it has ended.
  function enqueue(job: MeetingPolishJob): Promise<void> {
    if (underWay(polishOf(s, job.meetingId))) return Promise.resolve();
    queue(job);
    return untilOver(job.meetingId);
  }

  // Done once it has ended. The meeting of capture `captureId` still
  // finishes: the polish waits until it has finished.
  function holdUntilFinished(job: MeetingPolishJob, captureId: number): Promise<void> {
    if (underWay(polishOf(s, job.meetingId))) return Promise.resolve();
    void uiLog(`meeting polish of ${job.meetingId} waits until every line of it is stored`);
    waitFor(s, job, { lines: captureId });
    return untilOver(job.meetingId);
  }

  // The held polish of a meeting that has finished: queued, unless the
  // meeting went or the engine cannot polish now.
  function linesStored(job: MeetingPolishJob, captureId: number): void {
    const { meetingId } = job;
    const entry = get().finishingMeetings[captureId];
    if (entry && meetingIdOf(entry.state) !== meetingId) {
      void uiLog(`meeting polish of ${meetingId}: the meeting was deleted or removed as silent; nothing to polish`);
      forgetPolish(s, meetingId);
      return;
    }
    if (engineDown()) {
      void uiLog(`meeting polish of ${meetingId}: the speech engine is stopped; offered`);
      offerAgain(s, meetingId, 'offered', job);
      storeAsk(meetingId, false);
      get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
      return;
    }
    queue(job);
  }

  // Moves the polishes on: those held whose meeting has finished take their
  // turn, and the first in turn runs once the back end runs none.
  function advance(): void {
    for (const [meetingId, polish] of Object.entries(get().meetingPolishes)) {
      const captureId = heldFor(polish);
      if (captureId === null) continue;
      const entry = get().finishingMeetings[captureId];
      if (entry && stillFinishing(entry)) continue;
      // the user's Stop or another step moved it meanwhile
      const now = polishOf(s, meetingId);
      if (now && heldFor(now) === captureId) linesStored(jobOf(now)!, captureId);
    }
    if (get().polishRunning !== null) return;
    const next = Object.values(get().meetingPolishes)
      .filter((polish) => turnOf(polish) !== null)
      .sort((a, b) => turnOf(a)! - turnOf(b)!)[0];
    const job = jobOf(next);
    if (!job) return;
    set({ polishRunning: job.meetingId });
    void runPolish(s, job).finally(() => {
      set({ polishRunning: null });
      advance();
    });
  }

  // A held polish moves on once the change that ended its wait has been
  // told to all.
  subscribe((state, previous) => {
    if (state.finishingMeetings === previous.finishingMeetings && state.meetingPolishes === previous.meetingPolishes) return;
    if (Object.values(state.meetingPolishes).some((polish) => heldFor(polish) !== null)) queueMicrotask(advance);
  });

  // The polishes a page before this one was asked for, found in the
  // library: run from their meetings' kept recordings.
  subscribe((state, previous) => {
    if (state.meetings === previous.meetings) return;
    for (const meeting of state.meetings) {
      if (!meeting.polishAsked || !polishable(meeting) || state.meetingPolishes[meeting.id]) continue;
      void uiLog(`meeting polish of ${meeting.id} was asked for before this page loaded; it runs from the kept recording`);
      queueMicrotask(() => {
        if (!get().meetingPolishes[meeting.id]) void startPolish(keptRecordingJob(meeting));
      });
    }
  });

  function startPolish(job: MeetingPolishJob): Promise<void> {
    const finishing = stillFinishingMeeting(get().finishingMeetings, job.meetingId);
    return finishing ? holdUntilFinished(job, finishing.captureId) : enqueue(job);
  }

  return {
    offerMeetingPolish(job) {
      if (!underWay(polishOf(s, job.meetingId))) putPolish(s, job.meetingId, { state: 'offered', job });
    },

    acceptMeetingPolish(meetingId) {
      const state = get();
      if (!polishOffered(state, meetingId)) return;
      const meeting = meetingOf(state, meetingId);
      const job = jobOf(state.meetingPolishes[meetingId]) ?? (polishable(meeting) ? keptRecordingJob(meeting) : undefined);
      if (!job) return;
      putPolish(s, meetingId, { state: 'offered', job });
      if (stillFinishingMeeting(state.finishingMeetings, meetingId)) {
        get().showToast('Polish is available once the transcript has finished.');
        return;
      }
      if (engineDown()) {
        get().showToast(ENGINE_DOWN_TEXT, { durationMs: 9_000 });
        return;
      }
      storeAsk(meetingId, true);
      void enqueue(job);
    },

    startMeetingPolish(job) {
      if (!underWay(polishOf(s, job.meetingId))) storeAsk(job.meetingId, true);
      return startPolish(job);
    },

    async cancelMeetingPolish(meetingId) {
      const polish = polishOf(s, meetingId);
      if (polish?.state === 'waiting') {
        putPolish(s, meetingId, { state: 'cancelled' });
        storeAsk(meetingId, false);
        return;
      }
      if (polish?.state !== 'running' || get().polishRunning !== meetingId) return;
      putPolish(s, meetingId, { state: 'cancelled' });
      storeAsk(meetingId, false);
      try {
        await invoke('engine_cancel_meeting_polish');
      } catch (error) {
        console.error('cancelling the meeting polish failed', error);
      }
    },
  };
}

import { errorCode, errorText, invoke, uiLog, type LiveFinish } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import { insertByStart, lineFromSegment, meetingInput, segmentInputs, type LiveLine } from '../rules/liveLines';
import { DEFAULT_MEETING_TITLE, meetingTitle } from '../rules/meetingTitle';
import { namedSpeakers } from '../rules/speakers';
import type { Deferred, GetState, LiveFinishEntry, MeetingPolishJob, MeetingSlice, SetState, UnsavedMeeting } from './appTypes';
import { finishLeft } from './finishLeft';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

export const APPEND_BATCH_MS = 1500;
const EARLY_FINISH_MEMORY = 16;

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// One save of a meeting: its lines, what it is saved with, and who hears
// the outcome (`onSaved` its id once it is stored, `onGiveUp` when its
// attempts ran out).
interface MeetingSave {
  lines: LiveLine[];
  durationSec: number;
  // the live session whose finishing lines go to this meeting
  session: number | null;
  meetTitle: string | null;
  // the recording's capture: the library keeps one meeting per capture
  captureId?: number | null;
  onSaved: (id: string) => void;
  onGiveUp: () => void;
  // the failed tries so far, and the save's number in `unsavedMeetings`
  attempt?: number;
  save?: number;
}

export function createMeetingSlice(set: SetState, get: GetState): MeetingSlice {
  const entryOf = (session: number): LiveFinishEntry | undefined => get().liveFinishes[session];

  function patchEntry(session: number, patch: Partial<LiveFinishEntry>): void {
    set((state) => {
      const entry = state.liveFinishes[session];
      if (!entry) return {};
      return { liveFinishes: { ...state.liveFinishes, [session]: { ...entry, ...patch } } };
    });
  }

  const waitingOf = (session: number): LiveLine[] => entryOf(session)?.waiting ?? [];
  const unsentOf = (session: number): LiveLine[] => entryOf(session)?.unsent ?? [];

  // Takes the lines that wait for the meeting id out of the entry.
  function takeWaiting(session: number): LiveLine[] {
    const waiting = waitingOf(session);
    patchEntry(session, { waiting: [] });
    return waiting;
  }

  // The session's next append (or next try of its last lines), by timer.
  function setBatchTimer(session: number, run: () => void, delayMs: number): void {
    clearTimeout(entryOf(session)?.batchTimer);
    patchEntry(session, { batchTimer: setTimeout(run, delayMs) });
  }

  function clearBatchTimer(session: number): void {
    clearTimeout(entryOf(session)?.batchTimer);
    patchEntry(session, { batchTimer: undefined });
  }

  function removeEntry(session: number): void {
    set((state) => {
      const rest = { ...state.liveFinishes };
      delete rest[session];
      return { liveFinishes: rest };
    });
  }

  // The meeting id that the save of a capture's meeting answers, once it has.
  function captureMeeting(captureId: number): Deferred<string | null> {
    let pending = get().captureMeetings[captureId];
    if (!pending) {
      pending = deferred();
      set((state) => ({ captureMeetings: { ...state.captureMeetings, [captureId]: pending! } }));
    }
    return pending;
  }

  function forgetCaptureMeeting(captureId: number, pending: Deferred<string | null>): void {
    if (get().captureMeetings[captureId] !== pending) return;
    set((state) => {
      const rest = { ...state.captureMeetings };
      delete rest[captureId];
      return { captureMeetings: rest };
    });
  }

  async function nameSpeakers(meetingId: string, lines: readonly LiveLine[], failure: string): Promise<void> {
    for (const { speaker, name } of namedSpeakers(lines, speakerContext())) {
      try {
        await invoke('library_set_speaker_name', { id: meetingId, speaker, name });
      } catch (error) {
        console.error(failure, error);
      }
    }
  }

  // A session's finish that came before its stop answered, kept for it; the
  // oldest sessions' are forgotten first.
  function keepEarlyFinish(payload: LiveFinish): void {
    set((state) => {
      const kept = { ...state.earlyFinishes, [payload.session]: payload };
      const sessions = Object.keys(kept).map(Number);
      for (const session of sessions.slice(0, Math.max(0, sessions.length - EARLY_FINISH_MEMORY))) delete kept[session];
      return { earlyFinishes: kept };
    });
  }

  function forgetEarlyFinish(session: number): void {
    set((state) => {
      const rest = { ...state.earlyFinishes };
      delete rest[session];
      return { earlyFinishes: rest };
    });
  }

  // ---- append batches ----

  function addToBatch(session: number, lines: readonly LiveLine[]): void {
    if (!lines.length) return;
    patchEntry(session, { unsent: [...unsentOf(session), ...lines] });
    if (entryOf(session)?.batchTimer === undefined) setBatchTimer(session, () => void sendBatch(session), APPEND_BATCH_MS);
  }

  // Sends the session's waiting lines after its earlier appends; a failed
  // append puts its lines back in front of the next batch.
  function sendBatch(session: number): Promise<void> {
    clearBatchTimer(session);
    const lines = unsentOf(session);
    patchEntry(session, { unsent: [] });
    const previous = entryOf(session)?.appends ?? Promise.resolve();
    if (!lines.length) return previous;
    const run = previous.then(() => appendLines(session, lines));
    patchEntry(session, { appends: run });
    return run;
  }

  async function appendLines(session: number, lines: LiveLine[]): Promise<void> {
    const meetingId = entryOf(session)?.meetingId;
    if (!meetingId) return;
    // the lines are pending while their append is under way
    const sending = (change: number) => patchEntry(session, { sending: (entryOf(session)?.sending ?? 0) + change });
    sending(lines.length);
    try {
      const count = await invoke('library_append_meeting_segments', {
        id: meetingId,
        segments: segmentInputs(lines, speakerContext()),
      }).finally(() => sending(-lines.length));
      patchEntry(session, { appended: (entryOf(session)?.appended ?? 0) + count });
    } catch (error) {
      if (errorCode(error) === 'meeting_not_found') {
        // The meeting was deleted meanwhile: nothing can take these lines.
        void uiLog(`meeting: ${meetingId} is gone from the library; its ${lines.length} finishing line(s) are dropped`);
        patchEntry(session, { gone: true });
        return;
      }
      console.error('appending finishing lines failed; they go with the next batch', error);
      patchEntry(session, { appendError: errorText(error) });
      patchEntry(session, { unsent: [...lines, ...unsentOf(session)] });
      return;
    }
    await nameSpeakers(meetingId, lines, 'naming a speaker of finishing lines failed');
    void get().loadLibrary();
  }

  function dropSession(session: number): void {
    clearBatchTimer(session);
    patchEntry(session, { waiting: [], unsent: [], appends: undefined });
  }

  // ---- finishing an entry ----

  async function finalise(session: number): Promise<void> {
    const entry = entryOf(session);
    if (!entry || !entry.done || entry.save === 'pending') return;
    if (entry.save === 'saved' && !entry.meetingId) return; // its save is still under way
    if (entry.finalising) return;
    patchEntry(session, { finalising: true });
    try {
      await sendBatch(session);
      if (entryOf(session)?.gone) {
        dropSession(session);
        removeEntry(session);
        return;
      }
      if (unsentOf(session).length) {
        // Lines that could not be stored stay until they are, or until the
        // attempts run out.
        const attempt = entryOf(session)?.appendAttempts ?? 0;
        if (attempt + 1 >= MAX_SAVE_ATTEMPTS) {
          const reason = entryOf(session)?.appendError ?? 'Unknown error';
          void uiLog(`meeting: gave up storing ${unsentOf(session).length} finishing line(s) after ${attempt + 1} attempts: ${reason}`);
          get().showToast(`ORVEL couldn't store the last lines of a meeting: ${reason}`, { durationMs: 9_000 });
          dropSession(session);
          removeEntry(session);
          return;
        }
        patchEntry(session, { appendAttempts: attempt + 1 });
        setBatchTimer(
          session,
          () => {
            patchEntry(session, { batchTimer: undefined });
            void finalise(session);
          },
          retryDelay(attempt),
        );
        return;
      }
      dropSession(session);

      const done = entryOf(session);
      if (!done) return;
      if (done.save === 'skipped' && done.captureId != null) get().captureMeetings[done.captureId]?.resolve(null);
      // a meeting an earlier page saved keeps what it holds
      if (done.save === 'saved' && done.meetingId && !done.savedBefore) {
        if (done.savedLines + done.appended === 0 && !done.failed) await removeSilentMeeting(done.meetingId);
        else if (done.savedLines === 0 && done.appended > 0) await retitle(done.meetingId, done.meetTitle ?? null);
      }
      if (done.failed && done.pendingSecs > 0 && done.meetingId && !done.cutShortMarked) {
        patchEntry(session, { cutShortMarked: true });
        await markCutShort(done.meetingId, done.pendingSecs);
      }
      if (!done.failed) removeEntry(session);
    } finally {
      patchEntry(session, { finalising: false });
    }
  }

  // The meeting's last `seconds` were never transcribed. A failure is only
  // logged: the transcript itself is stored.
  async function markCutShort(meetingId: string, seconds: number): Promise<void> {
    try {
      await invoke('library_mark_meeting_untranscribed', { id: meetingId, seconds });
      void uiLog(`meeting: ${meetingId} marked cut short by ${seconds.toFixed(1)}s`);
    } catch (error) {
      console.error('marking the meeting as cut short failed', error);
    }
  }

  async function removeSilentMeeting(meetingId: string): Promise<void> {
    try {
      await invoke('library_delete_meeting', { id: meetingId });
    } catch (error) {
      console.error('removing a meeting that held only silence failed', error);
    }
    await get().loadLibrary();
  }

  async function retitle(meetingId: string, meetTitle: string | null): Promise<void> {
    try {
      const record = await invoke('library_get_meeting', { id: meetingId });
      if (!record || record.title !== DEFAULT_MEETING_TITLE) return;
      const context = speakerContext();
      const { title, source } = meetingTitle(meetingView(record, context).transcriptions, meetTitle, context);
      if (title === record.title) return;
      void uiLog(`meeting: titled from ${source} once its words arrived`);
      await invoke('library_update_meeting_title', { id: meetingId, title });
      await get().loadLibrary();
    } catch (error) {
      console.error('retitling the meeting failed', error);
    }
  }

  // ---- saving ----

  let meetingSaves = 0;

  function keepUnsavedMeeting(save: number, meeting: UnsavedMeeting | null): void {
    set((state) => {
      const rest = { ...state.unsavedMeetings };
      if (meeting) rest[save] = meeting;
      else delete rest[save];
      return { unsavedMeetings: rest };
    });
  }

  function markSaved(session: number, meetingId: string, savedLines: number): void {
    patchEntry(session, { meetingId, savedLines, save: 'saved' });
    addToBatch(session, takeWaiting(session));
    void finalise(session);
  }

  // One save of a meeting; a failed one keeps its lines, tells the user once
  // and is tried again until it is stored or the attempts run out (and the
  // user is told).
  async function saveMeeting(request: MeetingSave): Promise<string | null> {
    const { lines, durationSec, session, meetTitle, onSaved, onGiveUp } = request;
    const attempt = request.attempt ?? 0;
    const save = request.save ?? ++meetingSaves;
    const context = speakerContext();
    const { title, source } = meetingTitle(lines, meetTitle, context);
    if (attempt === 0) void uiLog(`meeting: titled from ${source} (${Array.from(title).length} chars)`);
    const { engine } = currentSettings();
    const input = meetingInput(
      lines,
      { title, durationSec, language: engine.language ?? null, modelId: engine.modelId },
      context,
    );
    // pending from the first try on, until the library answers
    keepUnsavedMeeting(save, { title, lines: lines.length });
    let id: string;
    try {
      const { captureId } = request;
      id = await invoke('library_save_meeting', captureId != null ? { meeting: input, captureId } : { meeting: input });
    } catch (error) {
      console.error('saving the meeting failed', error);
      if (attempt + 1 >= MAX_SAVE_ATTEMPTS) {
        keepUnsavedMeeting(save, null);
        void uiLog(`meeting: save given up after ${attempt + 1} attempts: ${errorText(error)}`);
        get().showToast(`ORVEL couldn't save this meeting: ${errorText(error)}`, { durationMs: 9_000 });
        if (session !== null) {
          dropSession(session);
          removeEntry(session);
        }
        onGiveUp();
        void get().loadLibrary();
        return null;
      }
      if (attempt === 0) {
        get().showToast("ORVEL couldn't save this meeting yet. Its transcript is kept and saving is tried again.", {
          durationMs: 6000,
        });
      }
      setTimeout(() => void saveMeeting({ ...request, attempt: attempt + 1, save }), retryDelay(attempt));
      void get().loadLibrary();
      return null;
    }
    keepUnsavedMeeting(save, null);
    await nameSpeakers(id, lines, 'naming a speaker of the meeting failed');
    if (attempt > 0) {
      void uiLog(`meeting: saved after ${attempt + 1} attempts`);
      get().showToast('Meeting saved');
    }
    if (session !== null) markSaved(session, id, input.segments?.length ?? 0);
    onSaved(id);
    void get().loadLibrary();
    return id;
  }

  function routeFinishedLine(session: number, line: LiveLine): void {
    const entry = entryOf(session);
    if (!entry) return;
    if (entry.meetingId) {
      addToBatch(session, [line]);
      return;
    }
    patchEntry(session, { waiting: [...entry.waiting, line] });
    if (entry.save === 'skipped') {
      // The stop saved nothing: the first finishing line makes the meeting.
      const lines = takeWaiting(session);
      patchEntry(session, { save: 'saved' });
      const { captureId } = entry;
      void saveMeeting({
        lines,
        durationSec: entry.durationSec,
        session,
        meetTitle: entry.meetTitle ?? null,
        captureId,
        onSaved: (id) => (captureId != null ? captureMeeting(captureId).resolve(id) : undefined),
        onGiveUp: () => (captureId != null ? captureMeeting(captureId).resolve(null) : undefined),
      });
    }
  }

  // ---- polish ----

  async function runPolish(job: MeetingPolishJob): Promise<void> {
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

    addLiveSegment(line) {
      set((state) => ({ liveTranscriptions: insertByStart(state.liveTranscriptions, line) }));
    },

    setLiveTranscriptions(lines) {
      set({ liveTranscriptions: lines });
    },

    clearLiveTranscriptions() {
      set({ liveTranscriptions: [] });
    },

    setLiveMeetTitle(title) {
      set({ liveMeetTitle: title });
    },

    setRecordingLiveSession(session) {
      set({ recordingLiveSession: session });
    },

    handleLiveSegment(segment, recordingMeeting) {
      const session = segment.liveSession;
      if (session === undefined || session === null) return;
      const line = lineFromSegment(segment, currentSettings().typing, speakerContext());
      if (entryOf(session)) get().queueFinishedSegment(session, line);
      else if (recordingMeeting && session === get().recordingLiveSession) get().addLiveSegment(line);
      // A meeting this page neither records nor finishes: its recording's
      // record in the back end holds the line, and the back end stores it.
      else void uiLog(`live line for session ${session}: no meeting of this page waits for it; left to the back end`);
    },

    beginLiveFinish(stop, captureId) {
      const stopMeetTitle = get().liveMeetTitle;
      set({ stoppedMeeting: { captureId, meetTitle: stopMeetTitle } });
      const session = stop.session;
      if (session === null) {
        set({ lastStopSession: null });
        return;
      }
      set((state) => ({
        lastStopSession: session,
        liveFinishes: {
          ...state.liveFinishes,
          [session]: {
            session,
            meetingId: null,
            pendingSecs: stop.pendingSecs,
            etaSecs: stop.etaSecs,
            reportedAt: Date.now(),
            done: false,
            failed: false,
            save: 'pending',
            savedLines: 0,
            appended: 0,
            durationSec: 0,
            captureId,
            meetTitle: stopMeetTitle,
            waiting: [],
            unsent: [],
          },
        },
      }));
      const early = get().earlyFinishes[session];
      if (early) {
        forgetEarlyFinish(session);
        get().applyLiveFinish(early);
      }
    },

    queueFinishedSegment(session, line) {
      routeFinishedLine(session, line);
    },

    applyLiveFinish(payload) {
      if (!entryOf(payload.session)) {
        keepEarlyFinish(payload);
        return;
      }
      patchEntry(payload.session, {
        pendingSecs: payload.pendingSecs ?? 0,
        etaSecs: payload.etaSecs,
        reportedAt: Date.now(),
        done: payload.done,
        failed: payload.failed,
      });
      if (payload.done) void finalise(payload.session);
    },

    saveStoppedMeeting(lines, durationSec, onSaved = () => {}) {
      const session = get().lastStopSession;
      const { captureId, meetTitle } = get().stoppedMeeting;
      set({ lastStopSession: null });
      set({ stoppedMeeting: { captureId: null, meetTitle: null } });

      const entry = session !== null ? entryOf(session) : undefined;
      const buffered = session !== null ? waitingOf(session).length : 0;
      const owed = entry && !entry.done ? entry.pendingSecs : 0;
      const worth = lines.length > 0 || (entry !== undefined && (owed > 0 || buffered > 0));
      if (entry) patchEntry(entry.session, { save: worth ? 'saved' : 'skipped', durationSec });
      const giveCapture = (id: string | null) => {
        if (captureId !== null) captureMeeting(captureId).resolve(id);
      };
      if (!worth) {
        giveCapture(null);
        if (entry) void finalise(entry.session);
        return false;
      }
      let toSave = lines;
      if (!lines.length && entry) {
        toSave = takeWaiting(entry.session);
      }
      void saveMeeting({
        lines: toSave,
        durationSec,
        session: entry ? entry.session : null,
        meetTitle,
        captureId,
        onSaved: (id) => {
          set({ lastMeetingSave: { lines, meetingId: id } });
          giveCapture(id);
          onSaved(id);
        },
        onGiveUp: () => giveCapture(null),
      });
      return true;
    },

    resumeFinishingMeeting({ session, captureId, meetingId, lines, durationSec }) {
      if (entryOf(session)) return;
      set((state) => ({
        liveFinishes: {
          ...state.liveFinishes,
          [session]: {
            session,
            captureId,
            meetingId,
            savedBefore: meetingId !== null,
            pendingSecs: 0,
            etaSecs: null,
            done: false,
            failed: false,
            save: meetingId !== null || lines.length > 0 ? 'saved' : 'skipped',
            savedLines: lines.length,
            appended: 0,
            durationSec,
            waiting: [],
            unsent: [],
          },
        },
      }));
      if (meetingId !== null) captureMeeting(captureId).resolve(meetingId);
      else if (lines.length > 0) {
        void saveMeeting({
          lines,
          durationSec,
          session,
          meetTitle: null,
          captureId,
          onSaved: (id) => captureMeeting(captureId).resolve(id),
          onGiveUp: () => captureMeeting(captureId).resolve(null),
        });
      }
      const early = get().earlyFinishes[session];
      if (early) {
        forgetEarlyFinish(session);
        get().applyLiveFinish(early);
      }
    },

    addMeeting(lines, durationSec, session = null, meetTitle = null) {
      const known = session !== null && entryOf(session) ? session : null;
      return saveMeeting({ lines, durationSec, session: known, meetTitle, onSaved: () => {}, onGiveUp: () => {} });
    },

    async meetingIdForCapture(captureId) {
      const pending = captureMeeting(captureId);
      try {
        return await pending.promise;
      } finally {
        forgetCaptureMeeting(captureId, pending);
      }
    },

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
      void runPolish(job);
    },

    startMeetingPolish(job) {
      return runPolish(job);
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

    async attachMeetingAudio(id, path) {
      try {
        await invoke('library_set_meeting_audio_path', { id, path });
      } catch (error) {
        console.error('recording the meeting audio path failed', error);
      }
    },

    setQuitRequest(request) {
      set({ quitRequest: request });
    },

    settleQuitRequest(payload) {
      const request = get().quitRequest;
      if (!request || !payload.done || !request.sessions.includes(payload.session)) return;
      set({ quitRequest: { ...request, sessions: request.sessions.filter((id) => id !== payload.session) } });
    },

    async markFinishesCutShort(sessions, now) {
      const marks = sessions.flatMap((session) => {
        const entry = entryOf(session);
        if (!entry?.meetingId || entry.done) return [];
        const { pendingSecs } = finishLeft(entry, now);
        return pendingSecs > 0 ? [markCutShort(entry.meetingId, pendingSecs)] : [];
      });
      await Promise.all(marks);
    },

    approveUpdateAnyway() {
      set((state) => ({ updateAnyway: state.updateAnyway + 1 }));
    },
  };
}

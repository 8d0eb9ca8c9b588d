import type { MeetingSlice } from './appTypes';
import { entryOf, forgetEarlyFinish, keepEarlyFinish, patchEntry, takeWaiting, waitingOf, type Store } from './finishingEntries';
import { finalise } from './meetingFinish';
import { captureMeeting } from './meetingHandOff';
import { saveMeeting } from './meetingSave';

// A meeting's stop: its finishing session's entry, what its session reports,
// and the save of the stopped meeting.

type StopActions = Pick<MeetingSlice, 'beginLiveFinish' | 'applyLiveFinish' | 'saveStoppedMeeting' | 'addMeeting'>;

export function applyEarlyFinish(s: Store, session: number): void {
  const early = s.get().earlyFinishes[session];
  if (early) {
    forgetEarlyFinish(s, session);
    s.get().applyLiveFinish(early);
  }
}

export function stopActions(s: Store): StopActions {
  const { set, get } = s;
  return {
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
      applyEarlyFinish(s, session);
    },

    applyLiveFinish(payload) {
      if (!entryOf(s, payload.session)) {
        keepEarlyFinish(s, payload);
        return;
      }
      patchEntry(s, payload.session, {
        pendingSecs: payload.pendingSecs ?? 0,
        etaSecs: payload.etaSecs,
        reportedAt: Date.now(),
        done: payload.done,
        failed: payload.failed,
      });
      if (payload.done) void finalise(s, payload.session);
    },

    saveStoppedMeeting(lines, durationSec, onSaved = () => {}) {
      const session = get().lastStopSession;
      const { captureId, meetTitle } = get().stoppedMeeting;
      set({ lastStopSession: null });
      set({ stoppedMeeting: { captureId: null, meetTitle: null } });

      const entry = session !== null ? entryOf(s, session) : undefined;
      const buffered = session !== null ? waitingOf(s, session).length : 0;
      const owed = entry && !entry.done ? entry.pendingSecs : 0;
      const worth = lines.length > 0 || (entry !== undefined && (owed > 0 || buffered > 0));
      if (entry) patchEntry(s, entry.session, { save: worth ? 'saved' : 'skipped', durationSec });
      const giveCapture = (id: string | null) => {
        if (captureId !== null) captureMeeting(s, captureId).resolve(id);
      };
      if (!worth) {
        giveCapture(null);
        if (entry) void finalise(s, entry.session);
        return false;
      }
      let toSave = lines;
      if (!lines.length && entry) {
        toSave = takeWaiting(s, entry.session);
      }
      void saveMeeting(s, {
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

    addMeeting(lines, durationSec, session = null, meetTitle = null) {
      const known = session !== null && entryOf(s, session) ? session : null;
      return saveMeeting(s, { lines, durationSec, session: known, meetTitle, onSaved: () => {}, onGiveUp: () => {} });
    },
  };
}

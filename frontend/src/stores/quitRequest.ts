import type { MeetingSlice } from './appTypes';
import { entryOf, type Store } from './finishingEntries';
import { finishLeft } from './finishLeft';
import { markCutShort } from './meetingFinish';

// The quit (or update) the back end asks the page about.

type QuitActions = Pick<
  MeetingSlice,
  'setQuitRequest' | 'settleQuitRequest' | 'markFinishesCutShort' | 'approveUpdateAnyway'
>;

export function quitActions(s: Store): QuitActions {
  const { set, get } = s;
  return {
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
        const entry = entryOf(s, session);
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

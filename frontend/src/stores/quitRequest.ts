import type { MeetingSlice } from './appTypes';
import type { Store } from './finishingEntries';

// The quit (or update) the back end asks the page about.

type QuitActions = Pick<MeetingSlice, 'setQuitRequest' | 'settleQuitRequest' | 'approveUpdateAnyway'>;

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

    approveUpdateAnyway() {
      set((state) => ({ updateAnyway: state.updateAnyway + 1 }));
    },
  };
}

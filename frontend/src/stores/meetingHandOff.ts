import type { AppState } from './appTypes';
import type { Store } from './finishingEntries';
import { meetingIdOf } from './finishingMeeting';

// The capture → meeting hand-off: a capture's finish (its polish) waits for
// the meeting its stopped meeting was saved as.

// The saved meeting's id once it is known; null once the page is done with
// the meeting without one (nothing worth saving, deleted, not saved). A
// meeting that closes is answered once closed: one that held only silence
// is being removed.
function answerOf(state: AppState, captureId: number): string | null | undefined {
  const entry = state.finishingMeetings[captureId];
  if (!entry || entry.state.phase === 'closing') return undefined;
  const id = meetingIdOf(entry.state);
  if (id !== null) return id;
  return entry.state.phase === 'done' || entry.state.phase === 'not-saved' ? null : undefined;
}

export function meetingIdForCapture(s: Store, captureId: number, subscribe: (listener: (state: AppState) => void) => () => void): Promise<string | null> {
  const known = answerOf(s.get(), captureId);
  if (known !== undefined) return Promise.resolve(known);
  return new Promise((resolve) => {
    const off = subscribe((state) => {
      const answer = answerOf(state, captureId);
      if (answer === undefined) return;
      off();
      resolve(answer);
    });
  });
}

import type { MeetingSlice } from './appTypes';
import { entryOf, type Store } from './finishingEntries';
import { captureMeeting } from './meetingHandOff';
import { saveMeeting } from './meetingSave';
import { applyEarlyFinish } from './meetingStop';

// Taking over a stopped meeting whose live session still finishes.
export function resumeActions(s: Store): Pick<MeetingSlice, 'resumeFinishingMeeting'> {
  const { set } = s;
  return {
    resumeFinishingMeeting({ session, captureId, meetingId, lines, durationSec }) {
      if (entryOf(s, session)) return;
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
      if (meetingId !== null) captureMeeting(s, captureId).resolve(meetingId);
      else if (lines.length > 0) {
        void saveMeeting(s, {
          lines,
          durationSec,
          session,
          meetTitle: null,
          captureId,
          onSaved: (id) => captureMeeting(s, captureId).resolve(id),
          onGiveUp: () => captureMeeting(s, captureId).resolve(null),
        });
      }
      applyEarlyFinish(s, session);
    },
  };
}

import { uiLog, type TranscriptSegment } from '../bridge';
import { insertByStart, lineFromSegment, type LiveLine } from '../rules/liveLines';
import type { MeetingSlice } from './appTypes';
import { entryOfSession, moveEntry, patchEntry, type Store } from './finishingEntries';
import { finishing } from './finishingMeeting';
import { queueLines } from './meetingAppends';
import { saveEntry } from './meetingSave';
import { titleOf } from './meetingTitling';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// Live lines: those of the meeting that records, shown in the console, and
// those of a stopped meeting whose session still finishes, routed to it.

function routeFinishedLine(s: Store, session: number, line: LiveLine): void {
  const entry = entryOfSession(s, session);
  if (!entry) return;
  const { captureId } = entry;
  if (entry.state.phase === 'awaiting-lines') {
    // Nothing was saved at the stop: the first finishing line makes the meeting.
    const lines = [line];
    patchEntry(s, captureId, { lines, title: titleOf(lines, entry.meetTitle) });
    if (moveEntry(s, captureId, { phase: 'saving', failures: 0 })) void saveEntry(s, captureId);
    return;
  }
  queueLines(s, captureId, [line]);
}

type LiveActions = Pick<
  MeetingSlice,
  'addLiveSegment' | 'setLiveTranscriptions' | 'clearLiveTranscriptions' | 'setLiveMeetTitle' | 'handleLiveSegment'
>;

export function liveActions(s: Store): LiveActions {
  const { set, get } = s;
  return {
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

    handleLiveSegment(segment: TranscriptSegment, recordingSession: number | null) {
      const session = segment.liveSession;
      if (session === undefined || session === null) return;
      const line = lineFromSegment(segment, currentSettings().typing, speakerContext());
      const entry = entryOfSession(s, session);
      if (entry && finishing(entry)) routeFinishedLine(s, session, line);
      else if (session === recordingSession) get().addLiveSegment(line);
      // A meeting this page neither records nor finishes: its recording's
      // record in the back end holds the line, and the back end stores it.
      else void uiLog(`live line for session ${session}: no meeting of this page waits for it; left to the back end`);
    },
  };
}

import { uiLog, type TranscriptSegment } from '../bridge';
import { insertByStart, lineFromSegment, type LiveLine } from '../rules/liveLines';
import type { MeetingSlice } from './appTypes';
import { entryOf, patchEntry, takeWaiting, type Store } from './finishingEntries';
import { addToBatch } from './meetingAppends';
import { captureMeeting } from './meetingHandOff';
import { saveMeeting } from './meetingSave';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// Live lines: those of the meeting that records, shown in the console, and
// those of a stopped meeting whose session still finishes, routed to it.

export function routeFinishedLine(s: Store, session: number, line: LiveLine): void {
  const entry = entryOf(s, session);
  if (!entry) return;
  if (entry.meetingId) {
    addToBatch(s, session, [line]);
    return;
  }
  patchEntry(s, session, { waiting: [...entry.waiting, line] });
  if (entry.save === 'skipped') {
    // The stop saved nothing: the first finishing line makes the meeting.
    const lines = takeWaiting(s, session);
    patchEntry(s, session, { save: 'saved' });
    const { captureId } = entry;
    void saveMeeting(s, {
      lines,
      durationSec: entry.durationSec,
      session,
      meetTitle: entry.meetTitle ?? null,
      captureId,
      onSaved: (id) => (captureId != null ? captureMeeting(s, captureId).resolve(id) : undefined),
      onGiveUp: () => (captureId != null ? captureMeeting(s, captureId).resolve(null) : undefined),
    });
  }
}

type LiveActions = Pick<
  MeetingSlice,
  | 'addLiveSegment'
  | 'setLiveTranscriptions'
  | 'clearLiveTranscriptions'
  | 'setLiveMeetTitle'
  | 'setRecordingLiveSession'
  | 'handleLiveSegment'
  | 'queueFinishedSegment'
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

    setRecordingLiveSession(session) {
      set({ recordingLiveSession: session });
    },

    handleLiveSegment(segment: TranscriptSegment, recordingMeeting: boolean) {
      const session = segment.liveSession;
      if (session === undefined || session === null) return;
      const line = lineFromSegment(segment, currentSettings().typing, speakerContext());
      if (entryOf(s, session)) get().queueFinishedSegment(session, line);
      else if (recordingMeeting && session === get().recordingLiveSession) get().addLiveSegment(line);
      // A meeting this page neither records nor finishes: its recording's
      // record in the back end holds the line, and the back end stores it.
      else void uiLog(`live line for session ${session}: no meeting of this page waits for it; left to the back end`);
    },

    queueFinishedSegment(session, line) {
      routeFinishedLine(s, session, line);
    },
  };
}

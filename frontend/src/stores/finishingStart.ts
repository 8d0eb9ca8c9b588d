import { uiLog } from '../bridge';
import { addEntry, takeEarlyFinish, type Store } from './finishingEntries';
import { firstState, type HandedMeeting } from './finishingFirstState';
import { nextReport } from './finishLeft';
import { sendLines } from './meetingAppends';
import { saveEntry } from './meetingSave';
import { titledBy } from './meetingTitling';

// A new finishing meeting (saved as `savedAs` by a page before this one):
// titled, and saved at once when its first state says so.
export function beginFinishing(s: Store, handed: HandedMeeting, savedAs: string | null = null): void {
  // a report that came before the stop answered counts from the start
  const early = handed.session !== null ? takeEarlyFinish(s, handed.session) : undefined;
  const meeting = early ? { ...handed, report: nextReport(early) } : handed;
  const first = firstState(meeting, savedAs);
  const { title, source } = titledBy(meeting.lines, meeting.meetTitle);
  addEntry(s, { ...meeting, state: first, title, unstored: [], sending: 0, savedLines: 0, appended: 0 });
  if (first.phase === 'saving') {
    void uiLog(`meeting: titled from ${source} (${Array.from(title).length} chars)`);
    void saveEntry(s, meeting.captureId);
  } else if (first.phase === 'saved' && meeting.report.done) {
    // taken over saved, its session already finished
    void sendLines(s, meeting.captureId);
  }
}

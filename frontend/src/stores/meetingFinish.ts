import { invoke, uiLog } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import { DEFAULT_MEETING_TITLE, meetingTitle } from '../rules/meetingTitle';
import { entryOf, moveEntry, type Store } from './finishingEntries';
import { speakerContext } from './speakerContext';

// The close of a saved meeting once its session finished and every line is
// stored: one that held only silence is removed, one saved empty is titled
// by the words that came after; then the page is done with it.
export async function closeMeeting(s: Store, captureId: number): Promise<void> {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saved') return;
  const { meetingId } = entry.state;
  if (!moveEntry(s, captureId, { phase: 'closing', meetingId })) return;
  let kept: string | null = meetingId;
  // a meeting an earlier page saved keeps what it holds
  if (!entry.savedEarlier) {
    if (entry.savedLines + entry.appended === 0 && !entry.report.failed) {
      await removeSilentMeeting(s, meetingId);
      kept = null;
    } else if (entry.savedLines === 0 && entry.appended > 0) {
      await retitle(s, meetingId, entry.meetTitle);
    }
  }
  moveEntry(s, captureId, { phase: 'done', meetingId: kept });
}

async function removeSilentMeeting(s: Store, meetingId: string): Promise<void> {
  try {
    await invoke('library_delete_meeting', { id: meetingId });
  } catch (error) {
    console.error('removing a meeting that held only silence failed', error);
  }
  await s.get().loadLibrary();
}

async function retitle(s: Store, meetingId: string, meetTitle: string | null): Promise<void> {
  try {
    const record = await invoke('library_get_meeting', { id: meetingId });
    if (!record || record.title !== DEFAULT_MEETING_TITLE) return;
    const context = speakerContext();
    const { title, source } = meetingTitle(meetingView(record, context).transcriptions, meetTitle, context);
    if (title === record.title) return;
    void uiLog(`meeting: titled from ${source} once its words arrived`);
    await invoke('library_update_meeting_title', { id: meetingId, title });
    await s.get().loadLibrary();
  } catch (error) {
    console.error('retitling the meeting failed', error);
  }
}

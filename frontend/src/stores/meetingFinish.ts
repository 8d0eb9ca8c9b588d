import { invoke, uiLog } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import { DEFAULT_MEETING_TITLE, meetingTitle } from '../rules/meetingTitle';
import { entryOf, moveEntry, type Store } from './finishingEntries';
import { reloadMeeting } from './meetingReload';
import { speakerContext } from './speakerContext';

// The close of a saved meeting once its session finished and every line is
// stored: one saved empty is titled by the words that came after; then the
// page is done with it. Whether one held only silence is the back end's to
// judge from its audio (it settles it as silent).
export async function closeMeeting(s: Store, captureId: number): Promise<void> {
  const entry = entryOf(s, captureId);
  if (entry?.state.phase !== 'saved') return;
  const { meetingId } = entry.state;
  if (!moveEntry(s, captureId, { phase: 'closing', meetingId })) return;
  // a meeting an earlier page saved keeps what it holds
  if (!entry.savedEarlier && entry.savedLines === 0 && entry.appended > 0) await retitle(s, meetingId, entry.meetTitle);
  moveEntry(s, captureId, { phase: 'done', meetingId });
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
    await reloadMeeting(s, meetingId);
  } catch (error) {
    console.error('retitling the meeting failed', error);
  }
}

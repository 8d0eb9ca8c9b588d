import { invoke, uiLog } from '../bridge';
import { meetingView } from '../rules/libraryViews';
import { DEFAULT_MEETING_TITLE, meetingTitle } from '../rules/meetingTitle';
import { entryOf, patchEntry, removeEntry, setBatchTimer, unsentOf, type Store } from './finishingEntries';
import { dropSession, sendBatch } from './meetingAppends';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { speakerContext } from './speakerContext';

// The finish of a session once its last line came: its last lines stored, a
// meeting that held only silence deleted, one saved empty retitled, one cut
// short marked.

export async function finalise(s: Store, session: number): Promise<void> {
  const entry = entryOf(s, session);
  if (!entry || !entry.done || entry.save === 'pending') return;
  if (entry.save === 'saved' && !entry.meetingId) return; // its save is still under way
  if (entry.finalising) return;
  patchEntry(s, session, { finalising: true });
  try {
    await sendBatch(s, session);
    if (entryOf(s, session)?.gone) {
      dropSession(s, session);
      removeEntry(s, session);
      return;
    }
    if (unsentOf(s, session).length) {
      // Lines that could not be stored stay until they are, or until the
      // attempts run out.
      const attempt = entryOf(s, session)?.appendAttempts ?? 0;
      if (attempt + 1 >= MAX_SAVE_ATTEMPTS) {
        const reason = entryOf(s, session)?.appendError ?? 'Unknown error';
        void uiLog(`meeting: gave up storing ${unsentOf(s, session).length} finishing line(s) after ${attempt + 1} attempts: ${reason}`);
        s.get().showToast(`ORVEL couldn't store the last lines of a meeting: ${reason}`, { durationMs: 9_000 });
        dropSession(s, session);
        removeEntry(s, session);
        return;
      }
      patchEntry(s, session, { appendAttempts: attempt + 1 });
      setBatchTimer(
        s,
        session,
        () => {
          patchEntry(s, session, { batchTimer: undefined });
          void finalise(s, session);
        },
        retryDelay(attempt),
      );
      return;
    }
    dropSession(s, session);

    const done = entryOf(s, session);
    if (!done) return;
    if (done.save === 'skipped' && done.captureId != null) s.get().captureMeetings[done.captureId]?.resolve(null);
    // a meeting an earlier page saved keeps what it holds
    if (done.save === 'saved' && done.meetingId && !done.savedBefore) {
      if (done.savedLines + done.appended === 0 && !done.failed) await removeSilentMeeting(s, done.meetingId);
      else if (done.savedLines === 0 && done.appended > 0) await retitle(s, done.meetingId, done.meetTitle ?? null);
    }
    if (done.failed && done.pendingSecs > 0 && done.meetingId && !done.cutShortMarked) {
      patchEntry(s, session, { cutShortMarked: true });
      await markCutShort(done.meetingId, done.pendingSecs);
    }
    if (!done.failed) removeEntry(s, session);
  } finally {
    patchEntry(s, session, { finalising: false });
  }
}

// The meeting's last `seconds` were never transcribed. A failure is only
// logged: the transcript itself is stored.
export async function markCutShort(meetingId: string, seconds: number): Promise<void> {
  try {
    await invoke('library_mark_meeting_untranscribed', { id: meetingId, seconds });
    void uiLog(`meeting: ${meetingId} marked cut short by ${seconds.toFixed(1)}s`);
  } catch (error) {
    console.error('marking the meeting as cut short failed', error);
  }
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

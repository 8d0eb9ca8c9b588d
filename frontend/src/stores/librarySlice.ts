import { errorText, invoke, openDialog, uiLog } from '../bridge';
import { FILE_DIALOG_FILTERS, dictationView, fileJobTitle, meetingView } from '../rules/libraryViews';
import { languageOption } from '../rules/languages';
import { promptFor } from '../rules/prompt';
import type { GetState, LibrarySlice, SetState } from './appTypes';
import { libraryEdits } from './libraryEdits';
import { landWholeList, nextLibraryRead } from './meetingReload';
import { MAX_SAVE_ATTEMPTS, retryDelay } from './retries';
import { STORAGE_KEYS, readStorage, removeStorage, writeStorage } from './browserStorage';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

function readLegacyList(key: typeof STORAGE_KEYS.legacyMeetings | typeof STORAGE_KEYS.legacyTranscripts): unknown {
  const raw = readStorage(key);
  return raw === null ? [] : JSON.parse(raw);
}

export function createLibrarySlice(set: SetState, get: GetState): LibrarySlice {
  // Reloads may overlap; only the newest one lands.
  let loads = 0;

  const edits = libraryEdits(set, get);
  const saveEdit = edits.save;

  // The listed meeting an action item belongs to, and its text.
  function actionItemOf(itemId: number): { meetingId: string; text: string } {
    for (const meeting of get().meetings) {
      const item = meeting.actionItemRows.find((row) => row.id === itemId);
      if (item) return { meetingId: meeting.id, text: item.text };
    }
    return { meetingId: '', text: '' };
  }

  let dictationSaves = 0;

  // `failures`: its failed tries so far
  function keepUnsaved(save: number, text: string | null, failures = 0): void {
    set((state) => {
      const rest = state.unsavedDictations.filter((entry) => entry.save !== save);
      return { unsavedDictations: text === null ? rest : [...rest, { save, text, failures }] };
    });
  }

  // One save of a dictation, kept in the store until the library answers (so
  // a quit asks first); a failed one tells the user once and is tried again until it is stored
  // or given up. The outcome is the first try's.
  async function saveDictation(text: string, captureId: number | undefined, save: number, attempt: number): Promise<boolean> {
    keepUnsaved(save, text, attempt);
    try {
      await invoke('library_save_dictation', captureId === undefined ? { text } : { text, captureId });
      keepUnsaved(save, null);
    } catch (error) {
      console.error('saving the dictation failed', error);
      if (attempt + 1 >= MAX_SAVE_ATTEMPTS) {
        void uiLog(`dictation: save given up after ${attempt + 1} attempts: ${errorText(error)}`);
        get().showToast(`ORVEL couldn't save your dictation: ${errorText(error)}`, { durationMs: 9_000 });
        // still not saved: it stays listed until the page goes
        keepUnsaved(save, text, attempt + 1);
      } else {
        keepUnsaved(save, text, attempt + 1);
        if (attempt === 0) {
          get().showToast("ORVEL couldn't save this dictation yet. Its text is kept and saving is tried again.", {
            durationMs: 6_000,
          });
        }
        setTimeout(() => void saveDictation(text, captureId, save, attempt + 1), retryDelay(attempt));
      }
      void get().loadLibrary();
      return false;
    }
    if (attempt > 0) {
      void uiLog(`dictation: saved after ${attempt + 1} attempts`);
      get().showToast('Dictation saved');
    }
    void get().loadLibrary();
    return true;
  }

  return {
    meetings: [],
    transcripts: [],
    fileTranscribe: null,
    fileTranscriptModalId: null,
    feedbackDialog: null,
    hotkeyFailures: { dictate: false, meeting: false },
    screen: 'home',
    unsavedDictations: [],
    unsavedEdits: [],
    libraryReads: { whole: 0, rows: {} },
    editsSending: {},
    editsKept: { keys: [], failed: false },

    async loadLibrary() {
      const load = ++loads;
      const read = nextLibraryRead();
      try {
        const [records, dictations] = await Promise.all([
          invoke('library_list_meetings').then((rows) =>
            Promise.all(rows.map((row) => invoke('library_get_meeting', { id: row.id }))),
          ),
          invoke('library_list_dictations'),
        ]);
        if (load !== loads) return;
        const context = speakerContext();
        const meetings = records.filter((record) => record !== null).map((record) => meetingView(record, context));
        set((state) => ({ ...landWholeList(read, meetings)(state), transcripts: dictations.map(dictationView) }));
      } catch (error) {
        console.error('loading the library failed', error);
      }
    },

    holdDictation(text) {
      const save = ++dictationSaves;
      keepUnsaved(save, text);
      return save;
    },

    dropDictation(save) {
      keepUnsaved(save, null);
    },

    addDictation(text, captureId, held) {
      return saveDictation(text, captureId, held ?? ++dictationSaves, 0);
    },

    async deleteMeeting(id) {
      try {
        await invoke('library_delete_meeting', { id });
        // a deletion is final: its edits not stored yet are moot
        edits.dropMeeting(id);
        // a deletion is final: its polish, waiting or running, is moot
        await get().cancelMeetingPolish(id);
        return true;
      } catch (error) {
        console.error('deleting the meeting failed', error);
        get().showToast(`ORVEL couldn't delete this meeting: ${errorText(error)}`, { durationMs: 6_000 });
        return false;
      } finally {
        await get().loadLibrary();
      }
    },

    adoptKeptEdits(kept) {
      edits.adopt(kept);
    },

    setEditsKept(editsKept) {
      set({ editsKept });
    },

    async renameMeeting(meetingId, title) {
      const trimmed = title.trim();
      if (trimmed) await saveEdit({ kind: 'title', meetingId, title: trimmed });
    },

    async renameSpeaker(meetingId, speaker, name) {
      await saveEdit({ kind: 'speaker', meetingId, speaker, name });
    },

    async setActionItemDone(itemId, done) {
      const { meetingId, text } = actionItemOf(itemId);
      await saveEdit({ kind: 'item-done', meetingId, itemId, done, text });
    },

    async editActionItem(itemId, text) {
      const trimmed = text.trim();
      if (trimmed) await saveEdit({ kind: 'item-text', meetingId: actionItemOf(itemId).meetingId, itemId, text: trimmed });
    },

    async appendActionItem(meetingId, text) {
      const trimmed = text.trim();
      if (trimmed) await saveEdit({ kind: 'item-add', meetingId, text: trimmed });
    },

    async importLegacyIfNeeded() {
      if (readStorage(STORAGE_KEYS.legacyImportDone) === 'true') return;
      try {
        const meetings = readLegacyList(STORAGE_KEYS.legacyMeetings);
        const transcripts = readLegacyList(STORAGE_KEYS.legacyTranscripts);
        const hasItems = (list: unknown) => Array.isArray(list) && list.length > 0;
        if (hasItems(meetings) || hasItems(transcripts)) {
          const [storedMeetings, storedDictations] = await Promise.all([
            invoke('library_list_meetings'),
            invoke('library_list_dictations'),
          ]);
          if (storedMeetings.length === 0 && storedDictations.length === 0) {
            const result = await invoke('library_import_legacy', {
              payload: {
                meetings: Array.isArray(meetings) ? meetings : [],
                transcripts: Array.isArray(transcripts) ? transcripts : [],
              },
            });
            console.info(
              `Imported legacy library: ${result.meetings} meetings, ${result.dictations} dictations`,
            );
          }
        }
        removeStorage(STORAGE_KEYS.legacyMeetings);
        removeStorage(STORAGE_KEYS.legacyTranscripts);
        writeStorage(STORAGE_KEYS.legacyImportDone, 'true');
      } catch (error) {
        console.error('legacy import failed', error);
      }
    },

    async startFileTranscribe(path) {
      if (get().fileTranscribe) {
        get().showToast('ORVEL is already transcribing a file');
        return;
      }
      let chosen = path;
      if (chosen === undefined) {
        try {
          const picked = await openDialog({ multiple: false, directory: false, filters: FILE_DIALOG_FILTERS });
          chosen = (Array.isArray(picked) ? picked[0] : picked) ?? undefined;
        } catch (error) {
          console.warn('the file dialog is not available', error);
        }
      }
      if (!chosen) return;
      const { engine, storage } = currentSettings();
      const prompt = promptFor(engine, 'meeting');
      try {
        const jobId = await invoke('file_transcribe_start', {
          opts: {
            path: chosen,
            keepAudio: storage.keepAudio,
            modelId: engine.modelId,
            temperature: engine.creativity,
            ...(prompt ? { prompt } : {}),
            ...languageOption(engine.language),
          },
        });
        set({
          fileTranscribe: { jobId, title: fileJobTitle(chosen), stage: 'preparing', processedCs: 0, totalCs: 0 },
        });
      } catch (error) {
        // A shell's own refusal text is no message for the user.
        const fallback = "ORVEL couldn't start this transcription.";
        get().showToast(typeof error === 'string' ? fallback : errorText(error, fallback), { durationMs: 5000 });
      }
    },

    async cancelFileTranscribe() {
      set({ fileTranscribe: null });
      try {
        await invoke('file_transcribe_cancel');
      } catch (error) {
        console.error('cancelling the file transcription failed', error);
      }
    },

    applyFileTranscribeProgress(payload) {
      const job = get().fileTranscribe;
      if (!job || job.jobId !== payload.jobId) return;
      set({
        fileTranscribe: {
          ...job,
          title: payload.title ? payload.title : job.title,
          stage: payload.stage,
          processedCs: payload.processedCs,
          totalCs: payload.totalCs,
        },
      });
    },

    finishFileTranscribe(payload) {
      const job = get().fileTranscribe;
      if (!job || job.jobId !== payload.jobId) return;
      set({ fileTranscribe: null, fileTranscriptModalId: payload.meetingId });
      void get().loadLibrary();
      get().showToast('Transcript ready');
    },

    failFileTranscribe(payload) {
      const job = get().fileTranscribe;
      if (!job || job.jobId !== payload.jobId) return;
      set({ fileTranscribe: null });
      if (!payload.cancelled) get().showToast(payload.message, { durationMs: 5000 });
    },

    closeFileTranscriptModal() {
      set({ fileTranscriptModalId: null });
    },

    setFeedbackDialog(kind) {
      set({ feedbackDialog: kind });
    },

    setHotkeyFailures(failures) {
      set({ hotkeyFailures: { dictate: failures.dictate, meeting: failures.meeting } });
    },

    setScreen(screen) {
      set({ screen });
    },
  };
}

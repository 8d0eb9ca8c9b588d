import type { FileTranscribeFailed, FileTranscribeFinished, FileTranscribeProgress, KeptEdit, LiveFinish, QuitRequest, RecordingSettled, TranscriptSegment } from '../bridge';
import type { UnsavedEdit } from '../rules/libraryEdits';
import type { DictationView, MeetingView } from '../rules/libraryViews';
import type { LiveLine } from '../rules/liveLines';
import type { FinishingMeeting, FinishReport } from './finishingMeeting';

import type { Toast, ToastAction } from '../kit/ToastHost';

export type { Toast, ToastAction };

// What a notice is about: `keptAudio` tells of audio kept in Recordings,
// which the user can open from it.
export type NoticeKind = 'plain' | 'keptAudio';

// A notice the user must read: it stays until dismissed. Each one the back
// end gives is its own, also when another says the same.
export interface Notice {
  id: number;
  text: string;
  kind: NoticeKind;
}

export interface ToastOptions {
  durationMs?: number;
  action?: ToastAction;
  throttleMs?: number;
}

export type ScreenId = 'home' | 'console' | 'library' | 'settings' | 'models' | 'account';

export interface FileJobView {
  jobId: string;
  title: string;
  stage: 'preparing' | 'transcribing';
  processedCs: number;
  totalCs: number;
}

export interface EditsKept {
  keys: string[];
  failed: boolean;
}

export interface HotkeyFailures {
  dictate: boolean;
  meeting: boolean;
}

// The library, file job and shared small fields of the main window's store.
export interface LibrarySlice {
  meetings: MeetingView[];
  transcripts: DictationView[];
  fileTranscribe: FileJobView | null;
  fileTranscriptModalId: string | null;
  feedbackDialog: 'contact' | 'bug' | null;
  hotkeyFailures: HotkeyFailures;
  screen: ScreenId;
  // dictations not stored yet: typed, saved, or waiting for the next try of
  // a save that failed `failures` times
  unsavedDictations: { save: number; text: string; failures?: number }[];
  // the user's library edits not stored yet, in the order made
  unsavedEdits: UnsavedEdit[];
  // the reads of the library shown, by the number each was asked with: the
  // whole list's, and the rows reloaded since by their own read
  libraryReads: { whole: number; rows: Record<string, number> };
  // by what an edit changes (editTarget), the edit on its way to the library
  editsSending: Record<string, number>;
  // the keys of the edits not stored yet that the back end keeps for the
  // next start, and whether it could not keep the latest list
  editsKept: EditsKept;

  loadLibrary: () => Promise<void>;
  // Saves a dictation (with the capture it was recorded by, whose audio the
  // back end then puts away), retrying a failed save; true when the first
  // try stored it.
  addDictation: (text: string, captureId?: number, held?: number) => Promise<boolean>;
  // Lists a dictation's text as not stored yet before its save starts (while
  // it is typed); its number goes to addDictation, or to dropDictation when
  // it is not saved after all.
  holdDictation: (text: string) => number;
  dropDictation: (save: number) => void;
  deleteMeeting: (id: string) => Promise<boolean>;
  // Takes back the edits the back end kept from before this page loaded,
  // and stores them.
  adoptKeptEdits: (kept: readonly KeptEdit[]) => void;
  setEditsKept: (kept: EditsKept) => void;
  renameMeeting: (id: string, title: string) => Promise<void>;
  renameSpeaker: (meetingId: string, speaker: number, name: string) => Promise<void>;
  setActionItemDone: (itemId: number, done: boolean) => Promise<void>;
  editActionItem: (itemId: number, text: string) => Promise<void>;
  appendActionItem: (meetingId: string, text: string) => Promise<void>;
  importLegacyIfNeeded: () => Promise<void>;

  startFileTranscribe: (path?: string) => Promise<void>;
  cancelFileTranscribe: () => Promise<void>;
  applyFileTranscribeProgress: (payload: FileTranscribeProgress) => void;
  finishFileTranscribe: (payload: FileTranscribeFinished) => void;
  failFileTranscribe: (payload: FileTranscribeFailed) => void;
  closeFileTranscriptModal: () => void;

  setFeedbackDialog: (kind: 'contact' | 'bug' | null) => void;
  setHotkeyFailures: (failures: HotkeyFailures) => void;
  setScreen: (screen: ScreenId) => void;
}

// A meeting just stopped, as its stop hands it to its save: the lines the
// user saw, its length and the call's title, its capture, and what its live
// session still owes.
export interface StoppedMeeting {
  captureId: number;
  session: number | null;
  lines: LiveLine[];
  durationSec: number;
  meetTitle: string | null;
  pendingSecs: number;
  etaSecs: number | null;
}

// 'waiting': for its meeting to finish (every line stored), or for the
// polish of another meeting to end first
export type PolishState = 'offered' | 'waiting' | 'running' | 'done' | 'failed' | 'cancelled';

// A polish pass ready to run for a saved meeting.
export interface MeetingPolishJob {
  meetingId: string;
  run: () => Promise<LiveLine[]>;
}

// What a waiting polish waits for: every line of its meeting (the capture
// `lines`) stored, or its turn (`turn`: the lower goes first).
export type PolishWait = { lines: number } | { turn: number };

// A meeting's polish, where it stands; one that ended keeps the job that
// can run it again only when it failed or went back to its offer.
export type MeetingPolish =
  | { state: 'offered' | 'failed'; job?: MeetingPolishJob }
  | { state: 'waiting'; job: MeetingPolishJob; until: PolishWait }
  | { state: 'running'; job: MeetingPolishJob }
  | { state: 'done' | 'cancelled' };

// The live meeting, the meetings finishing after their stop, and polish.
export interface MeetingSlice {
  liveTranscriptions: LiveLine[];
  liveMeetTitle: string | null;
  // by capture id, each stopped meeting from its stop until the page is done
  // with it
  finishingMeetings: Record<number, FinishingMeeting>;
  // by live session, a finish that came before the session's stop answered
  earlyFinishes: Record<number, LiveFinish>;
  // the lines of the last saved meeting, which its polish may replace
  lastMeetingSave: { lines: LiveLine[]; meetingId: string } | null;
  // by meeting id, its polish and the job that runs it
  meetingPolishes: Record<string, MeetingPolish>;
  // the meeting whose polish the back end runs now (one at a time), until
  // its answer came, also when the user stopped it meanwhile
  polishRunning: string | null;
  quitRequest: QuitRequest | null;
  // the stopped meetings the page held when the quit was asked
  quitAskedOver: number[];
  updateAnyway: number;

  addLiveSegment: (line: LiveLine) => void;
  setLiveTranscriptions: (lines: LiveLine[]) => void;
  clearLiveTranscriptions: () => void;
  setLiveMeetTitle: (title: string | null) => void;
  // A live line: the recording meeting's (its live session given) or a
  // finishing meeting's.
  handleLiveSegment: (segment: TranscriptSegment, recordingSession: number | null) => void;
  // The stopped meeting becomes a finishing meeting and is saved as that.
  finishStoppedMeeting: (meeting: StoppedMeeting) => void;
  applyLiveFinish: (payload: LiveFinish) => void;
  // Takes over a stopped meeting whose live session still finishes, found
  // when the page loaded: its later lines go to its meeting (`meetingId`, or
  // the one its lines so far are saved as now).
  resumeFinishingMeeting: (meeting: {
    session: number;
    captureId: number;
    meetingId: string | null;
    lines: LiveLine[];
    durationSec: number;
    report: FinishReport;
  }) => void;
  recordingSettled: (payload: RecordingSettled) => void;
  meetingIdForCapture: (captureId: number) => Promise<string | null>;
  offerMeetingPolish: (job: MeetingPolishJob) => void;
  acceptMeetingPolish: (meetingId: string) => void;
  // Polishes the meeting in its turn, once every line of it is stored.
  startMeetingPolish: (job: MeetingPolishJob) => Promise<void>;
  cancelMeetingPolish: (meetingId: string) => Promise<void>;
  setQuitRequest: (request: QuitRequest | null) => void;
  settleQuitRequest: (payload: LiveFinish) => void;
  approveUpdateAnyway: () => void;
}

// The toasts and notices of the main window.
export interface MessageSlice {
  // the toast on screen, and those waiting their turn behind it
  toast: Toast | null;
  toastsWaiting: readonly Toast[];
  // ends the shown toast's time
  toastTimer: ReturnType<typeof setTimeout> | null;
  // what the user must read (a start that settled an interrupted meeting):
  // listed, whatever toasts come, until dismissed; kept across page loads
  notices: Notice[];

  // Shows a toast for its time once those before it had theirs.
  showToast: (text: string, options?: ToastOptions) => void;
  // The toast `id` is done (its action was chosen): the next one shows.
  clearToast: (id: number) => void;
  showNotice: (text: string, kind?: NoticeKind) => void;
  dismissNotice: (id: number) => void;
}

export type AppState = LibrarySlice & MeetingSlice & MessageSlice;

export type SetState = (partial: Partial<AppState> | ((state: AppState) => Partial<AppState>)) => void;
export type GetState = () => AppState;

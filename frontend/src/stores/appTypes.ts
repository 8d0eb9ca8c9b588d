import type { FileTranscribeFailed, FileTranscribeFinished, FileTranscribeProgress, LiveFinish, LiveStopResult, QuitRequest, TranscriptSegment } from '../bridge';
import type { DictationView, MeetingView } from '../rules/libraryViews';
import type { LiveLine } from '../rules/liveLines';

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
  // dictations whose save failed and waits for its next try
  unsavedDictations: { save: number; text: string }[];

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

export type FinishSave = 'pending' | 'saved' | 'skipped';

// A stopped meeting whose live session still finishes its audio.
export interface LiveFinishEntry {
  session: number;
  meetingId: string | null;
  pendingSecs: number;
  etaSecs: number | null;
  // when pendingSecs and etaSecs were reported (Date.now())
  reportedAt?: number;
  done: boolean;
  failed: boolean;
  save: FinishSave;
  savedLines: number;
  appended: number;
  durationSec: number;
  meetTitle?: string | null;
  // the recording's capture, which the meeting's save carries
  captureId?: number | null;
  // the meeting was saved by a page before this one (taken over finishing)
  savedBefore?: boolean;
  // the meeting was deleted from the library while its lines were finishing
  gone?: boolean;
  // failed tries to store the last lines, and the last failure's text
  appendAttempts?: number;
  appendError?: string;
  // finishing lines not stored yet: waiting for the meeting's id, and waiting
  // to be appended to it
  waiting: LiveLine[];
  unsent: LiveLine[];
  // lines whose append is under way
  sending?: number;
  // the next append's timer, the appends under way (one after another), and
  // a finish running
  batchTimer?: ReturnType<typeof setTimeout>;
  appends?: Promise<void>;
  finalising?: boolean;
  // its row was marked as missing the seconds the failed finish left
  cutShortMarked?: boolean;
}

// A value that a later step gives.
export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
}

// A meeting whose save failed and waits for its next try.
export interface UnsavedMeeting {
  title: string;
  lines: number;
}

export type PolishState = 'offered' | 'running' | 'done' | 'failed' | 'cancelled';

// A polish pass ready to run for a saved meeting.
export interface MeetingPolishJob {
  meetingId: string;
  run: () => Promise<LiveLine[]>;
}

// The live meeting, its finishing lines, saving and polish.
export interface MeetingSlice {
  liveTranscriptions: LiveLine[];
  liveMeetTitle: string | null;
  recordingLiveSession: number | null;
  liveFinishes: Record<number, LiveFinishEntry>;
  // by live session, a finish that came before the session's stop answered
  earlyFinishes: Record<number, LiveFinish>;
  // by capture id, the saved meeting's id once its save answers
  captureMeetings: Record<number, Deferred<string | null>>;
  // by save, the meetings whose save waits for its next try
  unsavedMeetings: Record<number, UnsavedMeeting>;
  lastStopSession: number | null;
  // what the stop handed to the save of the stopped meeting
  stoppedMeeting: { captureId: number | null; meetTitle: string | null };
  // the lines of the last saved meeting, which its polish may replace
  lastMeetingSave: { lines: LiveLine[]; meetingId: string } | null;
  // the polish waiting for the user's yes
  polishOffer: MeetingPolishJob | null;
  meetingPolish: { meetingId: string; state: PolishState } | null;
  quitRequest: QuitRequest | null;
  updateAnyway: number;

  addLiveSegment: (line: LiveLine) => void;
  setLiveTranscriptions: (lines: LiveLine[]) => void;
  clearLiveTranscriptions: () => void;
  setLiveMeetTitle: (title: string | null) => void;
  setRecordingLiveSession: (session: number | null) => void;
  handleLiveSegment: (segment: TranscriptSegment, recordingMeeting: boolean) => void;
  beginLiveFinish: (stop: LiveStopResult, captureId: number | null) => void;
  queueFinishedSegment: (session: number, line: LiveLine) => void;
  applyLiveFinish: (payload: LiveFinish) => void;
  // Saves the meeting just stopped; `onSaved` hears its id once it is stored.
  saveStoppedMeeting: (lines: LiveLine[], durationSec: number, onSaved?: (id: string) => void) => boolean;
  // Takes over a stopped meeting whose live session still finishes, found
  // when the page loaded: its later lines go to its meeting (`meetingId`, or
  // the one its lines so far are saved as now).
  resumeFinishingMeeting: (meeting: {
    session: number;
    captureId: number;
    meetingId: string | null;
    lines: LiveLine[];
    durationSec: number;
  }) => void;
  addMeeting: (lines: LiveLine[], durationSec: number, session?: number | null, meetTitle?: string | null) => Promise<string | null>;
  meetingIdForCapture: (captureId: number) => Promise<string | null>;
  offerMeetingPolish: (job: MeetingPolishJob) => void;
  acceptMeetingPolish: () => void;
  startMeetingPolish: (job: MeetingPolishJob) => Promise<void>;
  cancelMeetingPolish: () => Promise<void>;
  attachMeetingAudio: (id: string, path: string | null) => Promise<void>;
  setQuitRequest: (request: QuitRequest | null) => void;
  settleQuitRequest: (payload: LiveFinish) => void;
  // The app ends while these sessions still finish: each saved meeting among
  // them is marked as missing what its finish still owes at `now`.
  markFinishesCutShort: (sessions: readonly number[], now: number) => Promise<void>;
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

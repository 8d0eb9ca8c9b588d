// The shapes the back end takes and gives: command arguments, replies and
// event payloads. Keys are exactly as they travel as JSON.

// ---- transcripts -----------------------------------------------------------

// One transcript line from the engine: a dictation's, a live meeting's or a
// polish pass's. Times in centiseconds; speaker 0 the microphone, 1 the
// system audio, 2 and up named speakers.
export interface TranscriptSegment {
  startCs: number;
  stopCs: number;
  text: string;
  speaker: number | null;
  speakerName?: string;
  provisional?: boolean;
  liveSession?: number;
}

export interface SegmentsReply {
  segments: TranscriptSegment[];
}

// ---- library ---------------------------------------------------------------

export interface SegmentInput {
  startCs: number;
  stopCs: number;
  speaker?: number | null;
  text: string;
}

export interface ActionItemInput {
  text: string;
  isDone?: boolean;
}

export interface MeetingInput {
  id?: string | null;
  title: string;
  createdAt?: string | null;
  durationSec?: number;
  language?: string | null;
  modelId?: string | null;
  audioPath?: string | null;
  summary?: string | null;
  segments?: SegmentInput[];
  actionItems?: ActionItemInput[];
  source?: string | null;
}

export interface MeetingRow {
  id: string;
  title: string;
  createdAt: string;
  durationSec: number;
  language: string | null;
  modelId: string | null;
  audioPath: string | null;
  summary: string | null;
  exportedPath: string | null;
  speakerCount: number;
  source: string;
  // the seconds at the meeting's end never transcribed; 0 when whole
  untranscribedSec: number;
  // its transcript was replaced by its polish; its polish was asked for and
  // has not done so yet
  polished?: boolean;
  polishAsked?: boolean;
}

export interface SegmentRow {
  id: number;
  startCs: number;
  stopCs: number;
  speaker: number | null;
  text: string;
}

export interface ActionItemRow {
  id: number;
  text: string;
  isDone: boolean;
}

export interface SpeakerName {
  speaker: number;
  name: string;
}

export interface MeetingRecord extends MeetingRow {
  segments: SegmentRow[];
  actionItems: ActionItemRow[];
  speakerNames: SpeakerName[];
}

export interface DictationRow {
  id: string;
  createdAt: string;
  text: string;
  exportedPath: string | null;
}

// The earlier version's browser-storage lists, handed over once.
export interface LegacyPayload {
  meetings: unknown[];
  transcripts: unknown[];
}

export interface LegacyImportResult {
  imported: number;
  meetings: number;
  dictations: number;
}

// ---- capture and typing ----------------------------------------------------

export type CaptureProfile = 'dictation' | 'meeting';

export interface CaptureStartArgs {
  profile: CaptureProfile;
  micDeviceId: string | null;
  keepAudio: boolean;
  autoStart: boolean;
}

export interface InputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export type SourceKind = 'mic' | 'system';

export interface CaptureSource {
  kind: SourceKind;
  wavPath: string;
  hasSpeech: boolean;
  strongSpeech?: boolean;
  speechMs?: number;
  strongMs?: number;
}

export interface CaptureFinished {
  captureId: number;
  // Empty for a meeting whose disk filled up before any audio could be prepared.
  wavPath: string;
  durationSec: number;
  sources: CaptureSource[];
  hasSpeech: boolean;
  // Seconds the disk refused: the recording was cut short.
  lostSec?: number;
  // The copy of the meeting's audio its stop kept for the user: the file
  // above when audio is kept, else its raw recording when none could be
  // prepared.
  keptAudio?: string | null;
}

export type TypeTextReason = 'no_window' | 'own_window' | 'input_refused' | 'no_keyboard_focus';

export interface TypeTextResult {
  sent: boolean;
  confirmed: boolean;
  reason: TypeTextReason | null;
  onClipboard: boolean;
}

export interface HotkeyArgs {
  dictate: string;
  meeting: string;
  holdMode: boolean;
}

// Each true when that shortcut is registered (the meeting one also when empty).
export interface HotkeyRegistration {
  dictate: boolean;
  meeting: boolean;
}

export type HotkeyKind = 'press' | 'release' | 'toggle';

// ---- system ----------------------------------------------------------------

export interface PathsResponse {
  exportDir: string;
  mirrorDir: string | null;
  modelsDir: string;
}

export interface SetPathsArgs {
  exportDir: string | null;
  mirrorDir: string | null;
  modelsDir: string | null;
}

// ---- engine ----------------------------------------------------------------

export type DeviceKind = 'gpu' | 'igpu' | 'cpu';

export interface ComputeDevice {
  index: number;
  description: string;
  kind: DeviceKind;
}

export interface EngineDevice {
  kind: DeviceKind | 'unknown';
  name?: string;
  fallback: boolean;
}

// The engine ended and the back end gave up starting it again; the error is
// for the log.
export interface EngineFailed {
  error: string;
}

export interface FasterBuild {
  id: string;
  of: string;
  bytes: number;
  device: DeviceKind;
  downloaded: boolean;
  inUse: boolean;
  available: boolean;
}

export interface ModelProgress {
  phase: 'download' | 'load';
  pct: number | null;
  downloadedBytes?: number;
  totalBytes?: number;
}

export interface DictationWaiting {
  waiting: boolean;
  reason: 'meeting' | 'setup' | 'other' | null;
}

export interface TranscribeOptions {
  wavPath: string;
  // the dictation's capture: the back end keeps the text in its record
  captureId?: number;
  temperature?: number;
  strongSpeech?: boolean;
  language?: string;
  prompt?: string;
}

export interface LiveMeetingOptions {
  temperature?: number;
  modelId?: string;
  liveModelId?: string;
  language?: string;
  prompt?: string;
}

export interface LiveStopResult {
  session: number | null;
  pendingSecs: number;
  etaSecs: number | null;
}

export interface LiveLag {
  session: number;
  behind: boolean;
  behindSecs: number | null;
  waiting: boolean;
  lostSecs: number | null;
  stalled: boolean;
  notStarted?: boolean;       // with stalled: the session never started, no live text comes
}

// A recording whose outcome the back end made whole (every line in its row,
// its audio kept and linked, its cut-short mark written), or that it let go
// (released, or its row deleted by the user). Sent once per recording.
export interface RecordingSettled {
  captureId: number;
  kind: 'meeting' | 'dictation';
  // its library row; null when nothing was stored
  row: string | null;
  audioPath: string | null;
  // the seconds its transcript did not reach; 0 when it is complete
  untranscribedSec: number;
  deleted: boolean;
  // the back end removed the meeting: its audio held no speech and no line
  // was made of it (then row is null and deleted false)
  silent: boolean;
}

export interface LiveFinish {
  session: number;
  pendingSecs: number | null;
  etaSecs: number | null;
  done: boolean;
  failed: boolean;
}

export interface MeetingSource {
  speaker: number;
  wavPath: string;
  strongSpeech: boolean;
  // a meeting's kept recording: polished channel by channel where it keeps
  // them apart, else its lines come with no speaker
  kept?: boolean;
}

export interface MeetingTranscribeOptions {
  sources: MeetingSource[];
  temperature?: number;
  modelId?: string;
  language?: string;
  prompt?: string;
  parallel?: boolean;
}

// ---- file transcription ----------------------------------------------------

export interface FileTranscribeOptions {
  path: string;
  keepAudio?: boolean;
  modelId?: string | null;
  temperature?: number | null;
  prompt?: string | null;
  language?: string | null;
}

export interface FileTranscribeProgress {
  jobId: string;
  stage: 'preparing' | 'transcribing';
  processedCs: number;
  totalCs: number;
  title: string;
}

export interface FileTranscribeFinished {
  jobId: string;
  meetingId: string;
}

export interface FileTranscribeFailed {
  jobId: string;
  message: string;
  cancelled: boolean;
}

// ---- meeting link, quitting, updates ---------------------------------------

export interface PairingCode {
  code: string;
  expiresInSecs: number;
}

export interface QuitRequest {
  pendingSecs: number | null;
  etaSecs: number | null;
  sessions: number[];
  action: 'quit' | 'update';
  // A meeting is still recording (it would be cut off).
  recording?: boolean;
  pending: PendingWork[];
}

export interface PendingWork {
  kind: 'meeting-lines' | 'meeting-save' | 'dictation-save' | 'library-edit';
  // What would be lost, in the user's words, e.g. "12 lines of “Weekly sync”" (shown in the quit dialog).
  label: string;
}

// An edit the user made in the library.
export type LibraryEdit =
  | { kind: 'title'; meetingId: string; title: string }
  | { kind: 'speaker'; meetingId: string; speaker: number; name: string }
  | { kind: 'item-done'; meetingId: string; itemId: number; done: boolean; text: string }
  | { kind: 'item-text'; meetingId: string; itemId: number; text: string }
  | { kind: 'item-add'; meetingId: string; text: string };

// An edit not stored yet as the back end keeps it for the next start, by
// its own key.
export interface KeptEdit {
  key: string;
  edit: LibraryEdit;
}

// "stopping": its stop runs (its audio is put away); "finishing": stopped,
// its live session still transcribes what it owes.
export type RecordingPhase = 'recording' | 'stopping' | 'finishing';

export interface RunningRecording {
  captureId: number;          // the number capture_start answered
  profile: CaptureProfile;    // as given to capture_start (dictation or meeting)
  paused: boolean;
  elapsedMs: number;          // wall time since the capture started, pauses included
  pausedMs: number;           // of which paused (elapsedMs - pausedMs = recorded time)
  live: RunningLiveSession | null; // the meeting's live session, when one runs (also while it finishes)
  phase?: RecordingPhase;     // "recording" when left out
  autoStart?: boolean;        // the meeting was started for a call
  meetingId?: string | null;  // its library row, once a save carrying this capture id committed
}

export interface RunningLiveSession {
  session: number;            // the number engine_start_live_meeting answered
  segments: TranscriptSegment[]; // every line the session has sent so far (as engine:segment sent them), in order
  pendingSecs?: number;       // a session that finishes after its stop: the audio it still owes
  etaSecs?: number | null;    // and the seconds that takes, when known
}

export interface UpdateAvailable {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  phase: 'download' | 'install';
  pct: number;
  downloadedBytes?: number;
  totalBytes?: number;
}

// ---- between the windows ---------------------------------------------------

// "starting": the recording waits for an earlier capture to stop.
export type HudStatus = 'idle' | 'starting' | 'recording' | 'transcribing';

// What the HUD shows; sent by the main window.
export interface HudState {
  status: HudStatus;
  noSpeech: boolean;
  insertionNotice: string | null;
  waitNotice: string | null;
  mode: 'hold' | 'toggle';
}

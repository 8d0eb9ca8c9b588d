import type {
  CaptureFinished,
  CaptureStartArgs,
  ComputeDevice,
  DictationRow,
  DictationWaiting,
  EngineDevice,
  EngineFailed,
  FasterBuild,
  FileTranscribeFailed,
  FileTranscribeFinished,
  FileTranscribeOptions,
  FileTranscribeProgress,
  HotkeyArgs,
  HotkeyKind,
  HotkeyRegistration,
  HudState,
  InputDevice,
  LegacyImportResult,
  LegacyPayload,
  LiveFinish,
  RecordingSettled,
  LiveLag,
  LiveMeetingOptions,
  LiveStopResult,
  MeetingInput,
  MeetingRecord,
  MeetingRow,
  MeetingTranscribeOptions,
  ModelProgress,
  PairingCode,
  PathsResponse,
  PendingWork,
  KeptEdit,
  QuitRequest,
  RunningRecording,
  SegmentInput,
  SegmentsReply,
  SetPathsArgs,
  TranscribeOptions,
  TranscriptSegment,
  TypeTextResult,
  UpdateAvailable,
  UpdateProgress,
} from './types';

// Nothing to send.
type NoArgs = Record<string, never>;

// Every back-end command: its argument object and its reply.
export interface Commands {
  // windows and the application
  main_show: { args: NoArgs; reply: null };
  hud_show: { args: NoArgs; reply: null };
  hud_hide: { args: NoArgs; reply: null };
  meeting_popup_show: { args: NoArgs; reply: null };
  meeting_popup_hide: { args: NoArgs; reply: null };
  app_quit: { args: NoArgs; reply: null };
  app_set_pending_work: { args: { items: PendingWork[] }; reply: null };
  autostart_set: { args: { enabled: boolean }; reply: null };
  // The notices waiting for the user (see 'app:notice'), oldest first; each
  // is given once, to the main page. `keptAudio`: about audio kept in
  // Recordings.
  app_take_notices: { args: NoArgs; reply: { text: string; kind: 'plain' | 'keptAudio' }[] };

  // system
  system_get_paths: { args: NoArgs; reply: PathsResponse };
  system_set_paths: { args: SetPathsArgs; reply: PathsResponse };
  system_open_path: { args: { path: string }; reply: null };
  // Opens the Recordings folder kept audio was written to last; fails
  // "not_found" when none was kept.
  system_open_recordings: { args: NoArgs; reply: null };
  // Null when the folder can hold files; fails "folder_unusable" with why.
  system_check_folder: { args: { path: string }; reply: null };
  system_display_language: { args: NoArgs; reply: string | null };
  system_set_hotkeys: { args: HotkeyArgs; reply: HotkeyRegistration };
  system_suspend_hotkeys: { args: NoArgs; reply: null };
  ui_log: { args: { msg: string }; reply: null };

  // capture and typing
  capture_start: { args: CaptureStartArgs; reply: number };
  capture_stop: { args: { captureId?: number }; reply: null };
  capture_current: { args: NoArgs; reply: RunningRecording | null };
  // The page is done with a dictation that gets no library row (cancelled,
  // silent, empty): its audio goes at once. An unknown id answers null too.
  capture_release: { args: { captureId: number }; reply: null };
  capture_pause: { args: NoArgs; reply: null };
  capture_resume: { args: NoArgs; reply: null };
  capture_list_inputs: { args: NoArgs; reply: InputDevice[] };
  type_text: { args: { text: string }; reply: TypeTextResult };

  // engine and models
  engine_list_devices: { args: NoArgs; reply: ComputeDevice[] };
  engine_prepare_model: { args: { modelId: string; device: string; expectedBytes?: number; tryAgain?: boolean }; reply: null };
  engine_faster_build: { args: NoArgs; reply: FasterBuild | null };
  engine_download_model: { args: { modelId: string }; reply: null };
  engine_delete_model: { args: { modelId: string }; reply: null };
  engine_list_downloaded_models: { args: NoArgs; reply: string[] };
  engine_transcribe: { args: { opts: TranscribeOptions }; reply: SegmentsReply };

  // live meetings and the polish pass
  engine_start_live_meeting: { args: { opts: LiveMeetingOptions }; reply: number };
  engine_stop_live_meeting: { args: { session?: number }; reply: LiveStopResult };
  engine_transcribe_meeting: { args: { opts: MeetingTranscribeOptions }; reply: SegmentsReply };
  engine_cancel_meeting_polish: { args: NoArgs; reply: boolean };

  // file transcription
  file_transcribe_start: { args: { opts: FileTranscribeOptions }; reply: string };
  file_transcribe_cancel: { args: NoArgs; reply: boolean };

  // library
  library_list_meetings: { args: NoArgs; reply: MeetingRow[] };
  library_get_meeting: { args: { id: string }; reply: MeetingRecord | null };
  // With a capture id whose meeting is saved already, answers that row's id.
  library_save_meeting: { args: { meeting: MeetingInput; captureId?: number }; reply: string };
  library_delete_meeting: { args: { id: string }; reply: null };
  library_update_meeting_title: { args: { id: string; title: string }; reply: null };
  library_set_meeting_audio_path: { args: { id: string; path: string | null }; reply: null };
  // the meeting's last `seconds` were never transcribed; never lowers what is stored
  library_mark_meeting_untranscribed: { args: { id: string; seconds: number }; reply: null };
  // the user or the policy asked for the meeting's polish, or no longer
  library_set_meeting_polish_asked: { args: { id: string; asked: boolean }; reply: null };
  library_set_speaker_name: { args: { id: string; speaker: number; name: string }; reply: null };
  library_add_action_item: { args: { id: string; text: string }; reply: number };
  library_toggle_action_item: { args: { id: number; done: boolean }; reply: null };
  library_update_action_item: { args: { id: number; text: string }; reply: null };
  library_append_meeting_segments: { args: { id: string; segments: SegmentInput[] }; reply: number };
  library_replace_meeting_segments: { args: { id: string; segments: SegmentInput[] }; reply: number };
  library_export_meeting: { args: { id: string }; reply: string };
  library_list_dictations: { args: NoArgs; reply: DictationRow[] };
  library_save_dictation: { args: { text: string; captureId?: number }; reply: string };
  library_import_legacy: { args: { payload: LegacyPayload }; reply: LegacyImportResult };
  // the edits not stored yet, kept durably in place of those kept before
  library_keep_edits: { args: { edits: KeptEdit[] }; reply: null };
  library_kept_edits: { args: NoArgs; reply: KeptEdit[] };

  // meeting link, updates, feedback
  meet_pairing_code: { args: NoArgs; reply: PairingCode };
  updater_check: { args: NoArgs; reply: UpdateAvailable | null };
  updater_install: { args: { force: boolean }; reply: null };
  feedback_send_contact: { args: { email: string; message: string }; reply: null };
  feedback_send_bug_report: { args: { description: string }; reply: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];

// Events the back end sends to every window, with their payloads.
export interface BackEndEvents {
  'capture:finished': CaptureFinished;
  'engine:segment': TranscriptSegment;
  'engine:dictation-waiting': DictationWaiting;
  'engine:model-progress': ModelProgress;
  'engine:device': EngineDevice;
  'engine:failed': EngineFailed;
  'engine:live-lag': LiveLag;
  'engine:live-finish': LiveFinish;
  'recording:settled': RecordingSettled;
  'file-transcribe:progress': FileTranscribeProgress;
  'file-transcribe:finished': FileTranscribeFinished;
  'file-transcribe:failed': FileTranscribeFailed;
  'hotkey:dictate': { kind: HotkeyKind };
  'hotkey:meeting': Record<string, never>;
  'hud:level': { level: number };
  'meet:title': { title: string };
  'meet:self-name': { name: string };
  'meet:paired': Record<string, never>;
  'meet:auto-start': Record<string, never> | null;
  'meet:auto-stop': Record<string, never> | null;
  'app:quit-requested': QuitRequest;
  'app:hidden-to-tray': null;
  // The back end has a notice for the user (what a start found and settled,
  // audio it kept when a page was lost):
  // the main page takes it with app_take_notices and shows it.
  'app:notice': null;
  'updater:available': UpdateAvailable;
  'updater:progress': UpdateProgress;
  'single-instance': string[];
  'shell:drag-drop': { paths: string[] };
}

// Events the windows send each other (to every window, this one included).
export interface WindowEvents {
  'hud:state': HudState;
  'hud:stop': null;
  'hud:cancel': null;
  'meeting-popup:open': null;
  'meeting-popup:stop': null;
  'meeting-popup:expired': null;
}

export type AppEvents = BackEndEvents & WindowEvents;
export type EventName = keyof AppEvents;
export type WindowEventName = keyof WindowEvents;

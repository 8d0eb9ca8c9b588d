import { create } from 'zustand';
import { emit, invoke, listen, uiLog, type HudState, type HudStatus, type TypeTextResult } from '../bridge';
import { useAppStore } from '../stores/app';
import {
  cancelDictation,
  clearInsertionProblem,
  clearNoSpeechNotice,
  controllerStatus,
  recordingModeOf,
  recordingStarting,
  stopRecording,
  useControllerStore,
  type ControllerState,
} from '../stores/controller';
import { currentSettings, useSettingsStore } from '../stores/settings';

// What the frame shows around a recording.
interface FrameState {
  hudShown: boolean;
  // the Meeting Console covers the content area
  meetingView: boolean;
  // the meeting whose detail shows once it was saved
  meetingDetail: string | null;
  // the capture of the stopped meeting whose detail the user waits for; null
  // once they do something else
  detailAwaited: number | null;
}

export const useFrameStore = create<FrameState>(() => ({
  hudShown: false,
  meetingView: false,
  meetingDetail: null,
  detailAwaited: null,
}));

// The user moved on: a press or a key in the window, or another screen.
function stopAwaitingDetail(): void {
  if (useFrameStore.getState().detailAwaited !== null) useFrameStore.setState({ detailAwaited: null });
}

const NO_SPEECH_MS = 1_800;
const INSERTION_NOTICE_MS = 6_000;

const WAIT_TEXTS: Record<string, string> = {
  meeting: 'Finishing a bit of your meeting first…',
  setup: 'Getting ready, one moment…',
  other: 'Finishing another transcript first…',
};

export function waitText(reason: string): string {
  return WAIT_TEXTS[reason] ?? 'One moment…';
}

export interface InsertionNotice {
  hud: string;
  text: string;
  actionLabel: string;
}

// The notices of a paste that was not confirmed; they say the text is in the
// library only when its save stored it.
export function insertionNotice(result: TypeTextResult, saved: boolean): InsertionNotice {
  if (!saved) {
    return result.onClipboard
      ? {
          hud: "Couldn't paste. Press Ctrl + V where you want it",
          text: "We couldn't place your text in that window. Click where you want it and press Ctrl + V. Saving it in your library is tried again.",
          actionLabel: 'Show transcript',
        }
      : {
          hud: "Couldn't paste your text",
          text: "We couldn't place your text in that window, and saving it in your library failed. Saving is tried again.",
          actionLabel: 'Show transcript',
        };
  }
  return result.onClipboard
    ? {
        hud: "Couldn't paste. Press Ctrl + V where you want it",
        text: "We couldn't place your text in that window. Click where you want it and press Ctrl + V. The transcript is saved in your library too.",
        actionLabel: 'Show transcript',
      }
    : {
        hud: "Couldn't paste. It's saved in your library",
        text: "We couldn't place your text in that window. The transcript is saved in your library.",
        actionLabel: 'Show transcript',
      };
}

function hudStatusOf(controller: ControllerState): HudStatus {
  if (recordingStarting(controller)) return 'starting';
  const status = controllerStatus(controller);
  return status === 'recording' || status === 'transcribing' ? status : 'idle';
}

export function hudStateOf(controller: ControllerState, mode: 'hold' | 'toggle'): HudState {
  const status = controllerStatus(controller);
  return {
    status: hudStatusOf(controller),
    noSpeech: controller.noSpeechNotice,
    insertionNotice: controller.insertionProblem ? insertionNotice(controller.insertionProblem, controller.insertionSaved).hud : null,
    waitNotice: status === 'transcribing' && controller.dictationWait ? waitText(controller.dictationWait) : null,
    mode,
  };
}

function setHud(shown: boolean): void {
  if (useFrameStore.getState().hudShown === shown) return;
  useFrameStore.setState({ hudShown: shown });
  void invoke(shown ? 'hud_show' : 'hud_hide').catch(() => {});
}

// The stopped meeting's detail opens once it is saved while the user waits
// for it: not once another meeting started, they did something else, or a
// dialog shows (a save retried minutes later opens nothing over what they
// do; the meeting is in the Library).
function openDetailOnceSaved(captureId: number): void {
  void useAppStore
    .getState()
    .meetingIdForCapture(captureId)
    .then((id) => {
      if (useFrameStore.getState().detailAwaited !== captureId) return;
      useFrameStore.setState({ detailAwaited: null });
      if (id !== null && !useFrameStore.getState().meetingView && document.querySelector('dialog[open]') === null) {
        useFrameStore.setState({ meetingDetail: id });
      }
    });
}

// The main window's part of a recording: it shows and hides the HUD and
// the Meeting Console, keeps the HUD told, opens a stopped meeting's detail
// and times the notices. Returns its removal.
export function startRecordingGlue(): () => void {
  const app = () => useAppStore.getState();
  let lastHud = '';
  let noSpeechTimer: ReturnType<typeof setTimeout> | undefined;
  let insertionTimer: ReturnType<typeof setTimeout> | undefined;
  let previous = useControllerStore.getState();

  const tellHud = (force: boolean) => {
    if (!useFrameStore.getState().hudShown) return;
    const hud = hudStateOf(
      useControllerStore.getState(),
      currentSettings().capture.hotkeyStyle === 'hold' ? 'hold' : 'toggle',
    );
    const text = JSON.stringify(hud);
    if (!force && text === lastHud) return;
    lastHud = text;
    void emit('hud:state', hud).catch(() => {});
  };

  // Hides the HUD after telling it the recording ended, so the next one
  // starts its clock from 0:00.
  const hideHud = () => {
    tellHud(false);
    setHud(false);
  };

  const follow = (controller: ControllerState) => {
    const status = controllerStatus(controller);
    const recordingMode = recordingModeOf(controller);
    const frame = useFrameStore.getState();
    if (status === 'recording' || status === 'transcribing') {
      if (recordingMode === 'dictate') {
        useFrameStore.setState({ meetingView: false });
        const wasShown = frame.hudShown;
        setHud(true);
        tellHud(!wasShown);
      } else if (recordingMode === 'meeting') {
        setHud(false);
        if (!frame.meetingView) {
          useFrameStore.setState({ meetingView: true, meetingDetail: null, detailAwaited: null });
          if (!controller.recording?.auto) void invoke('main_show').catch(() => {});
        }
      }
    } else if (status === 'idle') {
      if (frame.hudShown && !controller.noSpeechNotice && !controller.insertionProblem) {
        hideHud();
        app().clearLiveTranscriptions();
      } else {
        tellHud(false);
      }
      if (frame.meetingView) {
        // the meeting just stopped: its stop handed it to its save
        const captureId = previous.recording?.mode === 'meeting' ? previous.recording.captureId : null;
        useFrameStore.setState({ meetingView: false, detailAwaited: captureId });
        if (captureId !== null) openDetailOnceSaved(captureId);
      }
    }

    if (controller.noSpeechNotice && !previous.noSpeechNotice) {
      clearTimeout(noSpeechTimer);
      noSpeechTimer = setTimeout(clearNoSpeechNotice, NO_SPEECH_MS);
    }
    if (controller.insertionProblem && controller.insertionProblem !== previous.insertionProblem) {
      const notice = insertionNotice(controller.insertionProblem, controller.insertionSaved);
      void uiLog(`insertion notice: reason=${controller.insertionProblem.reason ?? '-'}`);
      app().showToast(notice.text, {
        durationMs: INSERTION_NOTICE_MS,
        action: { label: notice.actionLabel, onClick: () => app().setScreen('library') },
      });
      clearTimeout(insertionTimer);
      insertionTimer = setTimeout(clearInsertionProblem, INSERTION_NOTICE_MS);
    }
    previous = controller;
  };

  const offController = useControllerStore.subscribe(follow);
  const offScreen = useAppStore.subscribe((state, before) => {
    if (state.screen !== before.screen) stopAwaitingDetail();
  });
  window.addEventListener('pointerdown', stopAwaitingDetail, true);
  window.addEventListener('keydown', stopAwaitingDetail, true);
  const offStyle = useSettingsStore.subscribe((settings, before) => {
    if (settings.config.capture.hotkeyStyle !== before.config.capture.hotkeyStyle) tellHud(false);
  });
  const offStop = listen('hud:stop', () => {
    const controller = useControllerStore.getState();
    const busy = controller.recording !== null;
    if (recordingModeOf(controller) === 'meeting') {
      void uiLog('hud:stop ignored: meeting recording');
    } else if (busy) {
      void stopRecording();
    } else {
      hideHud();
      app().clearLiveTranscriptions();
    }
  });
  const offCancel = listen('hud:cancel', () => {
    void cancelDictation();
    clearNoSpeechNotice();
    hideHud();
  });
  follow(useControllerStore.getState());

  return () => {
    offController();
    offScreen();
    window.removeEventListener('pointerdown', stopAwaitingDetail, true);
    window.removeEventListener('keydown', stopAwaitingDetail, true);
    offStyle();
    offStop();
    offCancel();
    clearTimeout(noSpeechTimer);
    clearTimeout(insertionTimer);
  };
}

// Closing the saved meeting's detail; the live lines go once idle.
export function closeMeetingDetail(): void {
  useFrameStore.setState({ meetingDetail: null });
  if (controllerStatus(useControllerStore.getState()) === 'idle') useAppStore.getState().clearLiveTranscriptions();
}

import { invoke, listen, uiLog, type UnlistenFn } from '../bridge';
import { prefillProfileName } from '../rules/settings';
import { startRecording, stopRecording } from './controllerMachine';
import { app, controller, controllerStatus, meetingCapturing, setController } from './controllerStore';
import { afterTakeOver, routeCaptureFinished, routeLiveSegment, routeRecordingSettled } from './controllerTakeOver';
import { currentSettings, saveConfig, useSettingsStore } from './settings';
import { setMeetSelfName } from './speakerContext';

// The event wiring: what the back end and the other windows tell the main
// window, handed to the controller's steps.

export function hidePopupWhenMeetingEnds(): void {
  if (controller().popupShown && !meetingCapturing(controller())) {
    setController({ popupShown: false });
    void uiLog('meeting popup: hidden, the meeting stopped');
    void invoke('meeting_popup_hide').catch(() => {});
  }
}

// A meeting a call started records: the call's end and the pop-up's Stop
// may stop it.
function callMeetingRecording(): boolean {
  return meetingCapturing(controller()) && controller().recording?.callStart === true;
}

const statusNow = () => controllerStatus(controller());

const DICTATE_DURING_MEETING = "You can't dictate while a meeting records. Stop the meeting first.";

function onDictateHotkey(kind: 'press' | 'release' | 'toggle'): void {
  void uiLog(`hotkey:dictate kind=${kind} status=${statusNow()}`);
  if (meetingCapturing(controller())) {
    void uiLog('hotkey:dictate ignored: meeting recording');
    // said once per press, not again at its release
    if (kind !== 'release') app().showToast(DICTATE_DURING_MEETING, { durationMs: 4_000, throttleMs: 4_000 });
    return;
  }
  // a press stops a dictation this page took over (its press is gone)
  const recording = statusNow() === 'recording';
  const takenOver = controller().recording?.takenOver === true && recording;
  if (kind === 'press' && !takenOver) void startRecording('dictate');
  else if (kind === 'release' || recording) void stopRecording();
  else void startRecording('dictate');
}

function onMeetSelfName(name: string): void {
  setMeetSelfName(name);
  if (!useSettingsStore.getState().loaded) return;
  const filled = prefillProfileName(currentSettings(), name);
  if (!filled) return;
  void saveConfig(filled).then((outcome) => {
    void app().loadLibrary();
    void uiLog(
      outcome.saved
        ? 'meet: your name filled in from Google Meet'
        : `meet: your name from Google Meet couldn't be saved: ${outcome.error}`,
    );
  });
}

export function listenAll(): UnlistenFn[] {
  return [
    listen('capture:finished', routeCaptureFinished),
    listen('engine:segment', routeLiveSegment),
    listen('engine:dictation-waiting', (payload) => {
      void uiLog(`dictation: ${payload.waiting ? `waiting for the engine (${payload.reason})` : 'got the engine'}`);
      setController({ dictationWait: payload.waiting ? (payload.reason ?? 'other') : null });
    }),
    listen('meet:title', (payload) => {
      const title = (payload.title ?? '').trim();
      if (title) app().setLiveMeetTitle(title);
    }),
    listen('meet:self-name', (payload) => onMeetSelfName(payload.name)),
    listen('app:quit-requested', (payload) => {
      void uiLog(`quit requested with ${Math.round(payload.pendingSecs ?? 0)}s of a meeting still finishing`);
      app().setQuitRequest(payload);
    }),
    listen('engine:live-finish', (payload) => {
      if (payload.done) {
        void uiLog(
          `meeting: session ${payload.session} finished${payload.failed ? ` FAILED with ${(payload.pendingSecs ?? 0).toFixed(1)}s not transcribed` : ''}`,
        );
      }
      app().applyLiveFinish(payload);
      app().settleQuitRequest(payload);
    }),
    listen('recording:settled', routeRecordingSettled),
    listen('file-transcribe:progress', (payload) => app().applyFileTranscribeProgress(payload)),
    listen('file-transcribe:finished', (payload) => {
      void uiLog(`file transcription finished: meeting ${payload.meetingId}`);
      app().finishFileTranscribe(payload);
    }),
    listen('file-transcribe:failed', (payload) => {
      void uiLog(`file transcription ended: cancelled=${payload.cancelled}`);
      app().failFileTranscribe(payload);
    }),
    listen('hotkey:dictate', (payload) => afterTakeOver(() => onDictateHotkey(payload.kind))),
    listen('hotkey:meeting', () =>
      afterTakeOver(() => {
        void uiLog(`hotkey:meeting status=${statusNow()}`);
        if (statusNow() === 'recording') void stopRecording();
        else void startRecording('meeting');
      }),
    ),
    listen('meet:auto-start', () =>
      afterTakeOver(() => {
        void uiLog(`meet:auto-start status=${statusNow()}`);
        void startRecording('meeting', { auto: true });
      }),
    ),
    // a call's end waits, like the shortcuts, until a reloaded page knows
    // whether the call's meeting records
    listen('meet:auto-stop', () =>
      afterTakeOver(() => {
        void uiLog(`meet:auto-stop status=${statusNow()}`);
        if (callMeetingRecording()) void stopRecording();
        else void uiLog('meet: auto-stop ignored: no meeting started for the call is recording');
      }),
    ),
    listen('meeting-popup:stop', () => {
      setController({ popupShown: false });
      void invoke('meeting_popup_hide').catch(() => {});
      afterTakeOver(() => {
        void uiLog(`meeting popup: Stop status=${statusNow()}`);
        if (callMeetingRecording()) void stopRecording();
        else void uiLog('meeting popup: Stop ignored: no meeting started for the call is recording');
      });
    }),
    listen('meeting-popup:expired', () => {
      setController({ popupShown: false });
      void invoke('meeting_popup_hide').catch(() => {});
    }),
  ];
}

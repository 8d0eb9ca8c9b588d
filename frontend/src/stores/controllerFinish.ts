import { errorCode, errorText, invoke, uiLog, type CaptureFinished } from '../bridge';
import { finishDictation, finishSilentDictation } from './controllerDictation';
import { finishMeeting, finishSilentMeeting } from './controllerMeeting';
import { app, controller, endRecording, forgetCapture, isCurrent } from './controllerStore';
import { currentSettings } from './settings';

// A capture put its audio away: its recording's finish, a dictation's or a
// meeting's.
export async function onCaptureFinished(payload: CaptureFinished): Promise<void> {
  const known = controller().captureModes[payload.captureId];
  forgetCapture(payload.captureId);
  const mode = known?.mode;
  void uiLog(`capture:finished handler: capture=${payload.captureId} mode=${mode ?? 'none'} hasSpeech=${payload.hasSpeech}`);
  if (!known) {
    void uiLog('capture:finished ignored: no recording mode is known for this capture');
    return;
  }
  const { recordingId } = known;
  if (mode === 'dictate' && !isCurrent(recordingId)) {
    void uiLog('capture:finished ignored: that dictation is no longer the current one');
    return;
  }
  const config = currentSettings();
  try {
    if (!payload.hasSpeech) {
      if (mode === 'meeting') finishSilentMeeting(payload);
      else finishSilentDictation(payload.captureId);
      return;
    }
    if (mode === 'meeting') await finishMeeting(payload, config);
    else await finishDictation(payload, config, recordingId);
  } catch (error) {
    void uiLog(`transcription FAILED: ${errorText(error)}`);
    if (errorCode(error) === 'engine_busy') {
      void invoke('main_show').catch(() => {});
      app().showToast(errorText(error), { durationMs: 6_000 });
    }
  } finally {
    // Only the dictation that is still current ends here; a newer recording
    // may run by now.
    if (mode === 'dictate' && isCurrent(recordingId)) endRecording();
  }
}

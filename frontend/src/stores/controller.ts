import { invoke } from '../bridge';
import { hidePopupWhenMeetingEnds, listenAll } from './controllerEvents';
import { controller, setController, useControllerStore } from './controllerStore';
import { takeOverRunning } from './controllerTakeOver';
import { useModelStore } from './models';
import { startKeptEditsReport } from './keptEdits';
import { startPendingWorkReport } from './pendingWork';

// The recording controller of the main window, by job: the store and what
// it shows (controllerStore), the state machine (controllerMachine), a
// dictation's and a meeting's finish (controllerDictation, controllerMeeting,
// controllerFinish), the take-over on load (controllerTakeOver) and the
// event wiring (controllerEvents).
export {
  controllerStatus,
  recordingModeOf,
  recordingPaused,
  recordingSeconds,
  recordingStarting,
  resetControllerForTests,
  startingRecording,
  useControllerStore,
  type ControllerState,
  type ControllerStatus,
  type Recording,
} from './controllerStore';
export {
  cancelDictation,
  clearInsertionProblem,
  clearNoSpeechNotice,
  pauseRecording,
  resumeRecording,
  startRecording,
  stopRecording,
} from './controllerMachine';

// Starts the controller of the main window: every listener it answers, the
// display language, and the move from "disconnected" to "idle" once the
// model is ready. The settings, shortcuts and model start elsewhere
// (startMainWindow). Returns the removal of everything it registered.
export function startController(): () => void {
  const offs = listenAll();
  offs.push(startPendingWorkReport());
  offs.push(startKeptEditsReport());
  offs.push(useControllerStore.subscribe(hidePopupWhenMeetingEnds));
  const followModel = () => {
    if (useModelStore.getState().modelStatus === 'ready' && !controller().connected) setController({ connected: true });
  };
  offs.push(useModelStore.subscribe(followModel));
  followModel();
  void takeOverRunning();
  invoke('system_display_language').then(
    (language) => setController({ osLanguage: language ?? '' }),
    () => setController({ osLanguage: '' }),
  );
  return () => offs.forEach((off) => off());
}

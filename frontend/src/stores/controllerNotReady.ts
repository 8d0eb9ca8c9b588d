import { invoke, uiLog } from '../bridge';
import { modelNotReady } from '../rules/modelProblem';
import { app, type RecordingMode } from './controllerStore';
import { useModelStore } from './models';

const SAID_FOR_MS = 10_000;

// A start the user asked for while the model does not serve: nothing records,
// and the main window comes up to say why, with "Try again" where a failure
// stopped the model. A held shortcut's release says nothing more.
export function answerModelNotReady(mode: RecordingMode): void {
  const answer = modelNotReady(useModelStore.getState());
  void uiLog(`startRecording(${mode}): told the user why nothing records`);
  void invoke('main_show').catch(() => {});
  app().showToast(answer.text, {
    durationMs: SAID_FOR_MS,
    throttleMs: SAID_FOR_MS,
    ...(answer.tryAgain
      ? { action: { label: 'Try again', onClick: () => void useModelStore.getState().tryModelAgain(`${mode} shortcut refused`) } }
      : {}),
  });
}

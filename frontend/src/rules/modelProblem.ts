import type { ModelFailure, ModelStatus } from '../stores/modelTypes';

// What the banner says of each failure. The back end's own words go to the
// log; only a load failure's reason is shown, it names what the engine
// refused.
export function problemText(failure: ModelFailure | null, error: string): string {
  switch (failure) {
    case 'damaged':
      return 'The speech model file on this computer is damaged. Choose Try again to download a fresh copy.';
    case 'download':
      return "The speech model couldn't be downloaded. Check your internet connection, then choose Try again.";
    case 'engine':
      return "The speech engine stopped and couldn't be started again. Choose Try again to start it.";
    default:
      return `The speech model couldn't be loaded: ${error}`;
  }
}

export interface ModelNotReady {
  text: string;
  // the failure's "Try again" is offered beside the words
  tryAgain: boolean;
}

// Why a recording asked for can't start while the model does not serve, and
// how to get there: a failure as its banner says it, with "Try again"; a
// model on its way, to press again later; no model, where to choose one.
export function modelNotReady(state: {
  modelStatus: ModelStatus;
  modelFailure: ModelFailure | null;
  modelError: string | null;
  modelConsentRequired: boolean;
}): ModelNotReady {
  if (state.modelStatus === 'none' && state.modelError !== null) {
    return { text: `Nothing was recorded. ${problemText(state.modelFailure, state.modelError)}`, tryAgain: true };
  }
  const why =
    state.modelStatus === 'downloading'
      ? 'the speech model is still downloading. Press again once it is ready.'
      : state.modelStatus === 'loading'
        ? 'the speech model is still loading. Press again in a moment.'
        : state.modelConsentRequired
          ? 'no speech model is downloaded yet. Download one in the ORVEL window, then press again.'
          : 'the speech model is not ready yet. Press again in a moment.';
  return { text: `Nothing was recorded: ${why}`, tryAgain: false };
}

import type { ModelState } from '../../../stores/models';

// One download or preparation at a time; the serving model stays usable
// meanwhile.
export const modelBusy = (state: ModelState): boolean =>
  state.preparing || state.downloadingModelId !== null || state.modelStatus === 'loading';

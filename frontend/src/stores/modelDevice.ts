import { invoke, uiLog } from '../bridge';
import { machineDeviceKind, modelChangeLines, type DeviceKindOrUnknown } from '../rules/models';
import type { ModelState, ModelStore } from './modelTypes';

// The device the model runs on: the devices the engine lists, the device the
// loaded model is on, and the kind of machine both tell.

// The kind of device this computer runs the model on, for every word and
// choice that depends on it: the loaded model's once there is one, before
// that the best device the engine listed.
export function deviceKindIn(state: Pick<ModelState, 'engineDevice' | 'computeDevices' | 'devicesListed'>): DeviceKindOrUnknown {
  return machineDeviceKind(state.engineDevice, state.devicesListed ? state.computeDevices : null);
}

// Writes the model-change lines of a settings change to the back end's log.
export function logModelChange(
  previous: Parameters<typeof modelChangeLines>[0],
  next: Parameters<typeof modelChangeLines>[1],
  via: string,
): void {
  for (const line of modelChangeLines(previous, next, via)) void uiLog(line);
}

export function deviceActions({ set, get }: ModelStore): Pick<ModelState, 'listDevices' | 'applyEngineDevice'> {
  return {
    async listDevices() {
      try {
        set({ computeDevices: await invoke('engine_list_devices'), devicesListed: true });
      } catch (error) {
        console.error('listing the compute devices failed', error);
        set({ computeDevices: [], devicesListed: false });
      }
    },

    applyEngineDevice(device) {
      set({ engineDevice: device });
      if (device.fallback) {
        get().tellUser('The graphics card could not load the model. ORVEL is using the CPU; transcription will be slower.', {
          durationMs: 9000,
        });
        void uiLog('engine device: GPU load failed, running on CPU');
      }
    },
  };
}

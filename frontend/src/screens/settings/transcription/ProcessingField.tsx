import { useShallow } from 'zustand/react/shallow';
import { Select } from '../../../kit';
import { classNames } from '../../../kit/classNames';
import { deviceOption, isStaleDevice, runningOnText } from '../../../rules/models';
import { deviceKindIn, useModelStore } from '../../../stores/models';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';

// The device the model runs on, and the one it runs on now.
export function ProcessingField({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const models = useModelStore(
    useShallow((state) => ({
      engineDevice: state.engineDevice,
      deviceKind: deviceKindIn(state),
      computeDevices: state.computeDevices,
    })),
  );
  const configured = form.engine.computeDevice;
  const deviceOptions = [{ value: 'auto', label: 'Auto' }, ...models.computeDevices.map(deviceOption), { value: 'cpu', label: 'CPU (slowest)' }];
  if (isStaleDevice(configured, models.computeDevices)) {
    deviceOptions.push({ value: configured, label: `${configured} (not found)` });
  }
  const runningOn = runningOnText(models.engineDevice);

  return (
    <>
      <SettingRow label="Processing" hint="Auto picks your fastest graphics device and falls back to the CPU if it can't. It's the recommended choice.">
        <Select
          aria-label="Processing"
          value={configured}
          options={deviceOptions}
          onChange={(value) =>
            void save((next) => {
              next.engine.computeDevice = value;
            })
          }
        />
      </SettingRow>
      {runningOn && <p className={classNames(styles.hint, models.deviceKind === 'cpu' && styles.danger)}>{runningOn}</p>}
    </>
  );
}

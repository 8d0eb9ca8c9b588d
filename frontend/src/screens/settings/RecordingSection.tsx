import { useEffect, useState } from 'react';
import { autostartIsEnabled, errorText, invoke, uiLog, type InputDevice } from '../../bridge';
import { SectionLabel, SegmentedControl, Select, Switch } from '../../kit';
import { useAppStore } from '../../stores/app';
import { SettingRow } from './SettingRow';
import { ShortcutField } from './ShortcutField';
import type { SettingsForm } from './useSettingsForm';
import styles from './Settings.module.css';

// Whether the desktop session starts the application, as the shell reports it.
async function autostartEnabled(): Promise<boolean | null> {
  try {
    const answer = await autostartIsEnabled();
    return typeof answer === 'boolean' ? answer : null;
  } catch (error) {
    void uiLog(`autostart: isEnabled FAILED: ${errorText(error)}`);
    return null;
  }
}

export function RecordingSection({ form, save }: SettingsForm) {
  const failures = useAppStore((state) => state.hotkeyFailures);
  const [inputs, setInputs] = useState<InputDevice[]>([]);
  const [startShown, setStartShown] = useState<boolean | null>(null);
  const capture = form.capture;

  useEffect(() => {
    let live = true;
    invoke('capture_list_inputs').then(
      (list) => live && setInputs(list),
      (error: unknown) => {
        console.error('capture_list_inputs failed', error);
        if (live) setInputs([]);
      },
    );
    void autostartEnabled().then((answer) => live && answer !== null && setStartShown(answer));
    return () => {
      live = false;
    };
  }, []);

  const setStart = async (value: boolean) => {
    const before = startShown ?? form.system.startWithWindows;
    setStartShown(value);
    let setFailed = false;
    try {
      await invoke('autostart_set', { enabled: value });
    } catch (error) {
      setFailed = true;
      void uiLog(`autostart: autostart_set(${value}) FAILED: ${errorText(error)}`);
    }
    const answer = await autostartEnabled();
    const ok = answer !== null ? answer === value : !setFailed;
    void uiLog(`autostart: turned ${value ? 'on' : 'off'} in Settings (ok=${ok}, system=${answer === null ? 'unknown' : answer})`);
    setStartShown(answer ?? (ok ? value : before));
    if (ok) {
      void save((next) => {
        next.system.startWithWindows = value;
      });
    } else {
      useAppStore.getState().showToast("Your desktop didn't accept that change. Try again.");
    }
  };

  const microphone = capture.inputDevice === null ? '' : String(Number.parseInt(capture.inputDevice, 10));
  return (
    <>
      <SectionLabel>Shortcuts</SectionLabel>
      <SettingRow label="Voice Typing shortcut" hint="Click the keys, then press your combination.">
        <ShortcutField
          kind="dictate"
          label="Voice Typing shortcut"
          value={capture.dictationHotkey}
          failed={failures.dictate}
          onCaptured={(combination) =>
            save((next) => {
              next.capture.dictationHotkey = combination;
            })
          }
        />
      </SettingRow>
      <SettingRow label="Meeting shortcut" hint="Starts and stops a meeting recording from anywhere.">
        <ShortcutField
          kind="meeting"
          label="Meeting shortcut"
          value={capture.meetingHotkey}
          failed={failures.meeting}
          onCaptured={(combination) =>
            save((next) => {
              next.capture.meetingHotkey = combination;
            })
          }
        />
      </SettingRow>
      <p className={styles.hint}>If a combination does nothing here, another app on your computer is already using it - pick a different one.</p>

      <SectionLabel>Startup</SectionLabel>
      <SettingRow label="Start ORVEL when you log in" hint="ORVEL opens in the tray, ready for Voice Typing.">
        <Switch label="Start ORVEL when you log in" checked={startShown ?? form.system.startWithWindows} onChange={(value) => void setStart(value)} />
      </SettingRow>

      <SectionLabel>Recording</SectionLabel>
      <SettingRow label="Recording style" hint="Hold: talk while you hold the shortcut. Toggle: press once to start, again to stop.">
        <SegmentedControl
          label="Recording style"
          value={capture.hotkeyStyle === 'toggle' ? 'press_to_toggle' : 'hold_to_record'}
          options={[
            { value: 'hold_to_record', label: 'Hold' },
            { value: 'press_to_toggle', label: 'Toggle' },
          ]}
          onChange={(value) =>
            void save((next) => {
              next.capture.hotkeyStyle = value === 'press_to_toggle' ? 'toggle' : 'hold';
            })
          }
        />
      </SettingRow>
      <SettingRow label="Microphone" hint="Which microphone ORVEL listens to.">
        <Select
          aria-label="Microphone"
          value={microphone}
          options={[
            { value: '', label: 'Default microphone' },
            ...inputs.map((input) => ({ value: input.id, label: `${input.name}${input.isDefault ? ' (default)' : ''}` })),
          ]}
          onChange={(value) =>
            void save((next) => {
              next.capture.inputDevice = value === '' ? null : value;
            })
          }
        />
      </SettingRow>
      <SettingRow label="Keep audio recordings" hint="Save each meeting's audio file next to its transcript.">
        <Switch
          label="Keep audio recordings"
          checked={form.storage.keepAudio}
          onChange={(value) =>
            void save((next) => {
              next.storage.keepAudio = value;
            })
          }
        />
      </SettingRow>
    </>
  );
}

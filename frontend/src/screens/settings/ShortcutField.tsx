import { useEffect, useRef, useState } from 'react';
import { errorText, invoke, uiLog } from '../../bridge';
import { shortcutText } from '../../kit';
import { classNames } from '../../kit/classNames';
import { useAppStore } from '../../stores/app';
import { setHotkeyCapture } from '../../stores/configActions';
import { currentSettings } from '../../stores/settings';
import { UNSUPPORTED_KEY_TEXT, capturePress, modifiersOf } from './shortcutCapture';
import styles from './Settings.module.css';

export type ShortcutKind = 'dictate' | 'meeting';

// Registers the stored shortcuts again after a capture that did not complete.
async function registerAgain(): Promise<void> {
  setHotkeyCapture(false);
  const { capture } = currentSettings();
  void uiLog(`hotkey-capture: re-registering dictate='${capture.dictationHotkey}' meeting='${capture.meetingHotkey}'`);
  try {
    const result = await invoke('system_set_hotkeys', {
      dictate: capture.dictationHotkey,
      meeting: capture.meetingHotkey,
      holdMode: capture.hotkeyStyle === 'hold',
    });
    void uiLog(`hotkey-capture: system_set_hotkeys resolved (dictate=${result.dictate} meeting=${result.meeting})`);
    useAppStore.getState().setHotkeyFailures({ dictate: !result.dictate, meeting: !result.meeting });
  } catch (error) {
    void uiLog(`hotkey-capture: system_set_hotkeys FAILED: ${errorText(error)}`);
  }
}

// A read-only field that records a key combination while it has the focus;
// the global shortcuts are suspended meanwhile.
export function ShortcutField({
  kind,
  value,
  label,
  failed,
  onCaptured,
}: {
  kind: ShortcutKind;
  value: string;
  label: string;
  failed: boolean;
  onCaptured: (combination: string) => Promise<void>;
}) {
  const [capturing, setCapturing] = useState(false);
  const [refused, setRefused] = useState<string | null>(null);
  const remembered = useRef(value);
  const completed = useRef(false);
  const capturingRef = useRef(false);

  useEffect(
    () => () => {
      if (capturingRef.current) void registerAgain();
    },
    [],
  );

  return (
    <div className={styles.shortcut}>
      <input
        readOnly
        aria-label={label}
        className={classNames(styles.input, styles.shortcutInput, capturing && styles.capturing)}
        value={capturing ? 'Press keys…' : shortcutText(value)}
        onFocus={() => {
          remembered.current = value;
          completed.current = false;
          capturingRef.current = true;
          setCapturing(true);
          setRefused(null);
          setHotkeyCapture(true);
          void uiLog(`hotkey-capture: ${kind} field focused, suspending global hotkeys`);
          invoke('system_suspend_hotkeys').then(
            () => void uiLog('hotkey-capture: system_suspend_hotkeys resolved'),
            (error: unknown) => void uiLog(`hotkey-capture: system_suspend_hotkeys FAILED: ${errorText(error)}`),
          );
        }}
        onKeyDown={(event) => {
          event.preventDefault();
          event.stopPropagation();
          if (!capturingRef.current) return;
          const press = event.nativeEvent;
          const key = press.key === ' ' ? 'space' : press.key.toLowerCase();
          void uiLog(`hotkey-capture: keydown key='${key}' mods='${modifiersOf(press).join('+')}' (${kind})`);
          const result = capturePress(press);
          if (result.kind === 'unsupported') {
            setRefused(UNSUPPORTED_KEY_TEXT);
            return;
          }
          if (result.kind !== 'combination') return;
          void uiLog(`hotkey-capture: captured '${result.combination}' (${kind})`);
          completed.current = true;
          capturingRef.current = false;
          setHotkeyCapture(false);
          setCapturing(false);
          setRefused(null);
          const field = event.currentTarget;
          void onCaptured(result.combination).then(() => {
            if (useAppStore.getState().hotkeyFailures[kind]) useAppStore.getState().showToast('That shortcut is used by another app');
          });
          field.blur();
        }}
        onBlur={() => {
          setCapturing(false);
          setRefused(null);
          if (completed.current || !capturingRef.current) return;
          capturingRef.current = false;
          void uiLog(`hotkey-capture: ${kind} capture aborted, reverted to '${remembered.current}'`);
          void registerAgain();
        }}
      />
      {refused && (
        <p className={styles.danger} role="alert">
          {refused}
        </p>
      )}
      {failed && !capturing && <p className={styles.danger}>This shortcut is used by another app on your computer - pick a different one</p>}
    </div>
  );
}

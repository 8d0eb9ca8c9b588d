import { useEffect } from 'react';
import { uiLog } from '../../bridge';
import { evaluateHotkeyNotice, parseSeen } from '../../rules/hotkeyNotice';
import { useAppStore } from '../../stores/app';
import { STORAGE_KEYS, readStorage, writeStorage } from '../../stores/browserStorage';
import { useSettingsStore } from '../../stores/settings';

// Tells the user once when another program holds one of their shortcuts.
// Nothing is evaluated while onboarding or a model consent is shown.
export function useHotkeyNotice(blocked: boolean) {
  const failures = useAppStore((state) => state.hotkeyFailures);
  const screen = useAppStore((state) => state.screen);
  const dictate = useSettingsStore((state) => state.config.capture.dictationHotkey);
  const meeting = useSettingsStore((state) => state.config.capture.meetingHotkey);

  useEffect(() => {
    if (blocked) return;
    const { seen, notice } = evaluateHotkeyNotice({
      failures,
      combinations: { dictate, meeting },
      seen: parseSeen(readStorage(STORAGE_KEYS.hotkeyNoticeSeen)),
    });
    writeStorage(STORAGE_KEYS.hotkeyNoticeSeen, JSON.stringify(seen));
    if (!notice) return;
    if (screen === 'settings') {
      void uiLog('hotkey notice: suppressed, Settings is open and warns inline');
      return;
    }
    void uiLog(`hotkey notice: ${notice.text}`);
    const { showToast, setScreen } = useAppStore.getState();
    showToast(notice.text, { action: { label: notice.actionLabel, onClick: () => setScreen('settings') } });
  }, [blocked, failures, screen, dictate, meeting]);
}

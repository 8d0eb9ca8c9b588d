import { useEffect, useState } from 'react';
import { uiLog } from '../bridge';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS, readStorage } from '../stores/browserStorage';
import { listenModelEvents, useModelStore } from '../stores/models';
import { useSettingsStore } from '../stores/settings';
import { startMainWindow } from '../stores/startUp';
import { useHotkeyNotice } from './main/useHotkeyNotice';
import { useModelRecommendation } from './main/useModelRecommendation';

// The main window's root: the only window that holds state. It starts the
// settings, shortcuts and model, imports the earlier library once, loads the
// library, recommends a model and reports shortcut conflicts.
export function MainApp() {
  const [freshInstall] = useState(() => readStorage(STORAGE_KEYS.needsSetup) !== 'false');
  const loaded = useSettingsStore((state) => state.loaded);
  const languageConfirmed = useSettingsStore((state) => state.config.engine.languageConfirmed);
  const consentRequired = useModelStore((state) => state.modelConsentRequired);
  const onboarding = freshInstall || consentRequired || (loaded && !languageConfirmed);

  useEffect(() => {
    void uiLog('App component mounted');
    const stopModelEvents = listenModelEvents();
    void startMainWindow();
    const { importLegacyIfNeeded, loadLibrary } = useAppStore.getState();
    void importLegacyIfNeeded().then(loadLibrary);
    return stopModelEvents;
  }, []);

  useModelRecommendation();
  useHotkeyNotice(onboarding);

  return <main className="main-window">ORVEL</main>;
}

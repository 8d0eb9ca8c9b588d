import { useEffect, useState } from 'react';
import { uiLog } from '../bridge';
import { MainWindow, readFreshInstall, useOnboardingShown } from '../frame/MainWindow';
import type { DownloadStep } from '../screens/onboarding/onboardingRules';
import { useAppStore } from '../stores/app';
import { listenModelEvents } from '../stores/models';
import { useSettingsStore } from '../stores/settings';
import { startMainWindow } from '../stores/startUp';
import { useFirstStart } from './main/useFirstStart';
import { useHotkeyNotice } from './main/useHotkeyNotice';
import { useModelRecommendation } from './main/useModelRecommendation';

// The main window's root: the only window that holds state. It starts the
// settings, shortcuts and model, imports the earlier library once, loads the
// library, recommends a model and reports shortcut conflicts.
export function MainApp() {
  const [pageMarkFresh, setPageMarkFresh] = useState(readFreshInstall);
  const freshInstall = useFirstStart(pageMarkFresh);
  const [downloadStep, setDownloadStep] = useState<DownloadStep | null>(null);
  const onboarding = useOnboardingShown(freshInstall, downloadStep);
  const settingsLoaded = useSettingsStore((state) => state.loaded);

  useEffect(() => {
    void uiLog('App component mounted');
    const stopModelEvents = listenModelEvents();
    void startMainWindow();
    const { importLegacyIfNeeded, loadLibrary } = useAppStore.getState();
    void importLegacyIfNeeded().then(loadLibrary);
    return stopModelEvents;
  }, []);

  useModelRecommendation();
  // Whether onboarding shows is known once the settings are read.
  useHotkeyNotice(onboarding || !settingsLoaded);

  return (
    <MainWindow
      fresh={freshInstall}
      onFinishOnboarding={() => setPageMarkFresh(false)}
      downloadStep={downloadStep}
      setDownloadStep={setDownloadStep}
    />
  );
}

import { useEffect } from 'react';
import { isFirstStart } from '../../screens/onboarding/onboardingRules';
import { currentSettings, saveConfig, useSettingsStore } from '../../stores/settings';

// Whether this start is the first (onboarding shows), from the page's own
// mark (`pageMarkFresh`: onboarding has not ended there) and the settings.
// Once the page's mark says onboarding ended, the settings say so too, so
// that a later start whose page storage cannot be read is no first start.
export function useFirstStart(pageMarkFresh: boolean): boolean {
  const loaded = useSettingsStore((state) => state.loaded);
  const unreadable = useSettingsStore((state) => state.unreadable);
  const onboardingDone = useSettingsStore((state) => state.config.system.onboardingDone);

  useEffect(() => {
    if (pageMarkFresh || !loaded || unreadable || onboardingDone) return;
    const settings = currentSettings();
    void saveConfig({ ...settings, system: { ...settings.system, onboardingDone: true } });
  }, [pageMarkFresh, loaded, unreadable, onboardingDone]);

  return isFirstStart(pageMarkFresh, { loaded, unreadable, onboardingDone });
}

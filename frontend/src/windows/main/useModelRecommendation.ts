import { useEffect } from 'react';
import { recommendation } from '../../rules/models';
import type { AppSettings } from '../../rules/settings';
import { updateConfig } from '../../stores/configActions';
import { useModelStore } from '../../stores/models';
import { useSettingsStore } from '../../stores/settings';

// Once the language is confirmed, moves an unpinned user to the model
// recommended for their language and device as soon as it is installed.
export function useModelRecommendation(update: (settings: AppSettings, via: string) => unknown = updateConfig) {
  const config = useSettingsStore((state) => state.config);
  const loaded = useSettingsStore((state) => state.loaded);
  const kind = useModelStore((state) => state.engineDevice?.kind ?? 'unknown');
  const installed = useModelStore((state) => state.downloadedModels);

  useEffect(() => {
    if (!loaded || !config.engine.languageConfirmed) return;
    const result = recommendation(config.engine, kind, installed);
    if (result.changed) void update({ ...config, engine: result.engine }, result.cause);
  }, [loaded, config, kind, installed, update]);
}

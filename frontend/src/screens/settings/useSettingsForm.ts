import { useCallback, useEffect, useRef, useState } from 'react';
import type { AppSettings } from '../../rules/settings';
import { useAppStore } from '../../stores/app';
import { updateConfig } from '../../stores/configActions';
import { deviceKindIn, useModelStore } from '../../stores/models';
import { toastUnsavedSettings } from '../../stores/saveFailureToast';
import { useSettingsStore } from '../../stores/settings';
import { formFromSettings, settingsFromForm } from './settingsForm';

export const DELAYED_SAVE_MS = 600;
export const SAVED_THROTTLE_MS = 1_500;

export type FormChange = (form: AppSettings) => void;

export interface SettingsForm {
  form: AppSettings;
  // a change saved at once; quietly: without the "Saved" toast
  save: (change: FormChange, quietly?: boolean) => Promise<void>;
  // typed text and the slider: saved 600 ms after the last change
  saveLater: (change: FormChange) => void;
}

// The screen's own copy of the settings; every change goes through the
// controller's updateConfig. Settings changed from elsewhere are read in
// again, unless they are what the form itself last wrote.
export function useSettingsForm(): SettingsForm {
  const config = useSettingsStore((state) => state.config);
  const [form, setForm] = useState(() => formFromSettings(config));
  const formRef = useRef(form);
  const lastWritten = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (JSON.stringify(config) === lastWritten.current) return;
    const next = formFromSettings(config);
    formRef.current = next;
    setForm(next);
  }, [config]);

  const apply = (change: FormChange) => {
    const next = structuredClone(formRef.current);
    change(next);
    formRef.current = next;
    setForm(next);
  };

  const write = useCallback(async (toast: boolean): Promise<void> => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const stored = useSettingsStore.getState().config;
    const settings = settingsFromForm(formRef.current, stored, deviceKindIn(useModelStore.getState()));
    lastWritten.current = JSON.stringify(settings);
    const outcome = await updateConfig(settings, 'settings');
    if (toastUnsavedSettings(outcome) && toast) {
      useAppStore.getState().showToast('Saved', { throttleMs: SAVED_THROTTLE_MS });
    }
  }, []);

  const save = useCallback(
    (change: FormChange, quietly = false) => {
      apply(change);
      return write(!quietly);
    },
    [write],
  );

  const saveLater = useCallback(
    (change: FormChange) => {
      apply(change);
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => void write(true), DELAYED_SAVE_MS);
    },
    [write],
  );

  useEffect(
    () => () => {
      if (timer.current !== null) void write(false);
    },
    [write],
  );

  return { form, save, saveLater };
}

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
  // the slider: saved 600 ms after the last change, then "Saved"
  saveLater: (change: FormChange) => void;
  // typed text: saved 600 ms after the last key, quietly; "Saved" is said
  // once the typing is finished (finishTyping)
  saveTyped: (change: FormChange) => void;
  // the text field was left or Enter pressed: what is still pending is saved
  // now, and "Saved" said once for the text typed since
  finishTyping: () => Promise<void>;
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
  // whether the delayed save says "Saved" when it runs
  const delayedToast = useRef(false);
  // typed text stored since its field was last finished, without a word yet
  const typedUnsaid = useRef(false);
  const lastWrite = useRef<Promise<boolean>>(Promise.resolve(true));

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

  // Writes the form; whether it reached the settings file.
  const write = useCallback((toast: boolean): Promise<boolean> => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const stored = useSettingsStore.getState().config;
    const settings = settingsFromForm(formRef.current, stored, deviceKindIn(useModelStore.getState()));
    lastWritten.current = JSON.stringify(settings);
    const written = updateConfig(settings, 'settings').then((outcome) => {
      const saved = toastUnsavedSettings(outcome);
      if (saved && toast) showSaved();
      return saved;
    });
    lastWrite.current = written;
    return written;
  }, []);

  const later = useCallback(
    (change: FormChange, toast: boolean) => {
      apply(change);
      delayedToast.current ||= toast;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        const said = delayedToast.current;
        delayedToast.current = false;
        void write(said);
      }, DELAYED_SAVE_MS);
    },
    [write],
  );

  const save = useCallback(
    async (change: FormChange, quietly = false) => {
      apply(change);
      await write(!quietly);
    },
    [write],
  );

  const saveLater = useCallback((change: FormChange) => later(change, true), [later]);

  const saveTyped = useCallback(
    (change: FormChange) => {
      typedUnsaid.current = true;
      later(change, false);
    },
    [later],
  );

  const finishTyping = useCallback(async () => {
    if (!typedUnsaid.current) return;
    typedUnsaid.current = false;
    if (timer.current !== null) {
      delayedToast.current = false;
      await write(true);
    } else if (await lastWrite.current) {
      // stored at a pause in the typing; a failure was told then
      showSaved();
    }
  }, [write]);

  useEffect(
    () => () => {
      if (timer.current !== null) void write(false);
    },
    [write],
  );

  return { form, save, saveLater, saveTyped, finishTyping };
}

function showSaved(): void {
  useAppStore.getState().showToast('Saved', { throttleMs: SAVED_THROTTLE_MS });
}

import { Switch } from '../../kit';
import type { AppSettings } from '../../rules/settings';
import { SettingRow } from './SettingRow';
import type { SettingsForm } from './useSettingsForm';

const SWITCHES: { label: string; hint: string; get: (form: AppSettings) => boolean; set: (form: AppSettings, value: boolean) => void }[] = [
  {
    label: 'Add a space after typed text',
    hint: "So the next thing you type doesn't stick to it.",
    get: (form) => form.typing.autoSpace,
    set: (form, value) => (form.typing.autoSpace = value),
  },
  {
    label: 'Remove the final period',
    hint: 'Drops the period Whisper adds at the end.',
    get: (form) => form.typing.stripFinalPeriod,
    set: (form, value) => (form.typing.stripFinalPeriod = value),
  },
  {
    label: 'Type in lowercase',
    hint: 'Everything is typed in lowercase.',
    get: (form) => form.typing.forceLowercase,
    set: (form, value) => (form.typing.forceLowercase = value),
  },
  {
    label: 'Sound when Voice Typing finishes',
    hint: "Play a short sound when ORVEL finishes typing, so you know it's done.",
    get: (form) => form.feedback.doneSound,
    set: (form, value) => (form.feedback.doneSound = value),
  },
];

export function TypingSection({ form, save }: SettingsForm) {
  return (
    <>
      {SWITCHES.map((entry) => (
        <SettingRow key={entry.label} label={entry.label} hint={entry.hint}>
          <Switch label={entry.label} checked={entry.get(form)} onChange={(value) => void save((next) => entry.set(next, value))} />
        </SettingRow>
      ))}
    </>
  );
}

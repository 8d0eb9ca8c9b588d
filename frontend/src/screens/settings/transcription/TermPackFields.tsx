import { Select, Switch } from '../../../kit';
import { TERM_PACKS } from '../../../rules/termPacks';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';

// The built-in term pack of the user's field, and where it applies.
export function TermPackFields({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const engine = form.engine;
  return (
    <>
      <SettingRow label="Your field" hint="A built-in term pack for your field's vocabulary.">
        <Select
          aria-label="Your field"
          value={engine.domainPack}
          options={TERM_PACKS.map((pack) => ({ value: pack.id, label: pack.label }))}
          onChange={(value) =>
            void save((next) => {
              next.engine.domainPack = value;
            })
          }
        />
      </SettingRow>
      <PackSwitch
        form={form}
        save={save}
        where="meetings"
        hint="Adds the pack's terms to every meeting. On a machine without a graphics card this can double the wait."
        setting="domainPackInMeetings"
      />
      <PackSwitch
        form={form}
        save={save}
        where="Voice Typing"
        hint="Adds the pack's terms to every Voice Typing note. On a machine without a graphics card this can double the wait."
        setting="domainPackInDictation"
      />
    </>
  );
}

interface PackSwitchProps extends Pick<SettingsForm, 'form' | 'save'> {
  where: string;
  hint: string;
  setting: 'domainPackInMeetings' | 'domainPackInDictation';
}

// Whether the pack applies in one place; off limits while the pack is the
// general one.
function PackSwitch({ form, save, where, hint, setting }: PackSwitchProps) {
  const label = `Use it in ${where}`;
  return (
    <SettingRow label={label} hint={hint}>
      <Switch
        label={label}
        checked={form.engine[setting]}
        disabled={form.engine.domainPack === 'general'}
        onChange={(value) =>
          void save((next) => {
            next.engine[setting] = value;
          })
        }
      />
    </SettingRow>
  );
}

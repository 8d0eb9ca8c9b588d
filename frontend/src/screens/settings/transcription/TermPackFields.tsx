import { Select, Switch } from '../../../kit';
import { TERM_PACKS } from '../../../rules/termPacks';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';

// The built-in term pack of the user's field, and where it applies.
export function TermPackFields({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const engine = form.engine;
  const general = engine.domainPack === 'general';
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
      <SettingRow label="Use it in meetings" hint="Adds the pack's terms to every meeting. On a machine without a graphics card this can double the wait.">
        <Switch
          label="Use it in meetings"
          checked={engine.domainPackInMeetings}
          disabled={general}
          onChange={(value) =>
            void save((next) => {
              next.engine.domainPackInMeetings = value;
            })
          }
        />
      </SettingRow>
      <SettingRow label="Use it in Voice Typing" hint="Adds the pack's terms to every Voice Typing note. On a machine without a graphics card this can double the wait.">
        <Switch
          label="Use it in Voice Typing"
          checked={engine.domainPackInDictation}
          disabled={general}
          onChange={(value) =>
            void save((next) => {
              next.engine.domainPackInDictation = value;
            })
          }
        />
      </SettingRow>
    </>
  );
}

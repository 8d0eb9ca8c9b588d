import { openDialog } from '../../bridge';
import { Switch } from '../../kit';
import type { AppSettings } from '../../rules/settings';
import { FolderField } from './FolderField';
import { PairingPanel } from './PairingPanel';
import { SettingRow } from './SettingRow';
import type { SettingsForm } from './useSettingsForm';
import styles from './Settings.module.css';

type Folder = 'exportDir' | 'mirrorDir';

export function IntegrationsSection({ form, save, saveTyped, finishTyping }: SettingsForm) {
  // The folder chosen in the chooser, opened at `current`; null when none.
  const browse = async (current: string): Promise<string | null> => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, ...(current.trim() ? { defaultPath: current } : {}) });
      return typeof chosen === 'string' ? chosen : null;
    } catch (error) {
      console.warn('the folder dialog is not available', error);
      return null;
    }
  };
  const folder = (key: Folder, label: string, hint: string, placeholder: string) => (
    <SettingRow label={label} hint={hint}>
      <FolderField
        label={label}
        placeholder={placeholder}
        value={form.storage[key]}
        onCommit={(text, quietly) =>
          void save((next: AppSettings) => {
            next.storage[key] = text;
          }, quietly)
        }
        onBrowse={browse}
      />
    </SettingRow>
  );
  return (
    <>
      {folder('exportDir', 'Files folder', 'Where transcripts and recordings are saved.', 'Default: your Documents folder')}
      {folder(
        'mirrorDir',
        'Obsidian folder',
        'Also save a Markdown copy of every transcript into your Obsidian vault. Leave empty to skip.',
        'Path to your vault',
      )}
      <SettingRow label="Your name" hint="Shown on your lines in meeting transcripts.">
        <input
          className={styles.input}
          aria-label="Your name"
          placeholder="You"
          value={form.profile.name}
          onChange={(event) => {
            const value = event.target.value;
            saveTyped((next) => {
              next.profile.name = value;
            });
          }}
          onBlur={() => void finishTyping()}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) void finishTyping();
          }}
        />
      </SettingRow>
      <SettingRow label="Google Meet names" hint="Pair the ORVEL extension for Chrome, and meeting transcripts show each person's name on their lines.">
        <PairingPanel />
      </SettingRow>
      <SettingRow label="Start a meeting when I join a Google Meet call" hint="Uses the ORVEL extension for Chrome. Starts when you join, stops when the call ends.">
        <Switch
          label="Start a meeting when I join a Google Meet call"
          checked={form.capture.meetAutoStart}
          onChange={(value) =>
            void save((next) => {
              next.capture.meetAutoStart = value;
            })
          }
        />
      </SettingRow>
    </>
  );
}

import { Lock } from 'lucide-react';
import { useState } from 'react';
import { AccentBar } from '../../kit';
import { classNames } from '../../kit/classNames';
import { isNarrowWindow, useWindowWidth } from '../../kit/useWindowWidth';
import { useAppStore } from '../../stores/app';
import { IntegrationsSection } from './IntegrationsSection';
import { RecordingSection } from './RecordingSection';
import { TranscriptionSection } from './TranscriptionSection';
import { TypingSection } from './TypingSection';
import { useSettingsForm } from './useSettingsForm';
import styles from './Settings.module.css';

type Section = 'transcription' | 'recording' | 'typing' | 'integrations';

const SECTIONS: { id: Section; name: string; line: string }[] = [
  { id: 'transcription', name: 'Transcription', line: 'How your speech becomes text.' },
  { id: 'recording', name: 'Recording', line: 'Shortcuts, startup, recording style, and your microphone.' },
  { id: 'typing', name: 'Typing', line: 'How finished text is typed into your apps.' },
  { id: 'integrations', name: 'Integrations', line: 'Where your files are saved, and the names in your meetings.' },
];

// Every user setting in four sections; each change is saved through the
// controller at once, typed text 600 ms after the last key.
export function SettingsScreen() {
  const [section, setSection] = useState<Section>(() => {
    const failures = useAppStore.getState().hotkeyFailures;
    return failures.dictate || failures.meeting ? 'recording' : 'transcription';
  });
  const settings = useSettingsForm();
  const narrow = isNarrowWindow(useWindowWidth());
  const shown = SECTIONS.find((entry) => entry.id === section)!;

  return (
    <div className={classNames(styles.screen, narrow && styles.narrow)} data-testid="settings">
      <nav className={styles.sections} aria-label="Settings sections">
        <h1 className={styles.heading}>Settings</h1>
        {SECTIONS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            aria-current={entry.id === section ? 'page' : undefined}
            className={classNames(styles.sectionButton, entry.id === section && styles.chosen)}
            onClick={() => setSection(entry.id)}
          >
            {entry.id === section && <AccentBar />}
            {entry.name}
          </button>
        ))}
        <p className={styles.local}>
          <Lock size={12} aria-hidden="true" /> Local &amp; private
        </p>
      </nav>
      <section className={styles.body} aria-label={shown.name}>
        <h2 className={styles.sectionName}>{shown.name}</h2>
        <p className={styles.hint}>{shown.line}</p>
        {section === 'transcription' && <TranscriptionSection {...settings} />}
        {section === 'recording' && <RecordingSection {...settings} />}
        {section === 'typing' && <TypingSection {...settings} />}
        {section === 'integrations' && <IntegrationsSection {...settings} />}
      </section>
    </div>
  );
}

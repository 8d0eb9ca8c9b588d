import { SectionLabel } from '../../kit';
import { ContextField } from './transcription/ContextField';
import { CreativityField } from './transcription/CreativityField';
import { LanguageField } from './transcription/LanguageField';
import { LiveModelField } from './transcription/LiveModelField';
import { ModelList } from './transcription/ModelList';
import { ProcessingField } from './transcription/ProcessingField';
import { TermPackFields } from './transcription/TermPackFields';
import { TermsField } from './transcription/TermsField';
import type { SettingsForm } from './useSettingsForm';
import styles from './Settings.module.css';

// The transcription settings, one part per job: the model, the live
// transcript's model, the device, the language, creativity and vocabulary.
export function TranscriptionSection(settings: SettingsForm) {
  return (
    <>
      <SectionLabel>Transcription model</SectionLabel>
      <p className={styles.hint}>Writes your text: Voice Typing and the final meeting transcript.</p>
      <ModelList {...settings} />

      <SectionLabel>Meetings: live transcript</SectionLabel>
      <LiveModelField {...settings} />
      <p className={styles.hint}>Want a bigger model here? The Models page can set any model for the live transcript.</p>

      <ProcessingField {...settings} />
      <LanguageField {...settings} />
      <CreativityField {...settings} />

      <SectionLabel>Vocabulary</SectionLabel>
      <TermPackFields {...settings} />
      <TermsField {...settings} />
      <ContextField {...settings} />
    </>
  );
}

import { useShallow } from 'zustand/react/shallow';
import { Button, Select } from '../../../kit';
import { sizeText } from '../../../rules/downloadText';
import { LANGUAGES, languageName } from '../../../rules/languages';
import { extraDownloads, findModel, modelName, modelTexts, recommendedModel } from '../../../rules/models';
import { deviceKindIn, useModelStore } from '../../../stores/models';
import { runDownloadSequence } from '../../onboarding/downloadSequence';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';
import styles from '../Settings.module.css';
import { modelBusy } from './modelBusy';

// The language spoken, and the download of the model recommended for it when
// that model is not on this computer.
export function LanguageField({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const models = useModelStore(
    useShallow((state) => ({
      deviceKind: deviceKindIn(state),
      downloadedModels: state.downloadedModels,
      busy: modelBusy(state),
    })),
  );
  const kind = models.deviceKind;
  const language = form.engine.language;
  const installed = models.downloadedModels;

  const recommended = recommendedModel(language, kind);
  const recommendedInfo = findModel(recommended);
  const offerBoth = extraDownloads(recommended, language, kind, installed);
  const name = languageName(language);
  let offer: string | null = null;
  if (!installed.includes(recommended) && recommendedInfo) {
    // named as the model rows name it; a model trained for the language is
    // named by the language
    const label = modelName(recommended, language);
    if (language === 'auto' || !name) offer = `ORVEL recommends ${label}.`;
    else if (modelTexts(recommendedInfo, language).name === name) offer = `ORVEL recommends the model trained for ${name}.`;
    else offer = `ORVEL recommends ${label} for ${name}.`;
  }
  const offerBytes = [recommended, ...offerBoth].reduce((sum, id) => sum + (findModel(id)?.bytes ?? 0), 0);
  const downloadOffer = () => {
    const state = useModelStore.getState();
    void runDownloadSequence(
      { modelId: recommended, language, reason: 'settings language offer', deviceKind: kind, installed: state.downloadedModels },
      {
        startModelDownload: (id, via) => useModelStore.getState().startModelDownload(id, via),
        downloadLiveModel: (id) => useModelStore.getState().downloadLiveModel(id),
        setStep: () => {},
      },
    ).catch((error: unknown) => console.error('the model download failed', error));
  };

  return (
    <>
      <SettingRow label="Language" hint="The language you speak. Auto detects it each recording.">
        <Select
          aria-label="Language"
          value={language}
          options={[{ value: 'auto', label: 'Auto' }, ...LANGUAGES.map(([code, label]) => ({ value: code, label }))]}
          onChange={(value) =>
            void save((next) => {
              next.engine.language = value;
            })
          }
        />
      </SettingRow>
      {offer && (
        <div className={styles.offer}>
          <span>{offer}</span>
          <Button variant="secondary" disabled={models.busy} onClick={downloadOffer}>
            {`${offerBoth.length > 0 ? 'Download both' : 'Download'} · ${sizeText(offerBytes)}`}
          </Button>
        </div>
      )}
    </>
  );
}

import { useShallow } from 'zustand/react/shallow';
import { Button, Select } from '../../../kit';
import { sizeText } from '../../../rules/downloadText';
import { findModel, modelName } from '../../../rules/models';
import { useModelStore } from '../../../stores/models';
import { SettingRow } from '../SettingRow';
import type { SettingsForm } from '../useSettingsForm';
import { modelBusy } from './modelBusy';

const LIVE_CHOICES = ['tiny', 'base', 'small'];

// The model of a meeting's live transcript, and its download when it is not
// on this computer.
export function LiveModelField({ form, save }: Pick<SettingsForm, 'form' | 'save'>) {
  const models = useModelStore(
    useShallow((state) => ({
      downloadedModels: state.downloadedModels,
      busy: modelBusy(state),
      downloadingModelId: state.downloadingModelId,
      modelDownloadProgress: Math.round(state.modelDownloadProgress),
    })),
  );
  const installed = models.downloadedModels;
  const live = form.engine.liveModelId.trim();
  const liveOptions = [{ value: '', label: 'Your transcription model - recommended' }];
  for (const id of LIVE_CHOICES) {
    const model = findModel(id)!;
    liveOptions.push({ value: id, label: `${modelName(id, form.engine.language)} (${id} · ${sizeText(model.bytes)})${installed.includes(id) ? ' - downloaded' : ''}` });
  }
  if (live && !LIVE_CHOICES.includes(live)) {
    liveOptions.push({ value: live, label: `${modelName(live, form.engine.language)} (${live} · set from Models page)` });
  }

  return (
    <SettingRow label="Live meeting transcript model" hint="Follows your transcription model unless you pick another one here. The polish pass after Stop writes the final text.">
      <Select
        aria-label="Live meeting transcript model"
        value={live}
        options={liveOptions}
        onChange={(value) =>
          void save((next) => {
            next.engine.liveModelId = value;
          })
        }
      />
      {live && !installed.includes(live) && (
        <Button variant="secondary" disabled={models.busy} onClick={() => void useModelStore.getState().downloadLiveModel(live)}>
          {models.downloadingModelId === live ? `${models.modelDownloadProgress}%` : 'Download'}
        </Button>
      )}
    </SettingRow>
  );
}

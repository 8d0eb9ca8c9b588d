import { useState } from 'react';
import { AccentBar, Button, SectionLabel, Select, Switch } from '../../kit';
import { classNames } from '../../kit/classNames';
import { sizeText } from '../../rules/downloadText';
import { LANGUAGES, languageName } from '../../rules/languages';
import {
  companionBuild,
  deviceKindOf,
  deviceOption,
  extraDownloads,
  findModel,
  isStaleDevice,
  modelTexts,
  modelsOffered,
  recommendedModel,
  runningOnText,
} from '../../rules/models';
import { TERM_PACKS } from '../../rules/termPacks';
import { useShallow } from 'zustand/react/shallow';
import { deviceKindIn, useModelStore } from '../../stores/models';
import { DownloadProblem, ModelProblem } from '../ModelProblem';
import { runDownloadSequence } from '../onboarding/downloadSequence';
import { SettingRow } from './SettingRow';
import { addTerms } from './settingsForm';
import type { SettingsForm } from './useSettingsForm';
import styles from './Settings.module.css';

const LIVE_CHOICES = ['tiny', 'base', 'small'];

function modelRowIds(language: string, kind: ReturnType<typeof deviceKindOf>, configured: string, live: string, installed: readonly string[]) {
  const recommended = recommendedModel(language, kind);
  const companion = companionBuild(language, kind);
  const top: string[] = [];
  for (const id of [recommended, companion, configured, live]) if (id && !top.includes(id)) top.push(id);
  const more = modelsOffered(language, installed)
    .map((model) => model.id)
    .filter((id) => !top.includes(id) && !(companion && (id === 'small' || id === 'tiny')));
  return { top, more };
}

export function TranscriptionSection({ form, save, saveLater, saveTyped, finishTyping }: SettingsForm) {
  const models = useModelStore(
    useShallow((state) => ({
      engineDevice: state.engineDevice,
      deviceKind: deviceKindIn(state),
      downloadedModels: state.downloadedModels,
      preparing: state.preparing,
      modelStatus: state.modelStatus,
      downloadingModelId: state.downloadingModelId,
      modelDownloadProgress: Math.round(state.modelDownloadProgress),
      computeDevices: state.computeDevices,
    })),
  );
  const kind = models.deviceKind;
  const engine = form.engine;
  const installed = models.downloadedModels;
  // one download or preparation at a time; the serving model stays usable meanwhile
  const busy = models.preparing || models.downloadingModelId !== null || models.modelStatus === 'loading';
  const [confirming, setConfirming] = useState<string | null>(null);
  const [term, setTerm] = useState('');
  const [contextOpen, setContextOpen] = useState(() => engine.contextHint.trim() !== '');
  const { top, more } = modelRowIds(engine.language, kind, engine.modelId, engine.liveModelId.trim(), installed);

  const modelRow = (id: string) => {
    const model = findModel(id);
    const texts = model ? modelTexts(model, engine.language) : null;
    const active = id === engine.modelId;
    const onDisk = installed.includes(id);
    const label = model?.label ?? id;
    return (
      <div key={id} className={styles.modelItem} data-testid={`settings-model-${id}`}>
        <button
          type="button"
          className={classNames(styles.modelRow, active && styles.active)}
          onClick={() => !active && setConfirming(confirming === id ? null : id)}
        >
          {active && <AccentBar />}
          <span className={styles.modelBody}>
            <span className={styles.settingLabel}>{label}</span>
            {texts && <span className={styles.hint}>{texts.audience}</span>}
            {texts && <span className={styles.faint}>{`${texts.desc} · ${id}`}</span>}
          </span>
          <span className={styles.faint}>{model ? sizeText(model.bytes) : ''}</span>
          <span className={styles.modelState}>
            {active
              ? 'Active'
              : onDisk
                ? 'Downloaded'
                : models.downloadingModelId === id
                  ? `Downloading… ${models.modelDownloadProgress}%`
                  : 'Not downloaded'}
          </span>
        </button>
        {confirming === id && (
          <div className={styles.buttons}>
            <Button
              variant="primary"
              disabled={!onDisk && busy}
              onClick={() => {
                setConfirming(null);
                // a model not on this computer downloads first; the one in
                // use serves until the new one is ready
                if (onDisk)
                  void save((next) => {
                    next.engine.modelId = id;
                  });
                else void useModelStore.getState().startModelDownload(id, 'settings');
              }}
            >
              {`Use ${label} for transcription${onDisk ? '' : ` · download ${model ? sizeText(model.bytes) : ''}`}`}
            </Button>
            <Button variant="ghost" onClick={() => setConfirming(null)}>
              Cancel
            </Button>
          </div>
        )}
      </div>
    );
  };

  // the live model drop-down
  const live = engine.liveModelId.trim();
  const liveOptions = [{ value: '', label: 'Your transcription model - recommended' }];
  for (const id of LIVE_CHOICES) {
    const model = findModel(id)!;
    liveOptions.push({ value: id, label: `${model.human} (${id} · ${sizeText(model.bytes)})${installed.includes(id) ? ' - downloaded' : ''}` });
  }
  if (live && !LIVE_CHOICES.includes(live)) {
    liveOptions.push({ value: live, label: `${findModel(live)?.human ?? live} (${live} · set from Models page)` });
  }

  // the device drop-down
  const deviceOptions = [{ value: 'auto', label: 'Auto' }, ...models.computeDevices.map(deviceOption), { value: 'cpu', label: 'CPU (slowest)' }];
  if (isStaleDevice(engine.computeDevice, models.computeDevices)) {
    deviceOptions.push({ value: engine.computeDevice, label: `${engine.computeDevice} (not found)` });
  }
  const runningOn = runningOnText(models.engineDevice);

  // the download offer for the chosen language
  const recommended = recommendedModel(engine.language, kind);
  const recommendedInfo = findModel(recommended);
  const offerBoth = extraDownloads(recommended, engine.language, kind, installed);
  const name = languageName(engine.language);
  let offer: string | null = null;
  if (!installed.includes(recommended) && recommendedInfo) {
    // named by its label, as the model rows above name it; a model trained
    // for the language is named by the language
    const label = recommendedInfo.label;
    if (engine.language === 'auto' || !name) offer = `ORVEL recommends ${label}.`;
    else if (modelTexts(recommendedInfo, engine.language).name === name) offer = `ORVEL recommends the model trained for ${name}.`;
    else offer = `ORVEL recommends ${label} for ${name}.`;
  }
  const offerBytes = [recommended, ...offerBoth].reduce((sum, id) => sum + (findModel(id)?.bytes ?? 0), 0);
  const downloadOffer = () => {
    const state = useModelStore.getState();
    void runDownloadSequence(
      { modelId: recommended, language: engine.language, reason: 'settings language offer', deviceKind: kind, installed: state.downloadedModels },
      {
        startModelDownload: (id, via) => useModelStore.getState().startModelDownload(id, via),
        downloadLiveModel: (id) => useModelStore.getState().downloadLiveModel(id),
        setStep: () => {},
      },
    ).catch((error: unknown) => console.error('the model download failed', error));
  };

  const addTyped = (text: string) => {
    const terms = addTerms(engine.terms, text);
    setTerm('');
    void save((next) => {
      next.engine.terms = terms;
    });
  };
  const general = engine.domainPack === 'general';

  return (
    <>
      <SectionLabel>Transcription model</SectionLabel>
      <p className={styles.hint}>Writes your text: Voice Typing and the final meeting transcript.</p>
      <div className={styles.card}>{top.map(modelRow)}</div>
      {more.length > 0 && (
        <details className={styles.more}>
          <summary>More models</summary>
          <div className={styles.card}>{more.map(modelRow)}</div>
        </details>
      )}
      {models.downloadingModelId !== null && <p className={styles.accentText}>Downloading model… {models.modelDownloadProgress}%</p>}
      {models.modelStatus === 'loading' && <p className={styles.accentText}>Loading model…</p>}
      <ModelProblem />
      <DownloadProblem />

      <SectionLabel>Meetings: live transcript</SectionLabel>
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
          <Button variant="secondary" disabled={busy} onClick={() => void useModelStore.getState().downloadLiveModel(live)}>
            {models.downloadingModelId === live ? `${models.modelDownloadProgress}%` : 'Download'}
          </Button>
        )}
      </SettingRow>
      <p className={styles.hint}>Want a bigger model here? The Models page can set any model for the live transcript.</p>

      <SettingRow label="Processing" hint="Auto picks your fastest graphics device and falls back to the CPU if it can't. It's the recommended choice.">
        <Select
          aria-label="Processing"
          value={engine.computeDevice}
          options={deviceOptions}
          onChange={(value) =>
            void save((next) => {
              next.engine.computeDevice = value;
            })
          }
        />
      </SettingRow>
      {runningOn && <p className={classNames(styles.hint, kind === 'cpu' && styles.danger)}>{runningOn}</p>}

      <SettingRow label="Language" hint="The language you speak. Auto detects it each recording.">
        <Select
          aria-label="Language"
          value={engine.language}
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
          <Button variant="secondary" disabled={busy} onClick={downloadOffer}>
            {`${offerBoth.length > 0 ? 'Download both' : 'Download'} · ${sizeText(offerBytes)}`}
          </Button>
        </div>
      )}

      <SettingRow label="Creativity" hint="Above 0, ORVEL can pick a less likely word instead of the best one. Higher isn't better: 0 is the most accurate, and the fastest.">
        <input
          type="range"
          aria-label="Creativity"
          min={0}
          max={1}
          step={0.1}
          value={engine.creativity}
          onChange={(event) => {
            const value = Math.round(Number(event.target.value) * 10) / 10;
            saveLater((next) => {
              next.engine.creativity = value;
            });
          }}
        />
        <span className={styles.faint}>{engine.creativity.toFixed(1)}</span>
      </SettingRow>

      <SectionLabel>Vocabulary</SectionLabel>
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
      <SettingRow label="My terms" hint="Names and jargon ORVEL should spell correctly. They apply to Voice Typing and meetings.">
        <div className={styles.terms}>
          <input
            className={styles.input}
            placeholder="Add a term, or paste a list"
            aria-label="My terms"
            value={term}
            onChange={(event) => setTerm(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                addTyped(term);
              }
            }}
            onPaste={(event) => {
              const text = event.clipboardData.getData('text');
              if (!/[,\r\n]/u.test(text)) return;
              event.preventDefault();
              addTyped(text);
            }}
          />
          <Button variant="secondary" onClick={() => addTyped(term)}>
            Add
          </Button>
        </div>
      </SettingRow>
      {engine.terms.length > 0 && (
        <ul className={styles.chips} aria-label="Your terms">
          {engine.terms.map((item) => (
            <li key={item} className={styles.chip}>
              {item}
              <button
                type="button"
                title="Remove"
                aria-label={`Remove ${item}`}
                onClick={() =>
                  void save((next) => {
                    next.engine.terms = next.engine.terms.filter((entry) => entry !== item);
                  })
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <SettingRow label="Context sentence" hint="One line describing what you usually record. For specific words, use My terms above.">
        {contextOpen ? (
          <textarea
            className={styles.input}
            aria-label="Context sentence"
            placeholder="e.g. A standup about the payments service"
            value={engine.contextHint}
            onChange={(event) => {
              const value = event.target.value;
              saveTyped((next) => {
                next.engine.contextHint = value;
              });
            }}
            onBlur={() => void finishTyping()}
          />
        ) : (
          <button type="button" className={styles.link} onClick={() => setContextOpen(true)}>
            + Add a context sentence (optional)
          </button>
        )}
      </SettingRow>
    </>
  );
}

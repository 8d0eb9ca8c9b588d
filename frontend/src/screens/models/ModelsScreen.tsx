import { AlertCircle, Trash2, X } from 'lucide-react';
import { useRef, useState } from 'react';
import { errorText } from '../../bridge';
import { AccentBar, Button, Card, SectionLabel } from '../../kit';
import { classNames } from '../../kit/classNames';
import { isNarrowWindow, useWindowWidth } from '../../kit/useWindowWidth';
import { sizeText } from '../../rules/downloadText';
import { languageName } from '../../rules/languages';
import { findModel, modelName, modelTexts, recommendationReason, runningOnText } from '../../rules/models';
import { updateConfig } from '../../stores/configActions';
import { deviceKindIn, useModelStore } from '../../stores/models';
import { DownloadProblem, ModelProblem } from '../ModelProblem';
import { toastUnsavedSettings } from '../../stores/saveFailureToast';
import { useSettingsStore } from '../../stores/settings';
import { modelSections } from './modelsRules';
import styles from './Models.module.css';

interface RowContext {
  transcription: string;
  live: string;
  language: string;
  installed: readonly string[];
  busy: boolean;
  markedId: string | null;
  percent: number;
  downloadingId: string | null;
  onUse: (id: string) => void;
  onUseLive: (id: string) => void;
  onStopLive: () => void;
  onDelete: (id: string) => void;
  onDownload: (id: string) => void;
}

function ModelRow({ id, compact, context }: { id: string; compact?: boolean; context: RowContext }) {
  const model = findModel(id);
  const label = modelName(id, context.language);
  const texts = model ? modelTexts(model, context.language) : null;
  const isTranscription = id === context.transcription;
  const isLive = id === context.live;
  const holdsRole = isTranscription || isLive;
  const onDisk = context.installed.includes(id);
  const deleteTip = isTranscription
    ? 'This model writes your transcripts. Use another model for transcription first.'
    : isLive
      ? 'This model writes the live meeting transcript. Remove it from that role first.'
      : 'Delete from this computer';
  const deleteLabel = holdsRole ? deleteTip : `Delete ${label} (${id}) from this computer`;
  return (
    <div className={classNames(styles.row, compact && styles.compact)} data-testid={`model-${id}`}>
      <div className={styles.rowBody}>
        <div className={styles.rowHead}>
          <span className={classNames(styles.label, holdsRole && styles.bright)}>{label}</span>
          {isTranscription && <span className={styles.tag}>Transcription</span>}
          {isLive && (
            <span className={classNames(styles.tag, styles.tagLive)}>
              Live transcript
              <button
                type="button"
                className={styles.tagClose}
                title="Stop using for the live transcript"
                aria-label={`Stop using ${label} for the live transcript`}
                onClick={context.onStopLive}
              >
                <X size={11} aria-hidden="true" />
              </button>
            </span>
          )}
        </div>
        {texts && <span className={styles.audience}>{texts.audience}</span>}
        <span className={styles.desc}>
          {texts ? `${texts.desc} ` : ''}
          {model ? sizeText(model.bytes) : ''} · {id}
        </span>
      </div>
      <div className={styles.actions}>
        {onDisk ? (
          <>
            {!isTranscription && (
              <Button variant="secondary" disabled={context.busy} onClick={() => context.onUse(id)}>
                Use for transcription
              </Button>
            )}
            {!holdsRole && (
              <Button variant="ghost" disabled={context.busy} onClick={() => context.onUseLive(id)}>
                Use for live transcript
              </Button>
            )}
            <button
              type="button"
              className={styles.bin}
              title={deleteTip}
              aria-label={deleteLabel}
              disabled={context.busy || context.markedId === id || holdsRole}
              onClick={() => context.onDelete(id)}
            >
              <Trash2 size={15} aria-hidden="true" />
            </button>
          </>
        ) : context.downloadingId === id ? (
          <span className={styles.progress}>Downloading… {Math.round(context.percent)}%</span>
        ) : (
          <Button variant="secondary" disabled={context.busy} onClick={() => context.onDownload(id)}>
            Download · {model ? sizeText(model.bytes) : '-'}
          </Button>
        )}
      </div>
    </div>
  );
}

// Which model does which job; downloads, roles and deletes.
export function ModelsScreen() {
  const engine = useSettingsStore((state) => state.config.engine);
  const installed = useModelStore((state) => state.downloadedModels);
  const status = useModelStore((state) => state.modelStatus);
  const downloadingId = useModelStore((state) => state.downloadingModelId);
  const percent = useModelStore((state) => state.modelDownloadProgress);
  const device = useModelStore((state) => state.engineDevice);
  const faster = useModelStore((state) => state.fasterBuild);
  const preparing = useModelStore((state) => state.preparing);
  const [markedId, setMarkedId] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const recommendedRef = useRef<HTMLElement | null>(null);
  const narrow = isNarrowWindow(useWindowWidth());

  // one download or preparation at a time; the serving model stays usable meanwhile
  const busy = preparing || downloadingId !== null || status === 'loading';

  const transcription = engine.modelId;
  const live = engine.liveModelId.trim();
  const language = engine.language || 'auto';
  const kind = useModelStore((state) => deviceKindIn(state));
  const sections = modelSections(language, kind, transcription, live, installed);
  const runningOn = runningOnText(device);
  const models = () => useModelStore.getState();
  const setLive = (id: string) => {
    const config = useSettingsStore.getState().config;
    void updateConfig({ ...config, engine: { ...config.engine, liveModelId: id } }, 'models page').then(toastUnsavedSettings);
  };

  const context: RowContext = {
    transcription,
    live,
    language,
    installed,
    busy,
    markedId,
    percent,
    downloadingId,
    onUse: (id) => void models().startModelDownload(id, 'models page'),
    onUseLive: setLive,
    onStopLive: () => setLive(''),
    onDelete: async (id) => {
      setFailure(null);
      setMarkedId(id);
      try {
        await models().deleteModel(id);
      } catch (error) {
        setFailure(errorText(error, "Couldn't delete the model."));
      } finally {
        setMarkedId(null);
      }
    },
    onDownload: (id) => {
      setFailure(null);
      void models().downloadLiveModel(id);
    },
  };

  const change = () => recommendedRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  let fasterLine = null;
  if (faster && faster.of === transcription) {
    if (faster.inUse) fasterLine = <p className={styles.cardText}>Running the smaller build of this model made for this computer.</p>;
    else if (faster.available && !faster.downloaded)
      fasterLine = (
        <>
          <p className={styles.cardText}>A smaller build of this model runs faster on this computer, and was just as accurate in our tests.</p>
          <Button variant="secondary" disabled={busy} onClick={() => void models().downloadFasterBuild(faster.id)}>
            Download faster build · {sizeText(faster.bytes)}
          </Button>
        </>
      );
  }
  const name = languageName(language);

  return (
    <div className={styles.screen}>
      <header className={styles.header}>
        <div>
          <h1 className={styles.heading}>Models</h1>
          <p className={styles.sub}>The models that turn your speech into text.</p>
        </div>
        {busy && (
          <span className={styles.progress} role="status">
            {downloadingId !== null ? `Downloading… ${Math.round(percent)}%` : 'Loading model…'}
          </span>
        )}
      </header>
      <p className={styles.intro}>
        A model is the part of ORVEL that listens to a recording and writes the words. Bigger models are more accurate but slower. Each one
        downloads once, runs on your device, and stays through app updates.
      </p>
      <ModelProblem />
      <DownloadProblem />
      {failure && (
        <p className={styles.error} role="alert">
          <AlertCircle size={14} aria-hidden="true" /> {failure}
        </p>
      )}
      <SectionLabel>Your setup</SectionLabel>
      <div className={classNames(styles.setup, narrow && styles.stacked)} data-testid="setup">
        <Card className={styles.setupCard}>
          <AccentBar />
          <span className={styles.cardLabel}>Transcription</span>
          <strong>{modelName(transcription, language)}</strong>
          <span className={styles.desc}>{transcription}</span>
          <p className={styles.cardText}>Writes your text: Voice Typing and final meeting transcripts.</p>
          {runningOn && <p className={classNames(styles.cardText, kind === 'cpu' && styles.danger)}>{runningOn}</p>}
          {fasterLine}
          <Button variant="ghost" onClick={change}>
            Change
          </Button>
        </Card>
        <Card className={styles.setupCard}>
          <AccentBar tone="accent2" />
          <span className={styles.cardLabel}>Live meeting transcript</span>
          {live ? (
            <>
              <strong>{modelName(live, language)}</strong>
              <span className={styles.desc}>{live}</span>
            </>
          ) : (
            <>
              <strong>Same as transcription: {modelName(transcription, language)}</strong>
              <span className={styles.desc}>{transcription}</span>
            </>
          )}
          <p className={styles.cardText}>Writes the rough transcript while a meeting records. Smaller is faster here.</p>
          <Button variant="ghost" onClick={change}>
            Change
          </Button>
        </Card>
      </div>
      <section ref={recommendedRef} aria-label="Recommended for you">
        <SectionLabel>Recommended for you</SectionLabel>
        <p className={styles.cardText}>
          {sections.companion ? (name ? `For ${name}` : 'For your language') : recommendationReason(language, kind)}
        </p>
        <Card>
          {sections.recommended.map((id) => (
            <ModelRow key={id} id={id} context={context} />
          ))}
        </Card>
        {sections.companion && (
          <>
            <p className={styles.cardLabel}>For English and other languages</p>
            <p className={styles.cardText}>Writes English and every other language. Set up alongside it.</p>
            <Card>
              <ModelRow id={sections.companion} context={context} />
            </Card>
          </>
        )}
      </section>
      {sections.light && (
        <section aria-label="Light">
          <SectionLabel>Light</SectionLabel>
          <p className={styles.cardText}>
            Four times faster than the recommended model on a computer with no graphics card, and 3.5% of words wrong in English in our tests
            against 1.9%.
          </p>
          <Card>
            <ModelRow id={sections.light} context={context} />
          </Card>
        </section>
      )}
      <details className={styles.all}>
        <summary>Show all models</summary>
        <p className={styles.cardText}>
          Every model we offer, including the ones that won nothing in our tests. They still download and still work; the description on
          each says what we measured.
        </p>
        <Card>
          {sections.all.map((id) => (
            <ModelRow key={id} id={id} compact context={context} />
          ))}
        </Card>
      </details>
    </div>
  );
}

import { useEffect, useState } from 'react';
import { Card, Icon, Row, SectionLabel, ShortcutKeys, StatusDot, Wordmark, formatCount, type StatusDotKind } from '../../kit';
import { firstLine } from '../../rules/libraryViews';
import type { ModelFailure, ModelStatus } from '../../stores/models';
import { useModelStore } from '../../stores/models';
import { ModelProblem, ModelProgress } from '../ModelProblem';
import { DictationViewer } from './DictationViewer';
import type { FileJobView } from '../../stores/app';
import { FileJobCard } from './FileJobCard';
import styles from './HomeScreen.module.css';

export type HomeStatus = 'disconnected' | 'idle' | 'recording' | 'transcribing';

// A dictation as Home lists it.
export interface HomeDictation {
  id: string;
  text: string;
  createdAt: string;
}

export interface HomeScreenProps {
  status: HomeStatus;
  dictationHotkey: string;
  meetingHotkey: string;
  // the catalogue's short name of the configured model
  modelName: string;
  // the dictations, newest first
  dictations: HomeDictation[];
  meetingCount: number;
  fileJob: FileJobView | null;
  onStopFileJob: () => void;
  // the relative time of a date at the moment `now`
  relativeTime: (createdAt: string, now: Date) => string;
  onMount: () => void;
  onStartDictation: () => void;
  onStartMeeting: () => void;
  onTranscribeFile: () => void;
  onViewLibrary: () => void;
  onCopy: (text: string) => void;
}

const STATUS_CHIP: Record<HomeStatus, { word: string; dot: StatusDotKind }> = {
  recording: { word: 'Recording', dot: 'rec' },
  transcribing: { word: 'Transcribing', dot: 'ready' },
  disconnected: { word: 'Offline', dot: 'idle' },
  idle: { word: 'Ready', dot: 'ready' },
};

// The chip's word: the controller's status while something records or
// transcribes; otherwise what the configured model is doing: getting ready,
// ready, or not ready because it failed (the engine stopped, or the model
// could not be fetched or loaded). "Ready" only with a model that serves.
export function homeChip(
  status: HomeStatus,
  model: ModelStatus,
  failure: ModelFailure | null,
): { word: string; dot: StatusDotKind } {
  if (status === 'recording' || status === 'transcribing') return STATUS_CHIP[status];
  if (model === 'downloading') return { word: 'Downloading model', dot: 'idle' };
  if (model === 'loading') return { word: 'Loading model', dot: 'idle' };
  if (model === 'ready') return STATUS_CHIP.idle;
  if (failure === 'engine') return { word: 'Engine stopped', dot: 'idle' };
  if (failure !== null) return { word: 'Model not ready', dot: 'idle' };
  return STATUS_CHIP.disconnected;
}

// The time now, renewed once a minute so that relative times ("just now",
// "5 min ago") stay true while the screen shows.
function useMinuteClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const REFRESH_MS = 60_000;

function plural(count: number, word: string): string {
  return `${formatCount(count)} ${word}${count === 1 ? '' : 's'}`;
}

// Home: the status, the three ways to start, the running file job, the
// newest dictations and a footer with the model and the library's counts.
export function HomeScreen(props: HomeScreenProps) {
  const { onMount } = props;
  const [viewing, setViewing] = useState<HomeDictation | null>(null);
  const now = useMinuteClock();
  useEffect(() => {
    onMount();
  }, [onMount]);

  const chip = homeChip(
    props.status,
    useModelStore((state) => state.modelStatus),
    useModelStore((state) => (state.modelStatus === 'none' ? state.modelFailure : null)),
  );
  const recent = props.dictations.slice(0, 3);

  return (
    <div className={styles.home}>
      <header className={styles.header}>
        <Wordmark />
        <span className={styles.chip} data-testid="status-chip">
          <StatusDot kind={chip.dot} />
          {chip.word}
        </span>
      </header>

      <ModelProblem />
      <ModelProgress />

      <div className={styles.tiles}>
        <button type="button" className={`${styles.tile} ${styles.voice}`} onClick={props.onStartDictation}>
          <Icon name="microphone" size={22} />
          <span className={styles.tileTitle}>Voice Typing</span>
          <span className={styles.tileText}>Speak, and your words are typed into any app</span>
          <ShortcutKeys shortcut={props.dictationHotkey} />
        </button>
        <button type="button" className={`${styles.tile} ${styles.meeting}`} onClick={props.onStartMeeting}>
          <Icon name="groups" size={22} />
          <span className={styles.tileTitle}>Meeting</span>
          <span className={styles.tileText}>Record a conversation and get a transcript and summary</span>
          <ShortcutKeys shortcut={props.meetingHotkey} />
        </button>
        <button type="button" className={`${styles.tile} ${styles.file}`} onClick={props.onTranscribeFile}>
          <Icon name="document" size={22} />
          <span className={styles.tileTitle}>Transcribe a file</span>
          <span className={styles.tileText}>Turn an audio or video file into a transcript</span>
        </button>
      </div>

      {props.fileJob && <FileJobCard job={props.fileJob} onStop={props.onStopFileJob} />}

      <section className={styles.recent} aria-label="Recent dictations">
        <div className={styles.sectionHead}>
          <SectionLabel>Recent dictations</SectionLabel>
          <button type="button" className={styles.link} onClick={props.onViewLibrary}>
            All in Library ›
          </button>
        </div>
        <Card>
          {recent.length === 0 ? (
            <Row>
              <span className={styles.empty}>
                No dictations yet. Press your shortcut, start talking, and they&apos;ll show up here.
              </span>
            </Row>
          ) : (
            recent.map((dictation) => (
              <Row
                key={dictation.id}
                onClick={() => setViewing(dictation)}
                trailing={<span className={styles.when}>{props.relativeTime(dictation.createdAt, now)}</span>}
              >
                <span className={styles.line}>{firstLine(dictation.text)}</span>
              </Row>
            ))
          )}
        </Card>
      </section>

      <footer className={styles.footer}>
        <span>Everything runs on your device.</span>
        <span aria-hidden="true">·</span>
        <span>Model: {props.modelName}</span>
        <span aria-hidden="true">·</span>
        <span>
          {plural(props.meetingCount, 'meeting')}, {plural(props.dictations.length, 'dictation')}
        </span>
      </footer>

      {viewing && (
        <DictationViewer
          dictation={viewing}
          when={props.relativeTime(viewing.createdAt, now)}
          onCopy={props.onCopy}
          onClose={() => setViewing(null)}
        />
      )}
    </div>
  );
}

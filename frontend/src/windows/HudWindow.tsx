import { useEffect, useState } from 'react';
import { emit, listen, type HudState } from '../bridge';
import { Icon, LevelWaveform, StatusDot } from '../kit';
import { classNames } from '../kit/classNames';
import { elapsedText, hudView, TRANSCRIBING_LEVEL } from './hudView';
import { useTransparentPage } from './useTransparentPage';
import styles from './Pill.module.css';

const INITIAL: HudState = {
  status: 'idle',
  noSpeech: false,
  insertionNotice: null,
  waitNotice: null,
  mode: 'toggle',
};

// The seconds since the recording started: mounted when it starts, so each
// recording counts from 0:00.
function ElapsedTimer() {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setElapsed((seconds) => seconds + 1), 1_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span className={styles.timer} data-testid="hud-timer">
      {elapsedText(elapsed)}
    </span>
  );
}

// The dictation status pill. It holds no logic of its own: it shows what the
// main window's "hud:state" and the back end's "hud:level" say, and its
// buttons only tell the main window.
export function HudWindow() {
  useTransparentPage();
  const [state, setState] = useState<HudState>(INITIAL);
  const [level, setLevel] = useState(0);

  useEffect(() => {
    const offState = listen('hud:state', (payload) =>
      setState({ ...INITIAL, ...payload, mode: payload.mode ?? 'toggle' }),
    );
    const offLevel = listen('hud:level', (payload) => setLevel(payload.level));
    return () => {
      offState();
      offLevel();
    };
  }, []);

  const view = hudView(state);
  if (view.kind === 'hidden') return null;

  const cancel = (
    <button
      type="button"
      className={styles.cancel}
      title="Cancel"
      aria-label="Cancel: discard this recording, type nothing"
      onClick={() => void emit('hud:cancel').catch(() => {})}
    >
      <Icon name="close" size={12} />
    </button>
  );

  if (view.kind === 'notice') {
    return (
      <div className={styles.stage}>
        <div className={styles.pill} role="status">
          <LevelWaveform level={0} className={styles.flatLine} still />
          <span className={styles.text}>{view.text}</span>
        </div>
      </div>
    );
  }

  if (view.kind === 'transcribing' || view.kind === 'starting') {
    return (
      <div className={styles.stage}>
        <div className={classNames(styles.pill, styles.withButtons)} role="status">
          <StatusDot kind="ready" />
          <LevelWaveform level={TRANSCRIBING_LEVEL} still />
          <span className={styles.text}>{view.text}</span>
          {cancel}
        </div>
      </div>
    );
  }

  return (
    <div className={styles.stage}>
      <div className={classNames(styles.pill, styles.withButtons)} role="status">
        <span className={styles.rec}>
          <StatusDot kind="rec" />
          <span className={styles.caption}>REC</span>
        </span>
        <LevelWaveform level={level} />
        <ElapsedTimer />
        <span className={styles.divider} aria-hidden="true" />
        {view.showStop && (
          <button
            type="button"
            className={styles.stop}
            title="Stop"
            aria-label="Stop recording"
            onClick={() => void emit('hud:stop').catch(() => {})}
          >
            <span className={styles.square} />
          </button>
        )}
        {cancel}
      </div>
    </div>
  );
}

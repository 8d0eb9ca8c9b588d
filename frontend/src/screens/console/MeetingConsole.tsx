import { Pause, Play } from 'lucide-react';
import { memo, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { listen, type LiveLag } from '../../bridge';
import { Button, LevelWaveform, PrivacyNote, SectionLabel, StatusDot, Card } from '../../kit';
import { classNames } from '../../kit/classNames';
import { FindBar, FindButton, Highlighted } from '../../kit/FindBar';
import type { FindMatch } from '../../kit/find';
import { useFind } from '../../kit/useFind';
import { WIDE_CONTROLS_COLUMN_PX, useElementWidth, useWindowWidth } from '../../kit/useWindowWidth';
import { meetingTitle } from '../../rules/meetingTitle';
import { useAppStore } from '../../stores/app';
import type { LiveLine } from '../../rules/liveLines';
import { recordingSeconds, recordingStarting, useControllerStore, type ControllerStatus } from '../../stores/controller';
import { speakerContext } from '../../stores/speakerContext';
import {
  FOLLOW_START,
  elapsedText,
  follow,
  lagBannerText,
  lagWorthShowing,
  pillText,
  roomRows,
  showsRoom,
  speakerTone,
} from './consoleRules';
import styles from './MeetingConsole.module.css';

export interface MeetingConsoleProps {
  status: ControllerStatus;
  backendPaused: boolean;
  onStop: () => void;
  onPause: () => void;
  onResume: () => void;
}

const AT_BOTTOM_PX = 48;

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// The live lag report of the recording session, held while worth showing.
function useLiveLag(session: number | null): LiveLag | null {
  const [lag, setLag] = useState<LiveLag | null>(null);
  useEffect(() => {
    if (session === null) return undefined;
    return listen('engine:live-lag', (payload) => {
      if (payload.session !== session) return;
      setLag(lagWorthShowing(payload) ? payload : null);
    });
  }, [session]);
  // a report of an earlier session is never shown
  return lag !== null && lag.session === session ? lag : null;
}

// The level line, moved by the back end's level ticks (25 a second): only it
// is drawn again on a tick, not the console around it.
function LiveLevel({ paused }: { paused: boolean }) {
  const [level, setLevel] = useState(0);
  useEffect(() => listen('hud:level', (payload) => setLevel(payload.level)), []);
  return <LevelWaveform level={paused ? 0 : level} />;
}

// The transcript's lines, drawn again only when they or the find matches
// change (not on every tick of the clock).
const TranscriptLines = memo(function TranscriptLines({
  lines,
  matches,
  current,
}: {
  lines: readonly LiveLine[];
  matches: readonly FindMatch[];
  current: number;
}) {
  return lines.map((line, index) => (
    <article key={index} className={styles.line}>
      <div className={classNames(styles.speaker, styles[speakerTone(line.speakerId)])}>
        <span className={styles.dot} aria-hidden="true" />
        <span>{line.speaker || 'Unknown speaker'}</span>
        {line.timestamp && <span className={styles.time}>{line.timestamp}</span>}
      </div>
      <p className={classNames(styles.text, line.provisional && styles.provisional)}>
        <Highlighted text={line.text} line={index} matches={matches} current={current} />
      </p>
    </article>
  ));
});

// The live transcript while a meeting records: lines that follow the
// conversation, find, who has spoken, lag notices, pause and stop.
export function MeetingConsole({ status, backendPaused, onStop, onPause, onResume }: MeetingConsoleProps) {
  const allLines = useAppStore((state) => state.liveTranscriptions);
  const meetTitle = useAppStore((state) => state.liveMeetTitle);
  const session = useControllerStore((state) => (state.recording?.mode === 'meeting' ? state.recording.liveSession : null));
  const lines = useMemo(() => allLines.filter((line) => line.text.trim() !== ''), [allLines]);
  const texts = useMemo(() => lines.map((line) => line.text), [lines]);
  const transcribing = status === 'transcribing';
  const width = useWindowWidth();
  const column = useRef<HTMLElement | null>(null);
  const columnWidth = useElementWidth(column);
  const lag = useLiveLag(session);

  // The meeting's own clock, read every second; the time shown holds still
  // while paused and reads the clock again on resume, so what it shows at the
  // stop is the length the meeting is saved with.
  const meeting = useControllerStore((state) => (state.recording?.mode === 'meeting' ? state.recording : null));
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, []);
  // a start that waits for an earlier capture records nothing yet
  const starting = useControllerStore(recordingStarting);
  const elapsed = starting ? 0 : recordingSeconds(meeting, now);

  const [followState, send] = useReducer(follow, FOLLOW_START);
  const scroller = useRef<HTMLDivElement | null>(null);
  const lastTop = useRef(0);
  const scrolledOnce = useRef(false);
  const shownCount = useRef(lines.length);

  const find = useFind(texts, scroller, {
    onJump: () => send({ type: 'hold' }),
    onOpen: () => send({ type: 'searchOpened' }),
    onClose: () => send({ type: 'searchClosed' }),
  });

  useEffect(() => {
    const added = lines.length - shownCount.current;
    shownCount.current = lines.length;
    if (added > 0) send({ type: 'linesAdded', count: added });
  }, [lines.length]);

  useEffect(() => {
    const view = scroller.current;
    if (!view || !followState.following) return;
    const end = view.scrollHeight - view.clientHeight;
    if (Math.abs(end - view.scrollTop) <= 1) return;
    const glide = scrolledOnce.current && !prefersReducedMotion();
    scrolledOnce.current = true;
    if (typeof view.scrollTo === 'function') view.scrollTo({ top: end, behavior: glide ? 'smooth' : 'auto' });
    else view.scrollTop = end;
  }, [lines, followState.following]);

  const onScroll = () => {
    const view = scroller.current;
    if (!view) return;
    const movedUp = view.scrollTop < lastTop.current - 1;
    lastTop.current = view.scrollTop;
    const atBottom = view.scrollHeight - view.scrollTop - view.clientHeight <= AT_BOTTOM_PX;
    send({ type: 'scrolled', movedUp, atBottom });
  };

  const title =
    lines.length === 0 && !meetTitle ? 'Meeting' : meetingTitle(lines, meetTitle, speakerContext()).title;
  const room = roomRows(lines);
  const showSide = showsRoom(width);
  const wideControls = columnWidth !== null && columnWidth >= WIDE_CONTROLS_COLUMN_PX;

  return (
    <div className={styles.console}>
      <section ref={column} className={styles.column} aria-label="Live transcript">
        <header className={styles.header}>
          <h1 className={styles.title}>{title}</h1>
          <span className={styles.headerControls}>
            <FindButton onClick={find.openFind} />
            <span className={styles.rec}>
              <StatusDot kind={backendPaused || starting ? 'idle' : 'rec'} />
              {starting ? 'STARTING' : backendPaused ? 'PAUSED' : 'REC'}
            </span>
            <span className={styles.elapsed} aria-label="Elapsed time">
              {elapsedText(elapsed)}
            </span>
          </span>
        </header>
        {find.open && <FindBar find={find} />}
        {lag && !backendPaused && (
          <p className={styles.lag} role="status">
            {lagBannerText(lag)}
          </p>
        )}
        <div className={styles.transcript} ref={scroller} onScroll={onScroll} data-testid="live-transcript">
          {lines.length === 0 ? (
            backendPaused ? (
              <p className={styles.empty}>Recording paused. Resume to continue.</p>
            ) : lag?.notStarted ? null : (
              <div className={styles.empty}>
                <p>Listening… your words appear here within a few seconds of speech.</p>
                <p className={styles.emptyHint}>This is your transcript. It&apos;s saved the moment you stop.</p>
              </div>
            )
          ) : (
            <TranscriptLines lines={lines} matches={find.matches} current={find.index} />
          )}
        </div>
        {!followState.following && !transcribing && lines.length > 0 && (
          <button type="button" className={styles.pill} onClick={() => send({ type: 'resume' })}>
            {pillText(followState.newCount)}
          </button>
        )}
        {!transcribing && (
          <div className={styles.controls}>
            {wideControls && (
              <>
                <LiveLevel paused={backendPaused} />
                <span className={styles.autosave}>Auto-saving</span>
                <span className={styles.divider} aria-hidden="true" />
              </>
            )}
            <button
              type="button"
              className={styles.round}
              title={backendPaused ? 'Resume' : 'Pause'}
              aria-label={backendPaused ? 'Resume recording' : 'Pause recording'}
              onClick={backendPaused ? onResume : onPause}
            >
              {backendPaused ? <Play size={16} aria-hidden="true" /> : <Pause size={16} aria-hidden="true" />}
            </button>
            <Button variant="primary" onClick={onStop}>
              Stop &amp; save
            </Button>
          </div>
        )}
      </section>
      {showSide && (
        <aside className={styles.side} aria-label="In the room">
          <SectionLabel>In the room</SectionLabel>
          <Card className={styles.room}>
            {room.length === 0 ? (
              <p className={styles.roomRow}>No one has spoken yet</p>
            ) : (
              room.map((row) => (
                <p key={String(row.speakerId)} className={classNames(styles.roomRow, styles[speakerTone(row.speakerId)])}>
                  <span className={styles.dot} aria-hidden="true" />
                  <span className={styles.roomLabel}>{row.label}</span>
                  <span className={styles.count}>{row.count}</span>
                </p>
              ))
            )}
          </Card>
          <p className={styles.sideText}>Topics and summary appear when you stop.</p>
          <div className={styles.sideBottom}>
            <PrivacyNote>Everything runs on your device</PrivacyNote>
          </div>
        </aside>
      )}
      {transcribing && (
        <div className={styles.veil} role="status">
          <LevelWaveform level={0.14} width={120} height={30} still />
          <h2 className={styles.veilTitle}>Preparing your transcript</h2>
          <p>We&apos;re writing the accurate transcript and your summary. This takes a moment.</p>
        </div>
      )}
    </div>
  );
}

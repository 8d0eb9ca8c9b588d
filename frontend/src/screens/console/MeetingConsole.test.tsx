import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useControllerStore } from '../../stores/controller';
import { findMatches } from '../../kit/find';
import type { LiveLine } from '../../rules/liveLines';
import { useAppStore } from '../../stores/app';
import { resetSettingsForTests } from '../../stores/settings';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { meetingSeconds } from '../../rules/meetingClock';
import { FOLLOW_START, elapsedText, follow, lagBannerText, type FollowState } from './consoleRules';
import { MeetingConsole, type MeetingConsoleProps } from './MeetingConsole';

let bridge: FakeBridge;

// How many times a transcript line's text was rendered.
const lineRenders = { count: 0 };
vi.mock('../../kit/FindBar', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../kit/FindBar')>();
  return {
    ...actual,
    Highlighted: (props: Parameters<typeof actual.Highlighted>[0]) => {
      lineRenders.count += 1;
      return actual.Highlighted(props);
    },
  };
});

function line(text: string, speakerId: number | null, speaker: string, timestamp = '00:01'): LiveLine {
  return { text, speakerId, speaker, timestamp, provisional: false };
}

function renderConsole(overrides: Partial<MeetingConsoleProps> = {}) {
  const props: MeetingConsoleProps = {
    status: 'recording',
    backendPaused: false,
    onStop: vi.fn(),
    onPause: vi.fn(),
    onResume: vi.fn(),
    ...overrides,
  };
  // the meeting starts as its console comes up
  useControllerStore.setState({
    recording: { id: 1, mode: 'meeting', auto: false, callStart: false, captureId: 1, liveSession: 7, stopping: false, awaitsEarlierStop: false, paused: false, pausedAt: null, saved: false, startedAt: Date.now(), takenOver: false },
  });
  const view = render(<MeetingConsole {...props} />);
  return { props, view };
}

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

// The transcript column's measured width (jsdom lays nothing out), and the
// resize observers that report its changes.
let columnWidth = 0;
const observers = new Set<() => void>();
class FakeResizeObserver {
  constructor(private readonly report: () => void) {}
  observe() {
    observers.add(this.report);
    this.report();
  }
  disconnect() {
    observers.delete(this.report);
  }
}

function setColumnWidth(width: number) {
  columnWidth = width;
  for (const report of [...observers]) report();
}

beforeEach(() => {
  resetSettingsForTests();
  setWidth(1024);
  columnWidth = 700;
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const width = this.getAttribute('aria-label') === 'Live transcript' ? columnWidth : 0;
    return DOMRect.fromRect({ x: 0, y: 0, width, height: 0 });
  });
  useAppStore.setState({ liveTranscriptions: [], liveMeetTitle: null });
  bridge = installFakeBridge();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  observers.clear();
});

const lag = (over: Partial<Parameters<typeof lagBannerText>[0]>) => ({
  session: 7,
  behind: false,
  behindSecs: null,
  waiting: false,
  lostSecs: null,
  stalled: false,
  ...over,
});

describe('the lag banner', { timeout: 30_000 }, () => {
  it.each([
    [lag({ stalled: true, notStarted: true }), "Live transcription couldn't start. The recording continues, and its audio is kept."],
    [lag({ stalled: true, lostSecs: 3 }), "Live transcription stopped: the engine isn't answering. The recording continues. Your disk is full, so 3 s of this meeting couldn't be kept for the transcript."],
    [lag({ lostSecs: 3, behindSecs: 5, behind: true }), "Your disk is full, so 3 s of this meeting couldn't be kept for the transcript."],
    [lag({ lostSecs: 3, behindSecs: 30, behind: true }), "Transcribing about 30 s behind the conversation. It catches up, after you stop if it has to. Your disk is full, so 3 s of this meeting couldn't be kept for the transcript."],
    [lag({ waiting: true, lostSecs: 3 }), "Recording. Your last meeting is still being transcribed, so this one's text follows right after."],
  ])('reads %#', (payload, text) => {
    expect(lagBannerText(payload)).toBe(text);
  });

  it('shows only reports of the recording session worth showing, and not while paused', () => {
    const { view, props } = renderConsole();
    act(() => bridge.deliver('engine:live-lag', lag({ lostSecs: 0.5 })));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => bridge.deliver('engine:live-lag', lag({ session: 6, behind: true, behindSecs: 40 })));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => bridge.deliver('engine:live-lag', lag({ behind: true, behindSecs: 40 })));
    expect(screen.getByRole('status')).toHaveTextContent('Transcribing about 40 s behind the conversation.');
    view.rerender(<MeetingConsole {...props} backendPaused />);
    expect(screen.queryByRole('status')).toBeNull();
    view.rerender(<MeetingConsole {...props} />);
    act(() => bridge.deliver('engine:live-lag', lag({})));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => bridge.deliver('engine:live-lag', lag({ stalled: true, notStarted: true })));
    expect(screen.getByRole('status')).toHaveTextContent("Live transcription couldn't start.");
    expect(screen.queryByText(/Listening…/)).toBeNull();
    act(() => useControllerStore.setState({ recording: { ...useControllerStore.getState().recording!, liveSession: 8 } }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('following the conversation', { timeout: 30_000 }, () => {
  const run = (events: Parameters<typeof follow>[1][], start: FollowState = FOLLOW_START) => events.reduce(follow, start);

  it('stops on scrolling up, counts new lines, and follows again at the bottom', () => {
    let state = run([{ type: 'scrolled', movedUp: true, atBottom: false }, { type: 'linesAdded', count: 2 }, { type: 'linesAdded', count: 1 }]);
    expect(state).toMatchObject({ following: false, newCount: 3 });
    state = follow(state, { type: 'scrolled', movedUp: false, atBottom: true });
    expect(state).toMatchObject({ following: true, newCount: 0 });
  });

  it('find stops following and closing it with no scrolling follows again; a jump holds', () => {
    let state = run([{ type: 'searchOpened' }]);
    expect(state.following).toBe(false);
    expect(follow(state, { type: 'searchClosed' })).toMatchObject({ following: true, searching: false });
    state = run([{ type: 'scrolled', movedUp: true, atBottom: false }, { type: 'linesAdded', count: 2 }, { type: 'searchOpened' }, { type: 'searchClosed' }]);
    expect(state).toMatchObject({ following: false, newCount: 2 });
    // at the bottom while searching does not follow
    state = run([{ type: 'searchOpened' }, { type: 'scrolled', movedUp: false, atBottom: true }]);
    expect(state.following).toBe(false);
    expect(run([{ type: 'hold' }]).following).toBe(false);
  });

  it('shows the pill with the count of new lines and resumes on a click', async () => {
    useAppStore.setState({ liveTranscriptions: [line('first words', 0, 'You')] });
    renderConsole();
    const view = screen.getByTestId('live-transcript');
    Object.defineProperty(view, 'scrollHeight', { configurable: true, value: 2000 });
    Object.defineProperty(view, 'clientHeight', { configurable: true, value: 400 });
    view.scrollTop = 1600;
    fireEvent.scroll(view);
    view.scrollTop = 300;
    fireEvent.scroll(view);
    act(() => useAppStore.setState({ liveTranscriptions: [line('first words', 0, 'You'), line('more', 1, 'Participants'), line('again', 1, 'Participants')] }));
    const pill = screen.getByRole('button', { name: 'Back to live · 2 new' });
    await userEvent.click(pill);
    expect(screen.queryByRole('button', { name: /Back to live/ })).toBeNull();
  });
});

describe('the console', { timeout: 30_000 }, () => {
  it('empty: "Meeting", the listening text, no one in the room', () => {
    renderConsole();
    expect(screen.getByRole('heading', { name: 'Meeting' })).toBeInTheDocument();
    expect(screen.getByText('Listening… your words appear here within a few seconds of speech.')).toBeInTheDocument();
    expect(screen.getByText("This is your transcript. It's saved the moment you stop.")).toBeInTheDocument();
    expect(screen.getByText('No one has spoken yet')).toBeInTheDocument();
    expect(screen.getByText('REC')).toBeInTheDocument();
    expect(screen.getByText('Auto-saving')).toBeInTheDocument();
  });

  it('full: lines with speakers, blank lines left out, the room counted by speaker with none last', () => {
    useAppStore.setState({
      liveTranscriptions: [
        line('Hello everyone', 1, 'Participants'),
        line('   ', 0, 'You'),
        line('Morning', 0, 'You'),
        line('Who is this', null, ''),
        line('Again', 1, 'Participants'),
      ],
      liveMeetTitle: 'Weekly sync',
    });
    renderConsole();
    expect(screen.getByRole('heading', { name: 'Weekly sync' })).toBeInTheDocument();
    const room = within(screen.getByRole('complementary', { name: 'In the room' }));
    const rows = room.getAllByText(/^(You|Participants|Unknown speaker)$/).map((el) => el.parentElement!.textContent);
    expect(rows).toEqual(['You1', 'Participants2', 'Unknown speaker1']);
    expect(screen.getAllByRole('article')).toHaveLength(4);
  });

  // One clock: what the console shows at the stop is the length the meeting
  // is saved with, which counts the pauses.
  it('pausing freezes the shown time; after resume it reads the meeting clock the saved length reads', () => {
    vi.useFakeTimers();
    const { view, props } = renderConsole();
    act(() => vi.advanceTimersByTime(65_000));
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('1:05');
    const pause = (paused: boolean) => {
      const recording = useControllerStore.getState().recording!;
      useControllerStore.setState({ recording: { ...recording, paused, pausedAt: paused ? Date.now() : null } });
    };
    act(() => pause(true));
    view.rerender(<MeetingConsole {...props} backendPaused />);
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('1:05');
    expect(screen.getByText('PAUSED')).toBeInTheDocument();
    expect(screen.getByText('Recording paused. Resume to continue.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Resume recording' }));
    expect(props.onResume).toHaveBeenCalled();
    act(() => pause(false));
    view.rerender(<MeetingConsole {...props} />);
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('1:17');
    expect(meetingSeconds(useControllerStore.getState().recording?.startedAt ?? null, Date.now())).toBe(77);
    expect(elapsedText(3_665)).toBe('1:01:05');
  });

  it('a start that waits for an earlier capture shows STARTING at 0:00, then REC from its own start', () => {
    vi.useFakeTimers();
    renderConsole();
    const recording = useControllerStore.getState().recording!;
    act(() => useControllerStore.setState({ recording: { ...recording, awaitsEarlierStop: true } }));
    act(() => vi.advanceTimersByTime(4_000));
    expect(screen.getByText('STARTING')).toBeInTheDocument();
    expect(screen.queryByText('REC')).toBeNull();
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('0:00');
    act(() => useControllerStore.setState({ recording: { ...recording, awaitsEarlierStop: false, startedAt: Date.now() } }));
    act(() => vi.advanceTimersByTime(3_000));
    expect(screen.getByText('REC')).toBeInTheDocument();
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('0:03');
  });

  it('level ticks and the clock redraw the level line and the time, not the transcript', () => {
    vi.useFakeTimers();
    useAppStore.setState({ liveTranscriptions: [line('one', 0, 'A'), line('two', 1, 'B')] });
    renderConsole();
    const rendered = lineRenders.count;
    act(() => {
      for (let tick = 1; tick <= 50; tick += 1) bridge.deliver('hud:level', { level: tick / 50 });
    });
    act(() => vi.advanceTimersByTime(5_000));
    expect(document.querySelector('svg[data-level]')?.getAttribute('data-level')).toBe('1');
    expect(screen.getByLabelText('Elapsed time')).toHaveTextContent('0:05');
    expect(lineRenders.count).toBe(rendered);
    act(() => useAppStore.getState().addLiveSegment(line('three', 0, 'A', '00:02')));
    expect(screen.getByText('three')).toBeInTheDocument();
  });

  it('while stopping: the veil, no controls', () => {
    useAppStore.setState({ liveTranscriptions: [line('Hi', 0, 'You')] });
    renderConsole({ status: 'transcribing' });
    expect(screen.getByText('Preparing your transcript')).toBeInTheDocument();
    expect(screen.getByText("We're writing the accurate transcript and your summary. This takes a moment.")).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Stop & save' })).toBeNull();
  });

  it('narrow: no side column below a 768 px window; the level line follows the column, not the window', () => {
    setWidth(700);
    const { props } = renderConsole();
    expect(screen.queryByRole('complementary')).toBeNull();
    expect(screen.getByText('Auto-saving')).toBeInTheDocument();
    act(() => setWidth(480));
    act(() => setColumnWidth(420));
    expect(screen.queryByText('Auto-saving')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop & save' }));
    expect(props.onStop).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Pause recording' }));
    expect(props.onPause).toHaveBeenCalled();
  });

  it.each([
    // an 800 px window: sidebar and side column leave the transcript 307 px
    [800, 307, false],
    [1280, 820, true],
    [600, 540, true],
    [800, 499, false],
    [800, 500, true],
  ])('a %i px window whose column is %i px wide shows the level line: %s', (window, column, shown) => {
    setWidth(window);
    columnWidth = column;
    renderConsole();
    expect(screen.queryByText('Auto-saving') !== null).toBe(shown);
  });

  it('the level line goes and comes back as the column narrows and widens', () => {
    renderConsole();
    expect(screen.getByText('Auto-saving')).toBeInTheDocument();
    act(() => setColumnWidth(307));
    expect(screen.queryByText('Auto-saving')).toBeNull();
    act(() => setColumnWidth(640));
    expect(screen.getByText('Auto-saving')).toBeInTheDocument();
  });

  it('Ctrl+F opens find; Enter and Shift+Enter move through matches; Escape closes', async () => {
    useAppStore.setState({ liveTranscriptions: [line('alpha beta', 0, 'You'), line('Beta gamma beta', 1, 'Participants')] });
    renderConsole();
    const user = userEvent.setup();
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    const field = await screen.findByRole('textbox', { name: 'Find in transcript' });
    await user.type(field, 'beta');
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(screen.getByText('2 of 3')).toBeInTheDocument();
    await user.keyboard('{Shift>}{Enter}{/Shift}{Shift>}{Enter}{/Shift}');
    expect(screen.getByText('3 of 3')).toBeInTheDocument();
    await user.clear(field);
    await user.type(field, 'zzz');
    expect(screen.getByText('No matches')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next match' })).toBeDisabled();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('textbox', { name: 'Find in transcript' })).toBeNull();
  });
});

describe('find matching', () => {
  it('maps a match inside a character that lower-cases longer back to the whole character', () => {
    // "İ" lower-cases to "i" and a combining dot
    const text = 'İstanbul is big';
    const matches = findMatches([text], 'i');
    expect(matches[0]).toEqual({ line: 0, start: 0, end: 1 });
    expect(matches.map((m) => text.slice(m.start, m.end))).toEqual(['İ', 'i', 'i']);
    expect(findMatches(['aaaa'], 'aa')).toHaveLength(2);
    expect(findMatches(['abc'], '  ')).toEqual([]);
  });
});

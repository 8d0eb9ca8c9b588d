import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { relativeTime } from '../../rules/libraryViews';
import type { DictationRow } from '../../bridge';
import { useModelStore, type ModelFailure, type ModelStatus } from '../../stores/models';
import { HomeScreen, type HomeScreenProps } from './HomeScreen';

function dictation(n: number, text = `Dictation number ${n}`): DictationRow {
  return { id: `d${n}`, createdAt: `2026-12-14T10:0${n}:00+00:00`, text, exportedPath: null };
}

function renderHome(overrides: Partial<HomeScreenProps> = {}) {
  const props: HomeScreenProps = {
    status: 'idle',
    dictationHotkey: 'ctrl+alt+d',
    meetingHotkey: 'ctrl+alt+m',
    modelName: 'Best balance',
    dictations: [],
    meetingCount: 0,
    fileJob: null,
    onStopFileJob: vi.fn(),
    relativeTime: (createdAt) => `at ${createdAt.slice(11, 16)}`,
    onMount: vi.fn(),
    onStartDictation: vi.fn(),
    onStartMeeting: vi.fn(),
    onTranscribeFile: vi.fn(),
    onViewLibrary: vi.fn(),
    onCopy: vi.fn(),
    ...overrides,
  };
  render(<HomeScreen {...props} />);
  return props;
}

function recentRows(): HTMLElement[] {
  const section = screen.getByRole('region', { name: 'Recent dictations' });
  return within(section).queryAllByRole('button').filter((button) => button.textContent !== 'All in Library ›');
}

describe('Home', { timeout: 30_000 }, () => {
  it('without dictations shows the empty row and counts nothing', () => {
    const props = renderHome();
    expect(props.onMount).toHaveBeenCalledTimes(1);
    expect(
      screen.getByText("No dictations yet. Press your shortcut, start talking, and they'll show up here."),
    ).toBeInTheDocument();
    expect(recentRows()).toHaveLength(0);
    expect(screen.getByText('0 meetings, 0 dictations')).toBeInTheDocument();
    expect(screen.getByText('Model: Best balance')).toBeInTheDocument();
  });

  it('with five dictations lists the newest three by their first non-blank line', () => {
    renderHome({
      dictations: [dictation(5, '\n   \n  Newest first line  \nsecond line'), dictation(4), dictation(3), dictation(2), dictation(1)],
      meetingCount: 1,
    });
    const rows = recentRows();
    expect(rows.map((row) => row.textContent)).toEqual([
      'Newest first lineat 10:05',
      'Dictation number 4at 10:04',
      'Dictation number 3at 10:03',
    ]);
    expect(screen.getByText('1 meeting, 5 dictations')).toBeInTheDocument();
  });

  it('groups large counts', () => {
    renderHome({ dictations: [dictation(1)], meetingCount: 4000 });
    expect(screen.getByText('4,000 meetings, 1 dictation')).toBeInTheDocument();
  });

  it.each([
    ['recording', 'Recording', 'rec'],
    ['transcribing', 'Transcribing', 'ready'],
    ['disconnected', 'Offline', 'idle'],
    ['idle', 'Ready', 'ready'],
  ] as const)('status %s shows %s with the %s dot', (status, word, dot) => {
    useModelStore.setState({ modelStatus: status === 'disconnected' ? 'none' : 'ready', modelFailure: null });
    renderHome({ status });
    const chip = screen.getByTestId('status-chip');
    expect(chip).toHaveTextContent(word);
    expect(chip.querySelector('[data-kind]')).toHaveAttribute('data-kind', dot);
  });

  // The chip says what the back end told of the model: never "Ready" while
  // no model serves, never "Offline" beside a model problem.
  it.each<[HomeScreenProps['status'], ModelStatus, ModelFailure | null, string]>([
    ['idle', 'none', 'engine', 'Engine stopped'],
    ['idle', 'none', null, 'Offline'],
    ['idle', 'loading', null, 'Loading model'],
    ['disconnected', 'none', 'damaged', 'Model not ready'],
    ['disconnected', 'none', 'download', 'Model not ready'],
    ['disconnected', 'none', 'load', 'Model not ready'],
    ['disconnected', 'downloading', null, 'Downloading model'],
    ['disconnected', 'ready', null, 'Ready'],
    ['transcribing', 'none', 'engine', 'Transcribing'],
  ])('status %s with the model %s (failure %s) shows %s', (status, model, failure, word) => {
    useModelStore.setState({ modelStatus: model, modelFailure: failure });
    renderHome({ status });
    expect(screen.getByTestId('status-chip')).toHaveTextContent(word);
  });

  it('the tiles start a dictation, a meeting and a file, and show the shortcuts as keys', async () => {
    const props = renderHome({ dictationHotkey: 'ctrl + alt+ d', meetingHotkey: 'ctrl+shift+space' });
    const user = userEvent.setup();
    const voice = screen.getByRole('button', { name: /Voice Typing/ });
    expect([...voice.querySelectorAll('kbd')].map((key) => key.textContent)).toEqual(['Ctrl', 'Alt', 'D']);
    const meeting = screen.getByRole('button', { name: /^Meeting/ });
    expect([...meeting.querySelectorAll('kbd')].map((key) => key.textContent)).toEqual(['Ctrl', 'Shift', 'Space']);
    await user.click(voice);
    await user.click(meeting);
    await user.click(screen.getByRole('button', { name: /Transcribe a file/ }));
    await user.click(screen.getByRole('button', { name: 'All in Library ›' }));
    expect(props.onStartDictation).toHaveBeenCalledTimes(1);
    expect(props.onStartMeeting).toHaveBeenCalledTimes(1);
    expect(props.onTranscribeFile).toHaveBeenCalledTimes(1);
    expect(props.onViewLibrary).toHaveBeenCalledTimes(1);
  });

  it('opens a dictation whole, copies it, and closes with Escape or Close', async () => {
    const text = 'First line\nSecond line of <b>text</b>';
    const props = renderHome({ dictations: [dictation(1, text)] });
    const user = userEvent.setup();
    await user.click(recentRows()[0]);
    const dialog = screen.getByRole('dialog', { name: 'Dictation' });
    expect(within(dialog).getByText(/Second line of <b>text<\/b>/)).toBeInTheDocument();
    expect(within(dialog).getByText('at 10:01')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Copy' }));
    expect(props.onCopy).toHaveBeenCalledWith(text);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await user.click(recentRows()[0]);
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('shows the running file job with its Stop', async () => {
    const onStop = vi.fn();
    renderHome({
      fileJob: { jobId: 'job-1', title: 'interview', stage: 'transcribing', processedCs: 12_000, totalCs: 30_000 },
      onStopFileJob: onStop,
    });
    expect(screen.getByText('interview')).toBeInTheDocument();
    expect(screen.getByText('Transcribing · 02:00 of 05:00')).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Stop' }));
    expect(onStop).toHaveBeenCalled();
  });

  it('relative times move on while Home stays open', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      vi.setSystemTime(new Date('2026-12-14T10:00:20Z'));
      renderHome({
        dictations: [{ id: 'd1', createdAt: '2026-12-14T10:00:00Z', text: 'Buy milk' }],
        relativeTime,
      });
      expect(recentRows()[0]).toHaveTextContent('just now');
      act(() => vi.advanceTimersByTime(28 * 60_000));
      expect(recentRows()[0]).toHaveTextContent('28 min ago');
      act(() => vi.advanceTimersByTime(2 * 60 * 60_000));
      expect(recentRows()[0]).toHaveTextContent('2 hours ago');
    } finally {
      vi.useRealTimers();
    }
  });
});

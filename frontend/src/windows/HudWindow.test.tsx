import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HudState } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { HudWindow } from './HudWindow';

const base: HudState = {
  status: 'idle',
  noSpeech: false,
  insertionNotice: null,
  waitNotice: null,
  mode: 'toggle',
};

let bridge: FakeBridge;

function send(state: Partial<HudState>) {
  act(() => bridge.deliver('hud:state', { ...base, ...state }));
}

function levelShown(): string | null {
  const lines = document.querySelectorAll('svg[data-level]');
  return lines.length === 1 ? lines[0].getAttribute('data-level') : `${lines.length} lines`;
}

describe('HUD', () => {
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('draws nothing while idle and makes its page transparent', () => {
    const { container } = render(<HudWindow />);
    expect(container).toBeEmptyDOMElement();
    expect(document.body).toHaveClass('dictate-hud');
  });

  it.each([
    ['toggle', true],
    ['hold', false],
  ] as const)('a %s-style recording shows REC, level and timer; Stop only for toggle', (mode, stop) => {
    render(<HudWindow />);
    send({ status: 'recording', mode });
    expect(screen.getByText('REC')).toBeInTheDocument();
    expect(screen.getByTestId('hud-timer')).toHaveTextContent('0:00');
    expect(screen.queryByRole('button', { name: 'Stop recording' }) !== null).toBe(stop);
    expect(
      screen.getByRole('button', { name: 'Cancel: discard this recording, type nothing' }),
    ).toBeInTheDocument();
  });

  it('counts whole seconds while recording and starts again at 0:00 for the next one', () => {
    vi.useFakeTimers();
    render(<HudWindow />);
    send({ status: 'recording' });
    act(() => vi.advanceTimersByTime(7_000));
    expect(screen.getByTestId('hud-timer')).toHaveTextContent('0:07');
    act(() => vi.advanceTimersByTime(123_000));
    expect(screen.getByTestId('hud-timer')).toHaveTextContent('2:10');
    send({ status: 'transcribing' });
    send({ status: 'recording' });
    expect(screen.getByTestId('hud-timer')).toHaveTextContent('0:00');
  });

  it('follows the level while recording and shows the fixed level while transcribing', () => {
    render(<HudWindow />);
    send({ status: 'recording' });
    act(() => bridge.deliver('hud:level', { level: 0.6 }));
    expect(levelShown()).toBe('0.6');
    send({ status: 'transcribing' });
    act(() => bridge.deliver('hud:level', { level: 0.9 }));
    expect(levelShown()).toBe('0.12');
    expect(screen.getByText('Transcribing…')).toBeInTheDocument();
    expect(screen.queryByText('REC')).not.toBeInTheDocument();
  });

  // While the engine transcribes, the pill must not repaint every frame
  // beside it: only the recording's line moves.
  it.each([
    [{ status: 'recording' }, true],
    [{ status: 'transcribing' }, false],
    [{ status: 'transcribing', waitNotice: 'Waiting…' }, false],
    [{ status: 'idle', noSpeech: true }, false],
  ] as const)('asks for animation frames only while recording (%o)', (state, animated) => {
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    try {
      render(<HudWindow />);
      send(state);
      expect(frames.mock.calls.length > 0).toBe(animated);
    } finally {
      frames.mockRestore();
    }
  });

  it('shows why the transcription waits', () => {
    render(<HudWindow />);
    send({ status: 'transcribing', waitNotice: 'Finishing a bit of your meeting first…' });
    expect(screen.getByText('Finishing a bit of your meeting first…')).toBeInTheDocument();
    expect(screen.queryByText('Transcribing…')).not.toBeInTheDocument();
  });

  it('shows a start that waits without REC or a clock, and counts from 0:00 once it records', () => {
    vi.useFakeTimers();
    render(<HudWindow />);
    send({ status: 'starting' });
    act(() => vi.advanceTimersByTime(4_000));
    expect(screen.getByText('Starting…')).toBeInTheDocument();
    expect(screen.queryByText('REC')).not.toBeInTheDocument();
    expect(screen.queryByTestId('hud-timer')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel: discard this recording, type nothing' })).toBeInTheDocument();
    send({ status: 'recording' });
    expect(screen.getByTestId('hud-timer')).toHaveTextContent('0:00');
  });

  it.each([
    [{ status: 'recording', insertionNotice: "Couldn't paste. It's saved in your library" }, "Couldn't paste. It's saved in your library"],
    [{ status: 'idle', noSpeech: true }, "We didn't hear anything"],
    [{ status: 'transcribing', noSpeech: true, insertionNotice: 'Paste notice' }, 'Paste notice'],
  ] as const)('a notice wins over every status (%o)', (state, text) => {
    render(<HudWindow />);
    send(state);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(levelShown()).toBe('0');
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
    expect(screen.queryByText('REC')).not.toBeInTheDocument();
  });

  it('sends Stop and Cancel to the main window', async () => {
    render(<HudWindow />);
    send({ status: 'recording', mode: 'toggle' });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Stop recording' }));
    await user.click(screen.getByRole('button', { name: 'Cancel: discard this recording, type nothing' }));
    expect(bridge.emitted.map((sent) => sent.event)).toEqual(['hud:stop', 'hud:cancel']);
  });
});

import { act, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Icon } from './Icon';
import { LevelWaveform, wavePath } from './LevelWaveform';
import { Switch } from './Switch';
import { ToastHost } from './ToastHost';
import { shortcutKeys, shortcutText } from './shortcutFormat';

describe('shortcut formats', () => {
  it.each([
    ['ctrl+alt+d', ['Ctrl', 'Alt', 'D'], 'Ctrl + Alt + D'],
    [' CTRL + shift +  space ', ['Ctrl', 'Shift', 'Space'], 'Ctrl + Shift + Space'],
    ['ctrl++f5', ['Ctrl', 'F5'], 'Ctrl + F5'],
    ['super+f12', ['Super', 'F12'], 'Super + F12'],
    ['', [], ''],
  ])('%j', (text, keys, written) => {
    expect(shortcutKeys(text)).toEqual(keys);
    expect(shortcutText(text)).toBe(written);
  });
});

describe('level line', () => {
  it('is flat at half height for level 0 and stays inside the box when loud', () => {
    const ys = (path: string) => [...path.matchAll(/L \d+ ([\d.]+)/g)].map((match) => Number(match[1]));
    expect(new Set(ys(wavePath(0, 3.7)))).toEqual(new Set([11]));
    expect(wavePath(0, 0).startsWith('M 2 11 L 2 11.00 L 4 11.00')).toBe(true);
    const loud = ys(wavePath(1, 1.3));
    expect(loud).toHaveLength(43);
    expect(Math.min(...loud)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...loud)).toBeLessThanOrEqual(22);
    expect(Math.max(...loud) - Math.min(...loud)).toBeGreaterThan(5);
  });
});

describe('moving level line', () => {
  // Frames run when the test says: each call of step() runs the frame asked for last.
  function manualFrames() {
    let pending: FrameRequestCallback | null = null;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      pending = callback;
      return 1;
    });
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {
      pending = null;
    });
    return {
      step(frames: number) {
        for (let i = 0; i < frames; i++) act(() => pending?.(0));
      },
      asked: () => pending !== null,
    };
  }
  const drawn = () => document.querySelector('svg path')?.getAttribute('d') ?? '';
  const height = () => {
    const ys = [...drawn().matchAll(/L \d+ ([\d.]+)/g)].map((match) => Number(match[1]));
    return Math.max(...ys) - Math.min(...ys);
  };

  afterEach(() => vi.restoreAllMocks());

  // Drawing each frame through a render made a garbage tree sixty times a
  // second, which the page's collector promoted and kept.
  it('moves every frame towards the level without a render per frame, and stops when unmounted', () => {
    const frames = manualFrames();
    let renders = 0;
    const line = (level: number) => (
      <Profiler id="line" onRender={() => renders++}>
        <LevelWaveform level={level} />
      </Profiler>
    );
    const { rerender, unmount } = render(line(0));
    frames.step(3);
    expect(height()).toBe(0);
    rerender(line(1));
    const seen = new Set<string>();
    for (let i = 0; i < 30; i++) {
      frames.step(1);
      seen.add(drawn());
    }
    expect(seen.size).toBe(30);
    expect(height()).toBeGreaterThan(10);
    expect(renders).toBe(2);
    rerender(line(0));
    frames.step(60);
    expect(height()).toBeLessThan(0.1);
    unmount();
    expect(frames.asked()).toBe(false);
  });

  it('is drawn once at the level when still', () => {
    const frames = manualFrames();
    render(<LevelWaveform level={0.5} still />);
    expect(frames.asked()).toBe(false);
    expect(drawn()).toBe(wavePath(0.5, 0));
  });
});

describe('toasts', () => {
  it('choosing the action clears the toast and runs it', async () => {
    const onClick = vi.fn();
    const onClear = vi.fn();
    render(<ToastHost toast={{ id: 7, text: 'Paste failed', action: { label: 'Show transcript', onClick } }} onClear={onClear} />);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Show transcript' }));
    expect(onClear).toHaveBeenCalledWith(7);
    expect(onClick).toHaveBeenCalled();
  });
});

describe('small elements', () => {
  it('a switch reports the opposite value; an unknown icon is the info icon', async () => {
    const onChange = vi.fn();
    render(<Switch checked label="Done sound" onChange={onChange} />);
    await userEvent.setup().click(screen.getByRole('switch', { name: 'Done sound' }));
    expect(onChange).toHaveBeenCalledWith(false);
    const { container } = render(<Icon name="no-such-icon" />);
    expect(container.querySelector('svg')).toHaveAttribute('data-icon', 'info');
  });
});

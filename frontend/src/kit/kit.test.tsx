import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Icon } from './Icon';
import { wavePath } from './LevelWaveform';
import { Switch } from './Switch';
import { ToastHost, type Toast } from './ToastHost';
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

describe('toasts', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ id: 1, text: 'Copied' }, 1_500],
    [{ id: 2, text: 'Saved', action: { label: 'Show', onClick: () => {} } }, 10_000],
    [{ id: 3, text: 'Slow', durationMs: 5_000, action: { label: 'Show', onClick: () => {} } }, 5_000],
  ] as [Toast, number][])('clears %o after %i ms', (toast, ms) => {
    vi.useFakeTimers();
    const onClear = vi.fn();
    render(<ToastHost toast={toast} onClear={onClear} />);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(onClear).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClear).toHaveBeenCalledWith(toast.id);
  });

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

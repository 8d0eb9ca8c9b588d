import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Sidebar } from './Sidebar';

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

describe('the sidebar at the 640 px breakpoint', { timeout: 30_000 }, () => {
  it.each([
    [639, true],
    [640, false],
    [800, false],
  ])('at %i px it shows icons only: %s', (width, compact) => {
    setWidth(width);
    render(<Sidebar shown="home" onNavigate={vi.fn()} onFeedback={vi.fn()} />);
    expect(screen.queryByText('Runs entirely on this computer.') === null).toBe(compact);
    expect(screen.queryByText('Library') === null).toBe(compact);
    // the entries keep their names either way
    expect(screen.getByRole('button', { name: 'Library' })).toHaveAttribute('title', 'Library');
    expect(screen.getByRole('img', { name: 'ORVEL' })).toHaveTextContent(compact ? 'O' : 'ORVEL');
  });

  it('follows the window as it is resized across the breakpoint', () => {
    setWidth(1280);
    render(<Sidebar shown="home" onNavigate={vi.fn()} onFeedback={vi.fn()} />);
    act(() => setWidth(600));
    expect(screen.queryByText('Runs entirely on this computer.')).toBeNull();
    act(() => setWidth(640));
    expect(screen.getByText('Runs entirely on this computer.')).toBeInTheDocument();
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { MeetingPopupWindow } from './MeetingPopupWindow';

let bridge: FakeBridge;

function events(): string[] {
  return bridge.emitted.map((sent) => sent.event);
}

async function at(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms - Date.now());
    await settle();
  });
}

function pill() {
  return screen.getByRole('status');
}

describe('meeting pop-up', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    bridge = installFakeBridge();
    render(<MeetingPopupWindow />);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function open() {
    act(() => bridge.deliver('meeting-popup:open', null));
  }

  it('says the call is recorded and offers Stop', () => {
    expect(screen.getByText('Recording this Meet call')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Stop recording this meeting' })).toBeInTheDocument();
  });

  it('expires 5 s after opening when untouched', async () => {
    open();
    await at(4_999);
    expect(events()).toEqual([]);
    await at(5_000);
    expect(events()).toEqual(['meeting-popup:expired']);
    await at(30_000);
    expect(events()).toEqual(['meeting-popup:expired']);
  });

  it('waits while hovered and expires with what remained after the pointer leaves', async () => {
    open();
    await at(2_000);
    fireEvent.mouseEnter(pill());
    await at(10_000);
    fireEvent.mouseLeave(pill());
    await at(12_999);
    expect(events()).toEqual([]);
    await at(13_000);
    expect(events()).toEqual(['meeting-popup:expired']);
  });

  it('expires at the hard limit of 20 s however long it is hovered', async () => {
    open();
    await at(1_000);
    fireEvent.mouseEnter(pill());
    await at(19_999);
    expect(events()).toEqual([]);
    await at(20_000);
    expect(events()).toEqual(['meeting-popup:expired']);
  });

  it('restarts both times on a second open', async () => {
    open();
    await at(4_000);
    open();
    await at(8_999);
    expect(events()).toEqual([]);
    await at(9_000);
    expect(events()).toEqual(['meeting-popup:expired']);
  });

  it('starts nothing when entered before any open', async () => {
    fireEvent.mouseEnter(pill());
    fireEvent.mouseLeave(pill());
    await at(60_000);
    expect(events()).toEqual([]);
  });

  it('Stop tells the main window and clears its timers', async () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Stop recording this meeting' }));
    await at(60_000);
    expect(events()).toEqual(['meeting-popup:stop']);
  });
});

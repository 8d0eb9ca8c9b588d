import { meetingSeconds } from '../rules/meetingClock';
import type { ControllerState, ControllerStatus, Recording, RecordingMode } from './controllerStore';

// What the window shows, read from the recording: plain functions of the
// controller's state, for every floor of the page.

export function controllerStatus(state: ControllerState): ControllerStatus {
  const { recording } = state;
  if (!recording) return state.connected ? 'idle' : 'disconnected';
  return recording.stopping ? 'transcribing' : 'recording';
}

export function recordingModeOf(state: ControllerState): RecordingMode | null {
  return state.recording?.mode ?? null;
}

export function recordingPaused(state: ControllerState): boolean {
  return state.recording?.paused === true;
}

// The recording waits for an earlier capture to stop before its own starts.
export function recordingStarting(state: ControllerState): boolean {
  return state.recording?.awaitsEarlierStop === true && !state.recording.stopping;
}

// The whole seconds a recording has run at `now`, pauses included; its clock
// holds still while it is paused, so a meeting stopped then is as long as its
// console shows.
export function recordingSeconds(recording: Recording | null, now: number): number {
  if (!recording) return 0;
  return meetingSeconds(recording.startedAt, recording.pausedAt ?? now);
}

// A meeting is the current recording: it records, or its stop runs.
export function meetingOpen(state: ControllerState): boolean {
  return state.recording?.mode === 'meeting';
}

// A meeting records and its stop was not asked for.
export function meetingCapturing(state: ControllerState): boolean {
  return state.recording?.mode === 'meeting' && !state.recording.stopping;
}

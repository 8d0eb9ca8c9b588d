import { invoke } from '../bridge';
import type { Deferred } from './appTypes';
import type { Store } from './finishingEntries';

// The capture → meeting hand-off: a capture's finish waits for the id its
// meeting's save answers.

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// The meeting id that the save of a capture's meeting answers, once it has.
export function captureMeeting(s: Store, captureId: number): Deferred<string | null> {
  let pending = s.get().captureMeetings[captureId];
  if (!pending) {
    pending = deferred();
    s.set((state) => ({ captureMeetings: { ...state.captureMeetings, [captureId]: pending! } }));
  }
  return pending;
}

function forgetCaptureMeeting(s: Store, captureId: number, pending: Deferred<string | null>): void {
  if (s.get().captureMeetings[captureId] !== pending) return;
  s.set((state) => {
    const rest = { ...state.captureMeetings };
    delete rest[captureId];
    return { captureMeetings: rest };
  });
}

export async function meetingIdForCapture(s: Store, captureId: number): Promise<string | null> {
  const pending = captureMeeting(s, captureId);
  try {
    return await pending.promise;
  } finally {
    forgetCaptureMeeting(s, captureId, pending);
  }
}

export async function attachMeetingAudio(id: string, path: string | null): Promise<void> {
  try {
    await invoke('library_set_meeting_audio_path', { id, path });
  } catch (error) {
    console.error('recording the meeting audio path failed', error);
  }
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, type CaptureFinished, type MeetingInput, type MeetingRecord, type SegmentInput, type TranscriptSegment } from '../bridge';
import type { LiveLine } from '../rules/liveLines';
import { defaultSettings } from '../rules/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { createAppStore } from './app';
import { finishMeeting } from './controllerMeeting';
import { meetingIdOf, stillFinishing } from './finishingMeeting';
import { polishOffered } from './meetingPolish';
import { APPEND_BATCH_MS } from './meetingSlice';
import { pendingWorkOf } from './pendingWork';
import { currentSettings, resetSettingsForTests, useSettingsStore } from './settings';
import { setMeetSelfName } from './speakerContext';
import { latestToast, recordToasts } from '../test/toasts';
import { useModelStore } from './models';

// The controller's finish of a meeting's capture reaches the store under test.
vi.mock('./controllerStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./controllerStore')>()),
  app: () => store.getState(),
}));

// A library behind the fake bridge: the meetings as the back end keeps them.
class FakeLibrary {
  readonly meetings = new Map<string, MeetingRecord>();
  private next = 1;
  // Failures to give, by command, before it works again.
  readonly failures = new Map<string, number>();
  // While set, saves and appends wait for it.
  saveGate: Promise<void> | null = null;
  appendGate: Promise<void> | null = null;

  constructor(bridge: FakeBridge) {
    const failing = (command: string) => {
      const left = this.failures.get(command) ?? 0;
      if (left <= 0) return false;
      this.failures.set(command, left - 1);
      return true;
    };
    bridge
      .on('library_save_meeting', async ({ meeting }) => {
        await this.saveGate;
        if (failing('library_save_meeting')) throw { code: 'storage_error', message: 'database is locked' };
        const id = `meeting-${this.next++}`;
        this.meetings.set(id, this.record(id, meeting));
        return id;
      })
      .on('library_append_meeting_segments', async ({ id, segments }) => {
        await this.appendGate;
        if (failing('library_append_meeting_segments')) throw { code: 'storage_error', message: 'disk full' };
        this.meeting(id).segments.push(...this.rows(segments));
        return segments.length;
      })
      .on('library_replace_meeting_segments', ({ id, segments }) => {
        const meeting = this.meeting(id);
        meeting.segments = this.rows(segments);
        Object.assign(meeting, { polished: true, polishAsked: false });
        return segments.length;
      })
      .on('library_set_meeting_polish_asked', ({ id, asked }) => {
        this.meeting(id).polishAsked = asked;
        return null;
      })
      .on('library_delete_meeting', ({ id }) => {
        this.meetings.delete(id);
        return null;
      })
      .on('library_update_meeting_title', ({ id, title }) => {
        this.meeting(id).title = title;
        return null;
      })
      .on('library_set_speaker_name', ({ id, speaker, name }) => {
        this.meeting(id).speakerNames.push({ speaker, name });
        return null;
      })
      .on('library_mark_meeting_untranscribed', ({ id, seconds }) => {
        const meeting = this.meeting(id);
        meeting.untranscribedSec = Math.max(meeting.untranscribedSec, seconds);
        return null;
      })
      .on('library_list_meetings', () => [...this.meetings.values()])
      .on('library_get_meeting', ({ id }) => structuredClone(this.meetings.get(id) ?? null))
      .on('library_list_dictations', () => []);
  }

  meeting(id: string): MeetingRecord {
    const meeting = this.meetings.get(id);
    if (!meeting) throw { code: 'meeting_not_found', message: `meeting not found: ${id}` };
    return meeting;
  }

  texts(id: string): string[] {
    return this.meeting(id).segments.map((segment) => segment.text);
  }

  private rows(segments: SegmentInput[]) {
    return segments.map((segment, index) => ({ id: index, ...segment, speaker: segment.speaker ?? null }));
  }

  private record(id: string, meeting: MeetingInput): MeetingRecord {
    return {
      id,
      title: meeting.title,
      createdAt: '2026-03-05T10:00:00+00:00',
      durationSec: meeting.durationSec ?? 0,
      language: meeting.language ?? null,
      modelId: meeting.modelId ?? null,
      audioPath: null,
      summary: meeting.summary ?? null,
      exportedPath: null,
      speakerCount: 0,
      source: 'meeting',
      untranscribedSec: 0,
      segments: this.rows(meeting.segments ?? []),
      actionItems: [],
      speakerNames: [],
    };
  }
}

let bridge: FakeBridge;
let library: FakeLibrary;
let store: ReturnType<typeof createAppStore>;

const segment = (session: number, startCs: number, text: string, speaker = 0, speakerName?: string): TranscriptSegment => ({
  startCs,
  stopCs: startCs + 100,
  text,
  speaker,
  liveSession: session,
  ...(speakerName ? { speakerName } : {}),
});

const texts = (lines: LiveLine[]) => lines.map((line) => line.text);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  const settings = defaultSettings();
  settings.typing.autoSpace = false;
  settings.engine.language = 'en';
  useSettingsStore.setState({ config: settings, loaded: true });
  setMeetSelfName('');
  bridge = installFakeBridge();
  library = new FakeLibrary(bridge);
  store = createAppStore();
});

afterEach(() => {
  vi.useRealTimers();
});

// Records a meeting on live session `session` with the given live lines,
// stops it with `pendingSecs` owed, and hands it to its save as the stop
// does; true when its save started.
async function recordAndStop(session: number, lines: TranscriptSegment[], pendingSecs: number, captureId = 1) {
  for (const line of lines) store.getState().handleLiveSegment(line, session);
  stop(captureId, session, store.getState().liveTranscriptions, pendingSecs);
  const started = phaseOf(captureId) !== 'awaiting-lines' && phaseOf(captureId) !== 'done';
  await vi.advanceTimersByTimeAsync(0);
  return started;
}

function stop(captureId: number, session: number | null, lines: LiveLine[], pendingSecs: number, etaSecs: number | null = pendingSecs ? 4 : null) {
  store.getState().finishStoppedMeeting({ captureId, session, lines, durationSec: 95, meetTitle: store.getState().liveMeetTitle, pendingSecs, etaSecs });
}

// The back end's word that the recording of `captureId`, stored as `row`, is complete.
const settledAs = (row: string, captureId: number) => ({
  captureId,
  kind: 'meeting' as const,
  row: row as string | null,
  audioPath: '/Recordings/a.wav',
  untranscribedSec: 4,
  deleted: false,
  silent: false,
});

const entry = (captureId = 1) => store.getState().finishingMeetings[captureId];
const phaseOf = (captureId = 1) => entry(captureId)?.state.phase;
// the captures whose meetings the page still finishes
const finishingCaptures = () =>
  Object.values(store.getState().finishingMeetings)
    .filter((meeting) => meeting.state.phase !== 'done')
    .map((meeting) => meeting.captureId);

describe('a whole meeting through the bridge', () => {
  it('records, saves at once, appends finishing lines, and replaces them with the polish', async () => {
    // live lines arrive out of order and are kept by start
    expect(
      await recordAndStop(7, [segment(7, 300, 'second'), segment(7, 100, 'first'), segment(7, 500, 'from Alice', 2, 'Alice')], 12),
    ).toBe(true);
    expect(texts(store.getState().liveTranscriptions)).toEqual(['first', 'second', 'from Alice']);
    const meetingId = await store.getState().meetingIdForCapture(1);
    expect(meetingId).toBe('meeting-1');
    expect(library.meeting('meeting-1')).toMatchObject({ title: 'Alice', durationSec: 95, language: 'en' });
    expect(library.meeting('meeting-1').speakerNames).toEqual([{ speaker: 2, name: 'Alice' }]);
    expect(entry()).toMatchObject({ state: { phase: 'saved', meetingId: 'meeting-1' }, savedLines: 3 });

    // finishing lines are appended in one batch after 1.5 s
    store.getState().handleLiveSegment(segment(7, 700, 'late one'), null);
    store.getState().handleLiveSegment(segment(7, 800, 'late two'), null);
    store.getState().applyLiveFinish({ session: 7, pendingSecs: 3, etaSecs: 1, done: false, failed: false });
    await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    expect(bridge.argsOf('library_append_meeting_segments')).toHaveLength(1);
    expect(library.texts('meeting-1')).toEqual(['first', 'second', 'from Alice', 'late one', 'late two']);

    // the finish ends: the entry goes away and the meeting stays
    store.getState().handleLiveSegment(segment(7, 900, 'last'), null);
    store.getState().applyLiveFinish({ session: 7, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(library.texts('meeting-1').at(-1)).toBe('last');
    expect(finishingCaptures()).toEqual([]);
    expect(store.getState().meetings.map((meeting) => meeting.id)).toEqual(['meeting-1']);

    // the polish replaces the stored lines and the live lines it was made from
    const polished = [
      { text: 'First, polished.', speaker: 'You', speakerId: 0, timestamp: '00:01', provisional: false },
      { text: 'Hello from Alice.', speaker: 'Alice', speakerId: 2, timestamp: '00:05', provisional: false },
    ];
    store.getState().offerMeetingPolish({ meetingId: 'meeting-1', run: async () => polished });
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe('offered');
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe('done');
    expect(library.texts('meeting-1')).toEqual(['First, polished.', 'Hello from Alice.']);
    expect(library.meeting('meeting-1').segments[0]).toMatchObject({ startCs: 100, speaker: 0 });
    expect(store.getState().liveTranscriptions).toBe(polished);
  });

  it('keeps a meeting whose save failed, tells the user, and saves it on a retry with its late lines', async () => {
    library.failures.set('library_save_meeting', 2);
    const toasts = recordToasts(store);
    expect(await recordAndStop(3, [segment(3, 100, 'kept line')], 5, 9)).toBe(true);
    expect(store.getState().toast?.text).toMatch(/couldn't save this meeting yet/);
    expect(library.meetings.size).toBe(0);
    expect(texts(store.getState().liveTranscriptions)).toEqual(['kept line']);
    const meetingId = store.getState().meetingIdForCapture(9);

    // finishing lines and the end of the finish arrive while the save is failing
    store.getState().handleLiveSegment(segment(3, 200, 'finishing line'), null);
    store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(entry(9)).toMatchObject({ state: { phase: 'retrying' }, report: { done: true } });

    await vi.advanceTimersByTimeAsync(60_000);
    await expect(meetingId).resolves.toBe('meeting-1');
    expect(library.texts('meeting-1')).toEqual(['kept line', 'finishing line']);
    expect(bridge.count('library_save_meeting')).toBe(3);
    expect(finishingCaptures()).toEqual([]);
    toasts.stop();
    expect(toasts.said.at(-1)).toBe('Meeting saved');
  });

  it('never drops a batch of finishing lines whose append failed', async () => {
    await recordAndStop(4, [segment(4, 100, 'live')], 20);
    library.failures.set('library_append_meeting_segments', 3);
    store.getState().handleLiveSegment(segment(4, 200, 'batch one'), null);
    await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS); // fails, waits for the next batch
    store.getState().handleLiveSegment(segment(4, 300, 'batch two'), null);
    await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS); // fails again
    store.getState().applyLiveFinish({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0); // the end fails too: the entry stays
    expect(phaseOf()).toBe('saved');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(library.texts('meeting-1')).toEqual(['live', 'batch one', 'batch two']);
    expect(finishingCaptures()).toEqual([]);
  });

  it('keeps a meeting saved empty whose lines could not be appended yet', async () => {
    await recordAndStop(5, [], 30);
    library.failures.set('library_append_meeting_segments', 1);
    store.getState().handleLiveSegment(segment(5, 100, 'only line'), null);
    store.getState().applyLiveFinish({ session: 5, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(library.meetings.has('meeting-1')).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(library.texts('meeting-1')).toEqual(['only line']);
    expect(library.meeting('meeting-1').title).toBe('Discussion: only line...');
  });
});

describe('retries that end', () => {
  it('stops appending to a meeting deleted while its last lines were finishing and drops its entry', async () => {
    await recordAndStop(6, [segment(6, 100, 'live')], 20);
    library.meetings.delete('meeting-1');
    store.getState().handleLiveSegment(segment(6, 200, 'late'), null);
    store.getState().applyLiveFinish({ session: 6, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1_000);
    expect(bridge.count('library_append_meeting_segments')).toBe(1);
    expect(finishingCaptures()).toEqual([]);
    expect(bridge.logLines()).toContain('meeting: meeting-1 is gone from the library; its 1 finishing line(s) are dropped');
  });

  it.each([
    ['appending finishing lines', 'library_append_meeting_segments', /couldn't store the last lines of a meeting/],
    ['saving a meeting', 'library_save_meeting', /couldn't save this meeting: database is locked/],
  ])('gives up %s after a bounded number of attempts and tells the user once', async (_what, command, told) => {
    if (command === 'library_save_meeting') library.failures.set(command, 1_000);
    await recordAndStop(8, [segment(8, 100, 'live')], 20);
    library.failures.set(command, 1_000);
    store.getState().handleLiveSegment(segment(8, 200, 'late'), null);
    store.getState().applyLiveFinish({ session: 8, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    const toasts: string[] = [];
    store.subscribe((state, before) => {
      if (state.toast && state.toast !== before.toast) toasts.push(state.toast.text);
    });
    await vi.advanceTimersByTimeAsync(60 * 60 * 1_000);
    const attempts = bridge.count(command as 'library_save_meeting');
    await vi.advanceTimersByTimeAsync(60 * 60 * 1_000);
    expect(bridge.count(command as 'library_save_meeting')).toBe(attempts);
    expect(attempts).toBeLessThan(30);
    expect(toasts.filter((text) => told.test(text))).toHaveLength(1);
  });
});

describe('stopping a meeting', () => {
  it('saves nothing for a meeting with no lines and nothing owed, and says so once its session has finished', async () => {
    expect(await recordAndStop(2, [], 0, 4)).toBe(false);
    const meetingId = store.getState().meetingIdForCapture(4);
    store.getState().applyLiveFinish({ session: 2, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await expect(meetingId).resolves.toBeNull();
    expect(bridge.count('library_save_meeting')).toBe(0);
    expect(phaseOf(4)).toBe('done');
  });

  it('saves nothing for a meeting stopped without a live session', async () => {
    stop(4, null, [], 0);
    await expect(store.getState().meetingIdForCapture(4)).resolves.toBeNull();
    expect(bridge.count('library_save_meeting')).toBe(0);
  });

  // Whether a meeting held only silence is the back end's to judge from its
  // audio: the page never removes one, and drops it from its lists when the
  // back end says it removed it, whichever comes first.
  it.each([
    { name: 'the session ends, then the back end removes it', order: ['done', 'silent'] },
    { name: 'the back end removes it before the session says it ended', order: ['silent', 'done'] },
  ])('saves a meeting without lines while audio is owed; $name', async ({ order }) => {
    expect(await recordAndStop(2, [], 8)).toBe(true);
    expect(library.meeting('meeting-1')).toMatchObject({ title: 'Recorded meeting', segments: [] });
    expect(store.getState().meetings.map((meeting) => meeting.id)).toEqual(['meeting-1']);
    const meetingId = store.getState().meetingIdForCapture(1);
    for (const step of order) {
      if (step === 'done') {
        store.getState().applyLiveFinish({ session: 2, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
      } else {
        expect(library.meetings.size).toBe(1);
        library.meetings.delete('meeting-1');
        store.getState().recordingSettled({ ...settledAs('meeting-1', 1), row: null, silent: true });
      }
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(bridge.count('library_delete_meeting')).toBe(0);
    await expect(meetingId).resolves.toBe('meeting-1');
    expect(store.getState().meetings).toEqual([]);
    expect(finishingCaptures()).toEqual([]);
  });

  // A capture's finish asks which meeting it polishes while the meeting
  // closes: it waits for the close and gets the row as the close left it.
  it.each([
    { name: 'a meeting saved empty, being retitled by its words', words: ['Budget review for the spring'], answer: 'meeting-1' },
  ])('hands a capture the meeting it closes as once closed: $name', async ({ words, answer }) => {
    await recordAndStop(2, [], 8);
    let close!: () => void;
    const closing = new Promise<void>((resolve) => (close = resolve));
    bridge.on('library_get_meeting', async ({ id }) => {
      await closing;
      return structuredClone(library.meetings.get(id) ?? null);
    });
    words.forEach((text, index) => store.getState().handleLiveSegment(segment(2, 100 * (index + 1), text), null));
    store.getState().applyLiveFinish({ session: 2, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(phaseOf()).toBe('closing');
    const handed = store.getState().meetingIdForCapture(1);
    close();
    await vi.advanceTimersByTimeAsync(0);
    await expect(handed).resolves.toBe(answer);
  });

  it('retitles a meeting saved empty once its words arrive', async () => {
    await recordAndStop(2, [], 8);
    store.getState().handleLiveSegment(segment(2, 100, 'Budget review for the spring'), null);
    store.getState().applyLiveFinish({ session: 2, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(library.meeting('meeting-1').title).toBe('Discussion: Budget review for the...');
    expect(bridge.logLines()).toContain('meeting: titled from transcript once its words arrived');
  });

  it('never deletes the meeting of a failed finish', async () => {
    await recordAndStop(2, [], 8);
    store.getState().applyLiveFinish({ session: 2, pendingSecs: 6.5, etaSecs: null, done: true, failed: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(library.meetings.size).toBe(1);
    expect(entry()).toMatchObject({ state: { phase: 'done', meetingId: 'meeting-1' }, report: { failed: true, pendingSecs: 6.5 } });
  });

  it('applies a finish that arrived before the stop made its entry', async () => {
    store.getState().applyLiveFinish({ session: 6, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    expect(await recordAndStop(6, [segment(6, 100, 'hello')], 4)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(library.texts('meeting-1')).toEqual(['hello']);
    expect(finishingCaptures()).toEqual([]);
  });

  it('remembers early finishes of at most 16 sessions', async () => {
    for (let session = 100; session <= 116; session += 1) {
      store.getState().applyLiveFinish({ session, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    }
    stop(1, 100, [], 5, null);
    stop(2, 101, [], 5, null);
    expect(entry(1)?.report.done).toBe(false);
    expect(entry(2)?.report.done).toBe(true);
  });

  it('buffers lines that arrive while the first save is under way and appends them in one batch', async () => {
    let openGate!: () => void;
    library.saveGate = new Promise((resolve) => (openGate = resolve));
    stop(2, 8, [], 3, 1);
    store.getState().handleLiveSegment(segment(8, 100, 'a'), null);
    store.getState().handleLiveSegment(segment(8, 200, 'b'), null);
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.count('library_append_meeting_segments')).toBe(0);
    openGate();
    await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    expect(bridge.argsOf('library_append_meeting_segments')).toEqual([
      { id: 'meeting-1', segments: [
        { startCs: 100, stopCs: 100, speaker: 0, text: 'a' },
        { startCs: 200, stopCs: 200, speaker: 0, text: 'b' },
      ] },
    ]);
  });

  it('leaves a line no meeting of the page waits for to the back end, which holds it', async () => {
    store.getState().handleLiveSegment(segment(42, 100, 'stray'), null);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('library_save_meeting')).toBe(0);
    expect(finishingCaptures()).toEqual([]);
    expect(bridge.logLines()).toContain('live line for session 42: no meeting of this page waits for it; left to the back end');
    store.getState().handleLiveSegment({ ...segment(0, 0, 'no session'), liveSession: undefined }, null);
    expect(store.getState().liveTranscriptions).toEqual([]);
  });

  it('titles a meeting by its participants, never by the user', async () => {
    setMeetSelfName('  Dana Levi ');
    await recordAndStop(1, [
      segment(1, 100, 'a', 2, 'Dana Levi'),
      segment(1, 200, 'b', 3, 'Alice'),
      segment(1, 300, 'c', 4, 'Bob'),
      segment(1, 400, 'd', 5, 'Carol'),
      segment(1, 500, 'e', 6, 'Dave'),
    ], 0);
    expect(library.meeting('meeting-1').title).toBe('Alice, Bob, Carol +1');
  });
});

describe('polish', () => {
  const job = (meetingId: string, lines: LiveLine[] | Error | { code: string; message: string }) => ({
    meetingId,
    run: async () => {
      if (Array.isArray(lines)) return lines;
      throw lines;
    },
  });

  it('only shows a toast while the meeting still finishes; the offer stays', async () => {
    await recordAndStop(5, [segment(5, 100, 'x')], 10);
    store.getState().offerMeetingPolish(job('meeting-1', []));
    store.getState().acceptMeetingPolish('meeting-1');
    expect(store.getState().toast?.text).toBe('Polish is available once the transcript has finished.');
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe('offered');
  });

  it.each([
    ['no lines', [], 'failed'],
    ['a cancel the user did not ask for', { code: 'cancelled', message: 'the meeting polish was cancelled' }, 'offered'],
    ['an engine failure', { code: 'internal_error', message: 'kesto died' }, 'failed'],
  ])('%s ends as %s and leaves the transcript', async (_, result, state) => {
    await finishedMeetings(1);
    await store.getState().startMeetingPolish(job('meeting-1', result as LiveLine[]));
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe(state);
    expect(library.texts('meeting-1')).toEqual(['live 1']);
  });

  it('remembers a bounded number of ended polishes, without their jobs, and never drops one offered', async () => {
    const polished = [{ text: 'y', speaker: 'You', speakerId: 0, timestamp: '00:00', provisional: false }];
    await finishedMeetings(40);
    store.getState().offerMeetingPolish(job('meeting-1', []));
    for (let index = 2; index <= 40; index += 1) await store.getState().startMeetingPolish(job(`meeting-${index}`, polished));
    const polishes = store.getState().meetingPolishes;
    expect(Object.keys(polishes).length).toBeLessThanOrEqual(17);
    expect(polishes['meeting-1']?.state).toBe('offered');
    expect(polishes['meeting-40']).toEqual({ state: 'done' });
  });

  it('ignores the answer of a polish that was cancelled meanwhile', async () => {
    await finishedMeetings(1);
    let finish!: (lines: LiveLine[]) => void;
    const running = store.getState().startMeetingPolish({
      meetingId: 'meeting-1',
      run: () => new Promise((resolve) => (finish = resolve)),
    });
    await store.getState().cancelMeetingPolish('meeting-1');
    finish([{ text: 'late', speaker: 'You', speakerId: 0, timestamp: '00:00', provisional: false }]);
    await running;
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe('cancelled');
    expect(library.texts('meeting-1')).toEqual(['live 1']);
    expect(bridge.count('engine_cancel_meeting_polish')).toBe(1);
  });
});

// The back end runs one polish job: a second start cancels the first, as a
// cancel does, and answers it "cancelled".
class FakePolishEngine {
  private current: { reject: (error: unknown) => void; resolve: (reply: { segments: TranscriptSegment[] }) => void } | null = null;
  // the sources of each start, in order, and of each job a start cancelled
  readonly started: string[] = [];
  readonly superseded: string[] = [];
  private running: string | null = null;
  // told of each start, with its first source
  onStart: (wavPath: string) => void = () => {};

  constructor(bridge: FakeBridge) {
    bridge
      .on('engine_transcribe_meeting', ({ opts }) => {
        const wav = opts.sources[0]?.wavPath ?? '';
        if (this.running !== null) this.superseded.push(this.running);
        this.end()?.reject(CANCELLED);
        this.started.push(wav);
        this.onStart(wav);
        this.running = wav;
        return new Promise((resolve, reject) => (this.current = { resolve, reject }));
      })
      .on('engine_cancel_meeting_polish', () => {
        const job = this.end();
        job?.reject(CANCELLED);
        return job !== null;
      });
  }

  // The running job answers with one polished line: "polished <n>" for
  // meeting n's, unless told.
  answer(text = `polished ${/meeting-(\d+)/.exec(this.running ?? '')?.[1]}`): void {
    this.end()?.resolve({ segments: [{ startCs: 0, stopCs: 100, text, speaker: 0 }] });
  }

  // The running job found nothing to say.
  answerNothing(): void {
    this.end()?.resolve({ segments: [] });
  }

  // The meeting whose polish runs, when one does.
  runningMeeting(): string | null {
    return /meeting-\d+/.exec(this.running ?? '')?.[0] ?? null;
  }

  // Another job (a file's) took the slot: the running one answers cancelled.
  drop(): void {
    this.end()?.reject(CANCELLED);
  }

  private end() {
    const job = this.current;
    this.current = null;
    this.running = null;
    return job;
  }
}

const CANCELLED = { code: 'cancelled', message: 'the meeting polish was cancelled' };
const ENGINE_STOPPED = "The speech engine isn't running, so this transcript can't be polished now. Choose Try again on Home to start it, then polish.";

// A polish of the meeting as the page makes it: its recording, sent to the
// back end's polish.
const enginePolish = (meetingId: string) => ({
  meetingId,
  run: async () => {
    const reply = await invoke('engine_transcribe_meeting', { opts: { sources: [{ wavPath: `/scratch/${meetingId}.wav`, speaker: 0, strongSpeech: true }] } });
    return reply.segments.map((line) => ({ text: line.text, speaker: 'You', speakerId: 0, timestamp: '00:00', provisional: false }));
  },
});

const polishOf = (meetingId: string) => store.getState().meetingPolishes[meetingId]?.state;
// the job that runs the meeting's polish, where its polish keeps one
const polishJobOf = (meetingId: string) => {
  const polish = store.getState().meetingPolishes[meetingId];
  return polish && 'job' in polish ? polish.job : undefined;
};

// Meetings 1..count, recorded, stored and finished.
async function finishedMeetings(count: number) {
  for (let index = 1; index <= count; index += 1) {
    store.getState().clearLiveTranscriptions();
    await recordAndStop(index, [segment(index, 100, `live ${index}`)], 0, index);
    store.getState().applyLiveFinish({ session: index, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
  }
}

describe('polish, one meeting at a time', () => {
  let engine: FakePolishEngine;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
  });

  // `press n` offers and accepts meeting n's polish, `stop n` is the user's
  // Stop on it, `answer` the running job's answer, `drop` another job taking
  // the back end's slot.
  it.each([
    {
      name: 'the second meeting waits for the first, then is polished',
      order: ['press 1', 'press 2', 'answer', 'answer'],
      states: ['done', 'done'],
      texts: [['polished 1'], ['polished 2']],
    },
    {
      name: 'the user stops the first: the second runs',
      order: ['press 1', 'press 2', 'stop 1', 'answer'],
      states: ['cancelled', 'done'],
      texts: [['live 1'], ['polished 2']],
    },
    {
      name: 'the user stops the waiting one: the first runs on',
      order: ['press 1', 'press 2', 'stop 2', 'answer'],
      states: ['done', 'cancelled'],
      texts: [['polished 1'], ['live 2']],
    },
    {
      name: 'a press on a meeting already waiting starts nothing more',
      order: ['press 1', 'press 2', 'press 2', 'answer', 'answer'],
      states: ['done', 'done'],
      texts: [['polished 1'], ['polished 2']],
    },
    {
      name: 'another job takes the slot: the meeting is offered again, and polished on the next press',
      order: ['press 1', 'drop', 'press 1', 'answer'],
      states: ['done', undefined],
      texts: [['polished 1'], ['live 2']],
    },
  ])('$name', async ({ order, states, texts: expected }) => {
    await finishedMeetings(2);
    for (const step of order) {
      const [verb, which] = step.split(' ');
      const meetingId = `meeting-${which}`;
      if (verb === 'press') {
        if (!polishJobOf(meetingId)) store.getState().offerMeetingPolish(enginePolish(meetingId));
        store.getState().acceptMeetingPolish(meetingId);
      } else if (verb === 'stop') {
        await store.getState().cancelMeetingPolish(meetingId);
      } else if (verb === 'answer') {
        engine.answer();
      } else {
        engine.drop();
      }
      await vi.advanceTimersByTimeAsync(0);
      if (step === 'press 2') expect(polishOf('meeting-2')).toBe('waiting');
      if (verb === 'drop') expect(polishOf('meeting-1')).toBe('offered');
    }
    expect(engine.superseded).toEqual([]);
    expect([polishOf('meeting-1'), polishOf('meeting-2')]).toEqual(states);
    expect([library.texts('meeting-1'), library.texts('meeting-2')]).toEqual(expected);
  });
});

// A polish replaces what the meeting holds: it runs only once every line of
// the meeting is stored, whatever the order of its lines' appends and the
// end of its session.
describe('polish of a meeting whose last lines are still on their way', () => {
  let engine: FakePolishEngine;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
  });

  it.each([
    { name: 'the last batch failed and waits for its retry', order: ['line', 'fail append', 'batch', 'done', 'press', 'retry', 'press'] },
    { name: 'the last batch is on its way', order: ['line', 'hold append', 'batch', 'done', 'press', 'release', 'press'] },
    { name: 'the session ended with a line not sent yet', order: ['line', 'fail append', 'done', 'press', 'retry', 'press'] },
  ])('$name', async ({ order }) => {
    await recordAndStop(3, [segment(3, 100, 'live')], 20);
    store.getState().offerMeetingPolish(enginePolish('meeting-1'));
    let release = () => {};
    let presses = 0;
    const toasts = recordToasts(store);
    for (const step of order) {
      if (step === 'line') store.getState().handleLiveSegment(segment(3, 200, 'late'), null);
      else if (step === 'fail append') library.failures.set('library_append_meeting_segments', 2);
      else if (step === 'hold append') library.appendGate = new Promise((resolve) => (release = resolve));
      else if (step === 'done') store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
      else if (step === 'press') store.getState().acceptMeetingPolish('meeting-1');
      else if (step === 'release') release();
      await vi.advanceTimersByTimeAsync(step === 'batch' ? APPEND_BATCH_MS : step === 'retry' ? 60_000 : 0);
      if (step === 'press' && presses++ === 0) {
        expect(engine.started).toEqual([]);
        expect(polishOf('meeting-1')).toBe('offered');
      }
    }
    toasts.stop();
    expect(toasts.said).toContain('Polish is available once the transcript has finished.');
    expect(library.texts('meeting-1')).toEqual(['live', 'late']);
    expect(engine.started).toHaveLength(1);
    engine.answer('polished');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(library.texts('meeting-1')).toEqual(['polished']);
  });
});

// With the polish on "always", a meeting stopped while its lines are still
// on their way is polished on its own once every line of it is stored,
// through the one-at-a-time polish queue, whatever the order in which its
// lines, its session's end, the capture's finish (which reads the policy),
// another meeting's polish and the user come. When the moment comes and
// nothing can be polished, it ends offered with the reason told, dropped
// for a meeting the user deleted, cancelled for the user's Stop.
describe('polish on "always" of a meeting still finishing', () => {
  let engine: FakePolishEngine;
  let releaseAppend: () => void;
  let releaseSave: () => void;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
    releaseAppend = () => {};
    releaseSave = () => {};
    useSettingsStore.setState((state) => ({ config: { ...state.config, engine: { ...state.config.engine, meetingPolish: 'always' } } }));
    useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null, engineDevice: null });
  });
  afterEach(() => {
    useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null });
  });

  // The capture's finish of meeting 1 (session 3, capture 1): its
  // recording, polished as "polished 1".
  const captureFinished: CaptureFinished = {
    captureId: 1,
    wavPath: '/scratch/meeting-1.wav',
    durationSec: 95,
    hasSpeech: true,
    sources: [{ kind: 'mic', wavPath: '/scratch/meeting-1.wav', hasSpeech: true, strongSpeech: true, strongMs: 5_000 }],
  };

  const settledDeleted = () => store.getState().recordingSettled({ ...settledAs('meeting-1', 1), row: null, deleted: true });

  const steps: Record<string, () => Promise<unknown> | void> = {
    // meeting 1 stops with a line shown and 20 s owed
    stop: () => recordAndStop(3, [segment(3, 100, 'live')], 20),
    'hold save': () => void (library.saveGate = new Promise((resolve) => (releaseSave = resolve))),
    'save answers': () => releaseSave(),
    // its last line arrives and its batch goes, held on its way
    line: async () => {
      library.appendGate = new Promise((resolve) => (releaseAppend = resolve));
      store.getState().handleLiveSegment(segment(3, 200, 'late'), null);
      await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    },
    stored: () => {
      library.appendGate = null;
      releaseAppend();
    },
    done: () => store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false }),
    'cut short': () => store.getState().applyLiveFinish({ session: 3, pendingSecs: 6.5, etaSecs: null, done: true, failed: true }),
    policy: () => void finishMeeting(captureFinished, currentSettings()),
    // meeting 2, finished, has its polish running
    other: async () => {
      store.getState().clearLiveTranscriptions();
      await recordAndStop(4, [segment(4, 100, 'live 2')], 0, 2);
      store.getState().applyLiveFinish({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
      await vi.advanceTimersByTimeAsync(0);
      void store.getState().startMeetingPolish(enginePolish('meeting-2'));
    },
    'other answers': () => engine.answer(),
    'engine stops': () => useModelStore.setState({ modelStatus: 'none', modelError: 'kesto exited with status 9', modelFailure: 'engine' }),
    'engine is back': () => useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null }),
    cancel: () => store.getState().cancelMeetingPolish('meeting-1'),
    // the user deletes meeting 1; the back end settles its recording as deleted
    delete: async () => {
      await store.getState().deleteMeeting('meeting-1');
      settledDeleted();
    },
    // the back end's word of the deletion comes before the delete's answer
    'deleted, told first': () => {
      library.meetings.delete('meeting-1');
      settledDeleted();
    },
  };

  it.each([
    { name: 'the policy is read before its last line comes', order: ['stop', 'policy', 'line', 'stored', 'done'], ends: 'polished' },
    { name: 'its session ends before its last line is stored', order: ['stop', 'line', 'policy', 'done', 'stored'], ends: 'polished' },
    { name: 'its last line is stored after its session ended', order: ['stop', 'line', 'done', 'policy', 'stored'], ends: 'polished' },
    { name: 'the policy is read once it has finished', order: ['stop', 'line', 'stored', 'done', 'policy'], ends: 'polished' },
    { name: 'the policy is read before its save answered', order: ['hold save', 'stop', 'policy', 'line', 'save answers', 'stored', 'done'], ends: 'polished' },
    { name: "another meeting's polish runs when it finishes", order: ['stop', 'policy', 'other', 'line', 'stored', 'done', 'other answers'], ends: 'polished' },
    { name: "another meeting's polish started before the policy was read", order: ['stop', 'other', 'policy', 'line', 'done', 'stored'], ends: 'polished' },
    { name: 'a cut short meeting is polished from its recording', order: ['stop', 'policy', 'line', 'stored', 'cut short'], ends: 'polished' },
    { name: 'a cut short meeting whose recording gives nothing', order: ['stop', 'policy', 'cut short', 'nothing found'], ends: 'failed' },
    { name: 'the engine stopped when it finished', order: ['stop', 'policy', 'line', 'engine stops', 'stored', 'done'], ends: 'offered' },
    { name: 'the engine came back before it finished', order: ['stop', 'engine stops', 'policy', 'line', 'engine is back', 'stored', 'done'], ends: 'polished' },
    { name: 'the user stops its polish while it finishes', order: ['stop', 'policy', 'line', 'cancel', 'stored', 'done'], ends: 'cancelled' },
    { name: 'the user stops its polish once it runs', order: ['stop', 'policy', 'line', 'stored', 'done', 'cancel'], ends: 'cancelled' },
    { name: 'the user deletes it while it finishes', order: ['stop', 'policy', 'line', 'delete', 'stored', 'done'], ends: 'deleted' },
    { name: 'the deletion is told before the delete answered', order: ['stop', 'policy', 'line', 'deleted, told first', 'stored', 'done'], ends: 'deleted' },
    { name: 'the user deletes it before the policy is read', order: ['stop', 'line', 'delete', 'policy', 'stored', 'done'], ends: 'deleted' },
    { name: "the user deletes it while it waits for another meeting's polish", order: ['stop', 'other', 'policy', 'line', 'stored', 'done', 'delete', 'other answers'], ends: 'deleted' },
  ])('$name: $ends', async ({ order, ends }) => {
    const toasts = recordToasts(store);
    // what meeting 1 held each time its polish started (null: it was gone)
    const heldAtStart: (string[] | null)[] = [];
    engine.onStart = (wavPath) => {
      if (wavPath === captureFinished.wavPath) heldAtStart.push(library.meetings.has('meeting-1') ? library.texts('meeting-1') : null);
    };
    const done: string[] = [];
    for (const step of order) {
      if (step === 'nothing found') engine.answerNothing();
      else await steps[step]!();
      await vi.advanceTimersByTimeAsync(0);
      done.push(step);
      // the page shows it waiting while it finishes
      const saved = entry(1) && meetingIdOf(entry(1)!.state) === 'meeting-1';
      if (done.includes('policy') && saved && stillFinishing(entry(1)!) && !done.includes('cancel') && ends !== 'deleted')
        expect(polishOf('meeting-1')).toBe('waiting');
    }
    // each polish that still runs answers, one after the other
    for (let turn = 0; turn < 3 && engine.runningMeeting() !== null; turn += 1) {
      engine.answer();
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    toasts.stop();
    expect(engine.superseded).toEqual([]);
    if (order.includes('other')) expect([polishOf('meeting-2'), library.texts('meeting-2')]).toEqual(['done', ['polished 2']]);
    const told = toasts.said.filter((text) => text === ENGINE_STOPPED);
    const lines = order.includes('line') ? ['live', 'late'] : ['live'];
    if (ends === 'polished') {
      expect(heldAtStart).toEqual([lines]);
      expect([polishOf('meeting-1'), library.texts('meeting-1')]).toEqual(['done', ['polished 1']]);
    } else if (ends === 'failed') {
      // offered again, its bar saying the polish found nothing
      expect(heldAtStart).toEqual([lines]);
      expect([polishOf('meeting-1'), polishOffered(store.getState(), 'meeting-1')]).toEqual(['failed', true]);
    } else if (ends === 'offered') {
      expect(heldAtStart).toEqual([]);
      expect(told).toHaveLength(1);
      expect([polishOf('meeting-1'), polishOffered(store.getState(), 'meeting-1')]).toEqual(['offered', true]);
    } else if (ends === 'cancelled') {
      expect(polishOf('meeting-1')).toBe('cancelled');
      expect(library.texts('meeting-1')).toEqual(lines);
    } else {
      expect(heldAtStart).toEqual([]);
      expect(library.meetings.has('meeting-1')).toBe(false);
      expect([undefined, 'cancelled']).toContain(polishOf('meeting-1'));
    }
    if (ends !== 'offered') expect(told).toEqual([]);
  });
});

// A press the app cannot act on says why and keeps the offer; one that the
// engine failed comes back.
describe('polish while the speech engine is stopped', () => {
  let engine: FakePolishEngine;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
    useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null });
  });
  afterEach(() => {
    useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null });
  });
  const engineStops = () =>
    useModelStore.setState({ modelStatus: 'none', modelError: 'kesto exited with status 9', modelFailure: 'engine' });
  const engineIsBack = () => useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null });

  it('says why, keeps the offer, and polishes once the engine is back', async () => {
    await finishedMeetings(1);
    store.getState().offerMeetingPolish(enginePolish('meeting-1'));
    engineStops();
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(latestToast(store.getState())?.text).toBe(ENGINE_STOPPED);
    expect(polishOf('meeting-1')).toBe('offered');
    expect(engine.started).toEqual([]);
    engineIsBack();
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    engine.answer('polished');
    await vi.advanceTimersByTimeAsync(0);
    expect(polishOf('meeting-1')).toBe('done');
    expect(library.texts('meeting-1')).toEqual(['polished']);
  });

  it.each([
    { name: 'the engine stops while it polishes', stopsFirst: true, state: 'offered', told: ENGINE_STOPPED },
    { name: 'the polish fails with the engine running', stopsFirst: false, state: 'failed', told: undefined },
  ])('$name: the offer comes back', async ({ stopsFirst, state, told }) => {
    await finishedMeetings(1);
    bridge.on('engine_transcribe_meeting', () => {
      if (stopsFirst) engineStops();
      throw { code: 'internal_error', message: 'kesto died' };
    });
    store.getState().offerMeetingPolish(enginePolish('meeting-1'));
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(polishOf('meeting-1')).toBe(state);
    expect(latestToast(store.getState())?.text).toBe(told);
    expect(polishJobOf('meeting-1')).toBeDefined();
    engineIsBack();
    engine = new FakePolishEngine(bridge);
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    engine.answer('polished');
    await vi.advanceTimersByTimeAsync(0);
    expect(library.texts('meeting-1')).toEqual(['polished']);
  });

  it('offers a meeting cut short before the last quit from its kept recording', async () => {
    await finishedMeetings(1);
    Object.assign(library.meeting('meeting-1'), { audioPath: '/Recordings/Meeting.wav', untranscribedSec: 42 });
    await store.getState().loadLibrary();
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.started).toEqual(['/Recordings/Meeting.wav']);
    expect(polishOf('meeting-1')).toBe('running');
    engine.answer('polished');
    await vi.advanceTimersByTimeAsync(0);
    expect(library.texts('meeting-1')).toEqual(['polished']);
  });
});

// The library's list follows a finishing meeting by reloading that meeting
// alone, however many others it holds.
describe('the library while a meeting finishes', () => {
  it('reloads only the meeting that changed', async () => {
    for (let index = 0; index < 30; index += 1) await invoke('library_save_meeting', { meeting: { title: `Older ${index}`, segments: [] } });
    await store.getState().loadLibrary();
    await recordAndStop(3, [segment(3, 100, 'live')], 20);
    const before = bridge.count('library_get_meeting');
    for (let batch = 1; batch <= 5; batch += 1) {
      store.getState().handleLiveSegment(segment(3, 100 + batch * 100, `late ${batch}`), null);
      await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    }
    store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    const reloaded = bridge.argsOf('library_get_meeting').slice(before).map((args) => args.id);
    expect(new Set(reloaded)).toEqual(new Set(['meeting-31']));
    const shown = store.getState().meetings;
    expect(shown).toHaveLength(31);
    expect(shown.find((meeting) => meeting.id === 'meeting-31')?.transcriptions.map((line) => line.text)).toEqual(
      ['live', 'late 1', 'late 2', 'late 3', 'late 4', 'late 5'],
    );
  });
});

describe('work not stored yet', () => {
  it('lists finishing lines whose append failed until they are stored, also after their session finished', async () => {
    await recordAndStop(4, [segment(4, 100, 'Weekly numbers first')], 20);
    library.failures.set('library_append_meeting_segments', 2);
    store.getState().handleLiveSegment(segment(4, 200, 'late one'), null);
    store.getState().handleLiveSegment(segment(4, 300, 'late two'), null);
    await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    store.getState().applyLiveFinish({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(pendingWorkOf(store.getState())).toEqual([
      { kind: 'meeting-lines', label: '2 lines of “Discussion: Weekly numbers first...”' },
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(library.texts('meeting-1')).toEqual(['Weekly numbers first', 'late one', 'late two']);
    expect(pendingWorkOf(store.getState())).toEqual([]);
  });

  it('lists a meeting and a dictation whose saves wait for a retry, until they are stored', async () => {
    library.failures.set('library_save_meeting', 1);
    let dictationFails = 1;
    bridge.on('library_save_dictation', () => {
      if (dictationFails-- > 0) throw { code: 'storage_error', message: 'database is locked' };
      return 'dictation-1';
    });
    await recordAndStop(3, [segment(3, 100, 'Budget review'), segment(3, 200, 'next')], 0);
    await store.getState().addDictation('Remember to send the slides to everyone before Friday please', 4);
    expect(pendingWorkOf(store.getState())).toEqual([
      { kind: 'meeting-save', label: '2 lines of “Discussion: Budget review next...”' },
      { kind: 'dictation-save', label: 'a dictation: “Remember to send the slides to everyone…”' },
    ]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(pendingWorkOf(store.getState())).toEqual([]);
    expect(bridge.argsOf('library_save_dictation').at(-1)).toEqual({
      text: 'Remember to send the slides to everyone before Friday please',
      captureId: 4,
    });
  });

  // A save or append under way is work not stored yet: a quit now loses it,
  // whether it is the first try or a retry that waits on a locked database.
  it.each([
    { name: "a meeting's first save", stage: 'save', failures: 0, kind: 'meeting-save' },
    { name: "a meeting's save retried", stage: 'save', failures: 1, kind: 'meeting-save' },
    { name: 'an append of finishing lines', stage: 'append', failures: 0, kind: 'meeting-lines' },
    { name: 'an append of finishing lines retried', stage: 'append', failures: 1, kind: 'meeting-lines' },
    { name: "a dictation's first save", stage: 'dictation', failures: 0, kind: 'dictation-save' },
    { name: "a dictation's save retried", stage: 'dictation', failures: 1, kind: 'dictation-save' },
  ])('lists $name while the library has not answered', async ({ stage, failures, kind }) => {
    let open: () => void = () => {};
    const gate = new Promise<void>((resolve) => (open = resolve));
    const pendingKinds = () => pendingWorkOf(store.getState()).map((work) => work.kind);
    if (stage === 'append') {
      await recordAndStop(4, [segment(4, 100, 'Weekly numbers first')], 20);
      library.failures.set('library_append_meeting_segments', failures);
      store.getState().handleLiveSegment(segment(4, 200, 'late one'), null);
      if (failures) {
        // the batch fails; the session's finish tries its lines again
        await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
        library.appendGate = gate;
        store.getState().applyLiveFinish({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
      } else {
        library.appendGate = gate;
      }
      await vi.advanceTimersByTimeAsync(APPEND_BATCH_MS);
    } else if (stage === 'save') {
      library.failures.set('library_save_meeting', failures);
      if (!failures) library.saveGate = gate;
      await recordAndStop(3, [segment(3, 100, 'Budget review')], 0);
      library.saveGate = gate;
      await vi.advanceTimersByTimeAsync(failures ? 60_000 : 0);
    } else {
      let fails = failures;
      bridge.on('library_save_dictation', async () => {
        if (fails-- > 0) throw { code: 'storage_error', message: 'database is locked' };
        await gate;
        return 'dictation-1';
      });
      void store.getState().addDictation('Call the bank', 4);
      await vi.advanceTimersByTimeAsync(failures ? 60_000 : 0);
    }
    expect(pendingKinds()).toEqual([kind]);
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(pendingKinds()).toEqual([]);
  });

  // Tries that ran out leave the work unsaved: it stays listed (so the quit
  // question never says all is saved over it) until the back end completes
  // the recording.
  it.each([
    { name: "a meeting's save", command: 'library_save_meeting', kind: 'meeting-save', label: '2 lines of “Discussion: never stored...”' },
    { name: "a meeting's finishing lines", command: 'library_append_meeting_segments', kind: 'meeting-lines', label: '1 line of “Discussion: never stored...”' },
  ])('keeps $name listed once its tries ran out, until the back end settles it', async ({ command, kind, label }) => {
    if (command === 'library_save_meeting') library.failures.set(command, 1_000);
    await recordAndStop(3, [segment(3, 100, 'never stored')], 20);
    library.failures.set(command, 1_000);
    store.getState().handleLiveSegment(segment(3, 200, 'late'), null);
    store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1_000);
    expect(phaseOf()).toBe('not-saved');
    expect(pendingWorkOf(store.getState())).toEqual([{ kind, label }]);
    store.getState().recordingSettled({ captureId: 1, kind: 'meeting', row: 'meeting-7', audioPath: null, untranscribedSec: 0, deleted: false, silent: false });
    expect(pendingWorkOf(store.getState())).toEqual([]);
  });

  it('keeps a dictation listed once its tries ran out', async () => {
    bridge.on('library_save_dictation', () => {
      throw { code: 'storage_error', message: 'database is locked' };
    });
    void store.getState().addDictation('Call the bank', 4);
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1_000);
    expect(pendingWorkOf(store.getState())).toEqual([{ kind: 'dictation-save', label: 'a dictation: “Call the bank”' }]);
  });
});

// A meeting whose live finish failed or gave up seconds is marked cut short
// by the back end, which alone writes a recording's outcome after its stop:
// whatever the order of the finish's end and the save's answer, the page
// saves the lines once and never marks the row or links its audio.
describe('a meeting cut short', () => {
  const failed = (session: number, pendingSecs: number) =>
    store.getState().applyLiveFinish({ session, pendingSecs, etaSecs: null, done: true, failed: true });
  const whole = (session: number) =>
    store.getState().applyLiveFinish({ session, pendingSecs: 0, etaSecs: 0, done: true, failed: false });

  it.each([
    {
      name: 'the finish fails after the save answered',
      run: async () => {
        await recordAndStop(2, [segment(2, 100, 'hello')], 8);
        failed(2, 6.5);
      },
      marked: 6.5,
    },
    {
      name: 'the finish fails while the save is under way',
      run: async () => {
        let open!: () => void;
        library.saveGate = new Promise((done) => (open = done));
        await recordAndStop(2, [segment(2, 100, 'hello')], 8);
        failed(2, 6.5);
        await vi.advanceTimersByTimeAsync(0);
        expect(bridge.count('library_mark_meeting_untranscribed')).toBe(0);
        open();
      },
      marked: 6.5,
    },
    {
      name: 'the finish failed before the stop made its entry',
      run: async () => {
        failed(2, 12);
        await recordAndStop(2, [segment(2, 100, 'hello')], 8);
      },
      marked: 12,
    },
    {
      name: 'a saved-empty meeting gets its finishing lines, then the finish gives up seconds',
      run: async () => {
        await recordAndStop(2, [], 8);
        store.getState().handleLiveSegment(segment(2, 100, 'late words'), null);
        failed(2, 3);
      },
      marked: 3,
    },
    {
      name: 'the save is tried again after a failure and answers after the finish failed',
      run: async () => {
        library.failures.set('library_save_meeting', 1);
        await recordAndStop(2, [segment(2, 100, 'hello')], 8);
        failed(2, 6.5);
      },
      marked: 6.5,
    },
    {
      name: 'the finish ends whole',
      run: async () => {
        await recordAndStop(2, [segment(2, 100, 'hello')], 8);
        whole(2);
      },
      marked: null,
    },
  ])('$name', async ({ run, marked }) => {
    await run();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count('library_mark_meeting_untranscribed')).toBe(0);
    expect(bridge.count('library_set_meeting_audio_path')).toBe(0);
    expect(library.meetings.size).toBe(1);
    expect(entry()).toMatchObject({ state: { phase: 'done', meetingId: 'meeting-1' }, report: { failed: marked !== null } });
    if (marked !== null) expect(entry()?.report.pendingSecs).toBe(marked);
  });

  it('marks nothing when the meeting could not be saved at all', async () => {
    library.failures.set('library_save_meeting', 99);
    await recordAndStop(2, [segment(2, 100, 'hello')], 8);
    failed(2, 6.5);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(bridge.count('library_mark_meeting_untranscribed')).toBe(0);
  });
});

// The back end's word that a recording is complete ends the page's part in
// its meeting, whatever the page still had on its way; a deleted row is
// answered as no meeting.
describe('a recording the back end settled', () => {
  const settled = (deleted = false) =>
    store.getState().recordingSettled({ ...settledAs('meeting-1', 1), row: deleted ? null : 'meeting-1', deleted });

  it.each([
    { name: 'while its save waits for the locked library', order: ['fail save', 'settled', 'retry'], saves: 1 },
    { name: 'while its last lines wait for their batch', order: ['saved', 'line', 'settled', 'batch'], saves: 1 },
    { name: 'after the page was done with it', order: ['saved', 'done', 'settled'], saves: 1 },
  ])('$name', async ({ order, saves }) => {
    for (const step of order) {
      if (step === 'fail save') library.failures.set('library_save_meeting', 1);
      if (step === 'fail save' || step === 'saved') await recordAndStop(3, [segment(3, 100, 'hello')], 20);
      else if (step === 'settled') settled();
      else if (step === 'line') store.getState().handleLiveSegment(segment(3, 200, 'late'), null);
      else if (step === 'done') store.getState().applyLiveFinish({ session: 3, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
      await vi.advanceTimersByTimeAsync(step === 'retry' || step === 'batch' ? 60_000 : 0);
    }
    expect(phaseOf()).toBe('done');
    expect(bridge.count('library_save_meeting')).toBe(saves);
    expect(bridge.count('library_append_meeting_segments')).toBe(0);
    expect(pendingWorkOf(store.getState())).toEqual([]);
    expect(bridge.count('library_list_meetings')).toBeGreaterThan(0);
  });

  it('answers a capture whose row the user deleted as no meeting', async () => {
    await recordAndStop(3, [], 0);
    const meetingId = store.getState().meetingIdForCapture(1);
    settled(true);
    await expect(meetingId).resolves.toBeNull();
  });
});

describe('quit request', () => {
  it('drops each session from the request as it finishes', () => {
    store.getState().setQuitRequest({ pendingSecs: 12, etaSecs: 5, sessions: [3, 4], action: 'quit', pending: [] });
    store.getState().settleQuitRequest({ session: 3, pendingSecs: 0, etaSecs: 0, done: false, failed: false });
    store.getState().settleQuitRequest({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    expect(store.getState().quitRequest?.sessions).toEqual([3]);
  });
});

// A polish belongs to the meeting it was asked for, by its id: on a page
// that has saved no meeting yet, the polish of an earlier meeting (one cut
// short by a quit, or taken over) never replaces the lines of the meeting
// being recorded, nor what that meeting's Stop saves.
describe('a polish lands only in its own meeting', () => {
  let engine: FakePolishEngine;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
  });

  const steps: Record<string, () => Promise<unknown> | void> = {
    // the user presses Polish on the earlier meeting
    press: () => {
      store.getState().offerMeetingPolish(enginePolish('meeting-1'));
      store.getState().acceptMeetingPolish('meeting-1');
    },
    // a meeting records: its live lines come
    record: () => {
      store.getState().handleLiveSegment(segment(7, 100, 'now 1'), 7);
      store.getState().handleLiveSegment(segment(7, 300, 'now 2'), 7);
    },
    answer: () => engine.answer(),
    // the recording meeting stops and is saved
    stop: () => recordAndStop(7, [], 0, 2),
  };

  it.each([
    { name: 'pressed before the meeting starts, answered while it records', order: ['press', 'record', 'answer', 'stop'] },
    { name: 'pressed while the meeting records, answered while it records', order: ['record', 'press', 'answer', 'stop'] },
    { name: 'pressed while the meeting records, answered after its stop', order: ['record', 'press', 'stop', 'answer'] },
    { name: 'pressed before the meeting starts, answered after its stop', order: ['press', 'record', 'stop', 'answer'] },
  ])('$name', async ({ order }) => {
    // the earlier meeting, stored by an earlier run of the app
    await invoke('library_save_meeting', { meeting: { title: 'Earlier', segments: [{ startCs: 0, stopCs: 100, text: 'earlier' }] }, captureId: 40 });
    expect(store.getState().lastMeetingSave).toBeNull();
    for (const step of order) {
      await steps[step]!();
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    expect([polishOf('meeting-1'), library.texts('meeting-1')]).toEqual(['done', ['polished 1']]);
    expect(texts(store.getState().liveTranscriptions)).toEqual(['now 1', 'now 2']);
    expect(library.texts('meeting-2')).toEqual(['now 1', 'now 2']);
  });
});

// A polish the user or the policy asked for outlives the page that asked:
// the meeting's row keeps the ask, and the page loaded next polishes it from
// the kept recording; a meeting not polished whose recording is kept is
// offered its polish from what the library holds.
describe('polish across a reload', () => {
  let engine: FakePolishEngine;
  beforeEach(() => {
    engine = new FakePolishEngine(bridge);
    useModelStore.setState({ modelStatus: 'ready', modelError: null, modelFailure: null, engineDevice: null });
  });

  const setPolicy = (meetingPolish: string) =>
    useSettingsStore.setState((state) => ({ config: { ...state.config, engine: { ...state.config.engine, meetingPolish } } }));

  // The page before the reload: meetings 1 and 2 recorded and finished,
  // meeting 1's recording kept once the back end completes it.
  async function earlierPage(policy: string) {
    setPolicy(policy);
    await finishedMeetings(2);
    library.meeting('meeting-1').audioPath = '/Recordings/meeting-1.wav';
  }

  const steps: Record<string, () => Promise<unknown> | void> = {
    // what the policy or the user asked on the page before
    'always waits': () => void store.getState().startMeetingPolish(enginePolish('meeting-1')),
    'auto offers': () => store.getState().offerMeetingPolish(enginePolish('meeting-1')),
    'user presses': () => {
      store.getState().offerMeetingPolish(enginePolish('meeting-1'));
      store.getState().acceptMeetingPolish('meeting-1');
    },
    'user stops': () => store.getState().cancelMeetingPolish('meeting-1'),
    // the back end's engine goes on with the earlier page's job
    'other first': () => void store.getState().startMeetingPolish(enginePolish('meeting-2')),
    // the web process dies: a new page, with a store of its own, loads the library
    reload: async () => {
      // what the lost page held is gone with it: nothing of it acts again
      store.setState({ meetingPolishes: {} });
      store = createAppStore();
      await store.getState().loadLibrary();
    },
    // its kept recording is linked after the reload (the back end completes the recording)
    'audio later': () => void (library.meeting('meeting-1').audioPath = null),
    'audio kept': async () => {
      library.meeting('meeting-1').audioPath = '/Recordings/meeting-1.wav';
      await store.getState().loadLibrary();
    },
    press: () => store.getState().acceptMeetingPolish('meeting-1'),
    answer: () => engine.answer(),
  };

  it.each([
    { name: 'a polish waiting on "always" runs after the reload', policy: 'always', order: ['always waits', 'reload', 'answer'], ends: 'polished' },
    { name: 'a polish the user pressed runs after the reload', policy: 'auto', order: ['user presses', 'reload', 'answer'], ends: 'polished' },
    { name: "a polish waiting for another meeting's runs after the reload", policy: 'auto', order: ['other first', 'user presses', 'reload', 'answer'], ends: 'polished' },
    { name: 'a polish asked before the recording was kept runs once it is', policy: 'always', order: ['always waits', 'audio later', 'reload', 'audio kept', 'answer'], ends: 'polished' },
    { name: 'an offer on "auto" is offered again after the reload', policy: 'auto', order: ['auto offers', 'reload'], ends: 'offered' },
    { name: 'the offer, pressed after the reload, polishes', policy: 'auto', order: ['auto offers', 'reload', 'press', 'answer'], ends: 'polished' },
    { name: 'a polish the user stopped is only offered after the reload', policy: 'auto', order: ['user presses', 'user stops', 'reload'], ends: 'offered' },
    { name: 'a polished meeting is neither run nor offered after the reload', policy: 'always', order: ['always waits', 'answer', 'reload'], ends: 'polished' },
    { name: 'on "never" nothing is offered after the reload', policy: 'never', order: ['reload'], ends: 'nothing' },
  ])('$name', async ({ policy, order, ends }) => {
    await earlierPage(policy);
    for (const step of order) {
      await steps[step]!();
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    const polished = library.texts('meeting-1')[0] === 'polished 1';
    expect(engine.runningMeeting()).toBeNull();
    if (ends === 'polished') {
      expect([polished, library.meeting('meeting-1').polishAsked]).toEqual([true, false]);
      await store.getState().loadLibrary();
      expect(polishOffered(store.getState(), 'meeting-1')).toBe(false);
    } else {
      expect(library.texts('meeting-1')).toEqual(['live 1']);
      expect(polishOffered(store.getState(), 'meeting-1')).toBe(ends === 'offered');
    }
    // the kept recording is what the page polishes after a reload
    const started = engine.started.filter((wav) => wav.includes('meeting-1'));
    if (ends === 'polished' && order.indexOf('reload') < order.indexOf('answer')) expect(started.at(-1)).toBe('/Recordings/meeting-1.wav');
  });
});

// The polish of a meeting cut short, from its kept recording, keeps who
// spoke: a recording that keeps its channels apart gives each line its
// channel's speaker; a mix of both gives its lines none, and each takes the
// speaker the live transcript gave its time, so no participant's words
// become the user's.
describe("the polish of a kept recording keeps who spoke", () => {
  // The back end's pass: a kept recording whose channels are apart is
  // polished channel by channel; a mix, as one file whose lines have no
  // speaker; any other source gives its lines the source's speaker.
  function polishBackEnd(apart: boolean) {
    const sent: { kept?: boolean; speaker: number }[] = [];
    bridge.on('engine_transcribe_meeting', ({ opts }) => {
      sent.push(...opts.sources);
      const source = opts.sources[0]!;
      const at = (startCs: number, text: string, speaker: number | null) => ({ startCs, stopCs: startCs + 200, text, speaker });
      if (source.kept && apart) return { segments: [at(100, 'Mine, polished.', 0), at(600, 'Theirs, polished.', 1), at(6_000, 'Theirs, never live.', 1)] };
      const speaker = source.kept ? null : source.speaker;
      return { segments: [at(100, 'Mine, polished.', speaker), at(600, 'Theirs, polished.', speaker), at(6_000, 'Theirs, never live.', speaker)] };
    });
    return sent;
  }

  it.each([
    { name: 'channels kept apart: each line takes its channel', apart: true, speakers: [0, 1, 1] },
    { name: 'channels kept as their mix: each line takes the live speaker of its time, or none', apart: false, speakers: [0, 1, null] },
  ])('$name', async ({ apart, speakers }) => {
    const sent = polishBackEnd(apart);
    await recordAndStop(6, [segment(6, 100, 'mine', 0), segment(6, 600, 'theirs', 1, 'Ana')], 20);
    store.getState().applyLiveFinish({ session: 6, pendingSecs: 20, etaSecs: null, done: true, failed: true });
    await vi.advanceTimersByTimeAsync(60_000);
    // cut short by the quit: the next start kept its recording and marked it
    Object.assign(library.meeting('meeting-1'), { untranscribedSec: 20, audioPath: '/Recordings/meeting-1.wav' });
    store = createAppStore();
    await store.getState().loadLibrary();
    expect(polishOffered(store.getState(), 'meeting-1')).toBe(true);
    store.getState().acceptMeetingPolish('meeting-1');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent).toEqual([{ wavPath: '/Recordings/meeting-1.wav', speaker: 0, strongSpeech: true, kept: true }]);
    const stored = library.meeting('meeting-1').segments;
    expect(stored.map((line) => line.text)).toEqual(['Mine, polished.', 'Theirs, polished.', 'Theirs, never live.']);
    expect(stored.map((line) => line.speaker)).toEqual(speakers);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingInput, MeetingRecord, SegmentInput, TranscriptSegment } from '../bridge';
import type { LiveLine } from '../rules/liveLines';
import { defaultSettings } from '../rules/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { createAppStore } from './app';
import { APPEND_BATCH_MS } from './meetingSlice';
import { pendingWorkOf } from './pendingWork';
import { resetSettingsForTests, useSettingsStore } from './settings';
import { setMeetSelfName } from './speakerContext';
import { recordToasts } from '../test/toasts';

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
        this.meeting(id).segments = this.rows(segments);
        return segments.length;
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

  it('saves a meeting without lines while audio is owed, and deletes it when none arrive', async () => {
    expect(await recordAndStop(2, [], 8)).toBe(true);
    expect(library.meeting('meeting-1')).toMatchObject({ title: 'Recorded meeting', segments: [] });
    store.getState().applyLiveFinish({ session: 2, pendingSecs: 0, etaSecs: 0, done: true, failed: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(library.meetings.size).toBe(0);
    expect(finishingCaptures()).toEqual([]);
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
    ['a cancel', { code: 'cancelled', message: 'the meeting polish was cancelled' }, 'cancelled'],
    ['an engine failure', { code: 'internal_error', message: 'kesto died' }, 'failed'],
  ])('%s ends as %s and leaves the transcript', async (_, result, state) => {
    await recordAndStop(5, [segment(5, 100, 'x')], 0);
    await store.getState().startMeetingPolish(job('meeting-1', result as LiveLine[]));
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe(state);
    expect(library.texts('meeting-1')).toEqual(['x']);
  });

  it('remembers a bounded number of ended polishes, without their jobs, and never drops one offered', async () => {
    const polished = [{ text: 'y', speaker: 'You', speakerId: 0, timestamp: '00:00', provisional: false }];
    await recordAndStop(1, [segment(1, 100, 'x')], 0, 1);
    store.getState().offerMeetingPolish(job('meeting-1', []));
    for (let index = 2; index <= 40; index += 1) {
      await recordAndStop(index, [segment(index, 100, 'x')], 0, index);
      await store.getState().startMeetingPolish(job(`meeting-${index}`, polished));
    }
    const polishes = store.getState().meetingPolishes;
    expect(Object.keys(polishes).length).toBeLessThanOrEqual(17);
    expect(polishes['meeting-1']?.state).toBe('offered');
    expect(polishes['meeting-40']).toEqual({ state: 'done' });
  });

  it('ignores the answer of a polish that was cancelled meanwhile', async () => {
    await recordAndStop(5, [segment(5, 100, 'x')], 0);
    let finish!: (lines: LiveLine[]) => void;
    const running = store.getState().startMeetingPolish({
      meetingId: 'meeting-1',
      run: () => new Promise((resolve) => (finish = resolve)),
    });
    await store.getState().cancelMeetingPolish('meeting-1');
    finish([{ text: 'late', speaker: 'You', speakerId: 0, timestamp: '00:00', provisional: false }]);
    await running;
    expect(store.getState().meetingPolishes['meeting-1']?.state).toBe('cancelled');
    expect(library.texts('meeting-1')).toEqual(['x']);
    expect(bridge.count('engine_cancel_meeting_polish')).toBe(1);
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
    store.getState().recordingSettled({ captureId: 1, kind: 'meeting', row: deleted ? null : 'meeting-1', audioPath: '/Recordings/a.wav', untranscribedSec: 4, deleted, silent: false });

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

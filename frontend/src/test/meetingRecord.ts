import type { MeetingRecord } from '../bridge';

// A meeting as the library answers it: one line, no action items.
export const meetingRecord = (id: string, title: string): MeetingRecord => ({
  id,
  title,
  createdAt: '2026-03-05T10:00:00+00:00',
  durationSec: 60,
  language: null,
  modelId: null,
  audioPath: null,
  summary: null,
  exportedPath: null,
  speakerCount: 1,
  source: 'meeting',
  untranscribedSec: 0,
  segments: [{ id: 1, startCs: 0, stopCs: 10, speaker: 0, text: 'hello' }],
  actionItems: [],
  speakerNames: [],
});

import { invoke, type MeetingSource } from '../bridge';
import { speakersFromLiveLines } from '../rules/keptSpeakers';
import { lineFromSegment } from '../rules/liveLines';
import { deviceKindOf } from '../rules/models';
import { promptFor } from '../rules/prompt';
import { languageSetting, type AppSettings } from '../rules/settings';
import type { MeetingPolishJob } from './appTypes';
import { useModelStore } from './models';
import { currentSettings } from './settings';
import { speakerContext } from './speakerContext';

// The polish pass of a saved meeting over its recorded channels, with the
// settings `config` gives, and where it runs (for the log).
export function meetingPolishJob(
  meetingId: string,
  sources: MeetingSource[],
  config: AppSettings,
): { job: MeetingPolishJob; placement: string } {
  const device = useModelStore.getState().engineDevice;
  const kind = deviceKindOf(device);
  // an integrated GPU or the CPU gains nothing from two engines at once
  const parallel = kind !== 'igpu' && kind !== 'cpu';
  const prompt = promptFor(config.engine, 'meeting');
  const opts = {
    sources,
    temperature: config.engine.creativity,
    modelId: config.engine.modelId,
    language: languageSetting(config),
    ...(prompt ? { prompt } : {}),
    parallel,
  };
  const job = {
    meetingId,
    run: async () => {
      const reply = await invoke('engine_transcribe_meeting', { opts });
      let segments = reply.segments;
      // lines of a mix no channel tells apart take the speakers of the live lines
      if (segments.some((segment) => segment.speaker === null || segment.speaker === undefined)) {
        const stored = await invoke('library_get_meeting', { id: meetingId });
        segments = speakersFromLiveLines(segments, stored?.segments ?? []);
      }
      const typing = currentSettings().typing;
      const context = speakerContext();
      return segments.map((segment) => lineFromSegment(segment, typing, context, false));
    },
  };
  return { job, placement: `device=${kind}${device?.name ? ` (${device.name})` : ''} parallel=${parallel} sources=${sources.length}` };
}

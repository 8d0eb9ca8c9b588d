import { invoke } from '../bridge';
import type { LiveLine } from '../rules/liveLines';
import { namedSpeakers } from '../rules/speakers';
import { speakerContext } from './speakerContext';

// Gives the meeting the names its lines carry; a failure is only logged.
export async function nameSpeakers(meetingId: string, lines: readonly LiveLine[], failure: string): Promise<void> {
  for (const { speaker, name } of namedSpeakers(lines, speakerContext())) {
    try {
      await invoke('library_set_speaker_name', { id: meetingId, speaker, name });
    } catch (error) {
      console.error(failure, error);
    }
  }
}

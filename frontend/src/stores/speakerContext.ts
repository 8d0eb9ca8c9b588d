import type { SpeakerContext } from '../rules/speakers';
import { currentSettings } from './settings';

// The user's name as Google Meet last reported it.
let meetName = '';

export function setMeetSelfName(name: string): void {
  meetName = name.trim();
}

// The names speaker labels are matched against, as they are now.
export function speakerContext(): SpeakerContext {
  return { userName: currentSettings().profile.name.trim(), meetName };
}

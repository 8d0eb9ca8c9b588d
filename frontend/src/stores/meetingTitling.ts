import type { LiveLine } from '../rules/liveLines';
import { meetingTitle } from '../rules/meetingTitle';
import { speakerContext } from './speakerContext';

// A finishing meeting's title: the call's, its participants' or its words'.

export function titledBy(lines: readonly LiveLine[], meetTitle: string | null): ReturnType<typeof meetingTitle> {
  return meetingTitle(lines, meetTitle, speakerContext());
}

export function titleOf(lines: readonly LiveLine[], meetTitle: string | null): string {
  return titledBy(lines, meetTitle).title;
}

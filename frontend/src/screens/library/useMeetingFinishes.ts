import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../stores/app';
import { meetingIdOf } from '../../stores/finishingMeeting';
import type { MeetingFinish } from './libraryRules';

// The stopped meetings that are finishing or finished in this window, as the
// Library reads them: a meeting's live transcript is done once its session
// said so, or the page has nothing left to do for it.
export function useMeetingFinishes(): MeetingFinish[] {
  const entries = useAppStore(useShallow((state) => Object.values(state.finishingMeetings)));
  return useMemo(
    () =>
      entries.map((entry) => ({
        meetingId: meetingIdOf(entry.state),
        done: entry.report.done || entry.state.phase === 'done',
        failed: entry.report.failed,
      })),
    [entries],
  );
}

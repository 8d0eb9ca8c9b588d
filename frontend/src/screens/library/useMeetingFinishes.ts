import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../stores/app';
import { meetingIdOf, stillFinishing } from '../../stores/finishingMeeting';
import type { MeetingFinish } from './libraryRules';

// The stopped meetings that are finishing or finished in this window, as the
// Library reads them: a meeting's transcript is done once every line of it
// is stored.
export function useMeetingFinishes(): MeetingFinish[] {
  const entries = useAppStore(useShallow((state) => Object.values(state.finishingMeetings)));
  return useMemo(
    () =>
      entries.map((entry) => ({
        meetingId: meetingIdOf(entry.state),
        done: !stillFinishing(entry),
        failed: entry.report.failed,
      })),
    [entries],
  );
}

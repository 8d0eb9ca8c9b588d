import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../../stores/app';
import type { MeetingFinish } from './libraryRules';

// The stopped meetings that are finishing or finished in this window, as the
// Library reads them.
export function useMeetingFinishes(): MeetingFinish[] {
  return useAppStore(useShallow((state) => Object.values(state.liveFinishes)));
}

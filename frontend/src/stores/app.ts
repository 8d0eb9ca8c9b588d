import { create } from 'zustand';
import type { AppState } from './appTypes';
import { createLibrarySlice } from './librarySlice';
import { createMeetingSlice } from './meetingSlice';
import { createMessageSlice } from './messageSlice';
import { useModelStore } from './models';

export type * from './appTypes';

// The main window's shared store: the library, the file job, the live
// meeting with its saving and polish, the toasts and notices, and the small
// shared fields.
export function createAppStore() {
  return create<AppState>()((set, get, api) => ({
    ...createLibrarySlice(set, get),
    ...createMeetingSlice(set, get, api.subscribe),
    ...createMessageSlice(set, get),
  }));
}

export const useAppStore = createAppStore();

// The model store's messages are this window's toasts.
useModelStore.setState({ tellUser: (text, options) => useAppStore.getState().showToast(text, options) });

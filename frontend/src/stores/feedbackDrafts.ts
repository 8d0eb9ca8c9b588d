import { create } from 'zustand';

export type FeedbackKind = 'contact' | 'bug';

export interface FeedbackDraft {
  email: string;
  text: string;
}

// What was typed in the feedback dialogs and not yet sent, per kind, while
// the application runs.
export const useFeedbackDrafts = create<Record<FeedbackKind, FeedbackDraft>>(() => ({
  contact: { email: '', text: '' },
  bug: { email: '', text: '' },
}));

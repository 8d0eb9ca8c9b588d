import type { LibraryEdit } from '../bridge';
import type { MeetingView } from './libraryViews';

// An edit the user made in the library, as the page keeps it until the
// library has stored it.
export type { LibraryEdit };

// An edit not stored yet: on its way, waiting for the next try of a save
// that failed `failures` times, or given up (it stays listed until the page
// goes).
export interface UnsavedEdit {
  id: number;
  // its key with the back end, which keeps it for the next start
  key: string;
  edit: LibraryEdit;
  // made before this page loaded: handed back by the back end
  carried?: boolean;
  failures: number;
  givenUp: boolean;
  // it waits for the answer to an older edit of the same thing on its way
  waiting?: boolean;
  // its next try
  timer?: ReturnType<typeof setTimeout>;
}

// What the edit changes: a newer edit of the same thing replaces it. Each
// new action item is a thing of its own.
export function editTarget(edit: LibraryEdit, id: number): string {
  switch (edit.kind) {
    case 'title':
      return `title:${edit.meetingId}`;
    case 'speaker':
      return `speaker:${edit.meetingId}:${edit.speaker}`;
    case 'item-done':
      return `done:${edit.itemId}`;
    case 'item-text':
      return `text:${edit.itemId}`;
    case 'item-add':
      return `add:${id}`;
  }
}

// The edit in the user's words, as the quit question lists it.
export function editLabel(edit: LibraryEdit): string {
  switch (edit.kind) {
    case 'title':
      return `the meeting title “${edit.title}”`;
    case 'speaker':
      return `the speaker name “${edit.name}”`;
    case 'item-done':
      return `the action item “${edit.text}” marked ${edit.done ? 'done' : 'not done'}`;
    case 'item-text':
      return `the action item “${edit.text}”`;
    case 'item-add':
      return `the new action item “${edit.text}”`;
  }
}

// A new action item not stored yet has no row of its own: it is shown after
// the stored ones, marked.
export interface ShownActionItem {
  id: number;
  text: string;
  isDone: boolean;
  unsaved: boolean;
}

export interface ShownMeeting extends MeetingView {
  shownItems: ShownActionItem[];
  // an edit of it is not stored yet
  unsaved: boolean;
}

// The meeting as the user left it: its stored rows with every edit not
// stored yet laid over them, in the order made.
export function withUnsavedEdits(meeting: MeetingView, edits: readonly UnsavedEdit[]): ShownMeeting {
  let shown: ShownMeeting = { ...meeting, shownItems: meeting.actionItemRows.map((item) => ({ ...item, unsaved: false })), unsaved: false };
  for (const { id, edit } of edits) {
    if (edit.meetingId !== meeting.id) continue;
    shown = { ...shown, unsaved: true };
    switch (edit.kind) {
      case 'title':
        shown = { ...shown, title: edit.title };
        break;
      case 'speaker':
        shown = { ...shown, channels: shown.channels.map((channel) => (channel.id === edit.speaker ? { ...channel, label: edit.name } : channel)) };
        break;
      case 'item-done':
      case 'item-text': {
        const change = edit.kind === 'item-done' ? { isDone: edit.done } : { text: edit.text };
        shown = { ...shown, shownItems: shown.shownItems.map((item) => (item.id === edit.itemId ? { ...item, ...change, unsaved: true } : item)) };
        break;
      }
      case 'item-add':
        shown = { ...shown, shownItems: [...shown.shownItems, { id: -id, text: edit.text, isDone: false, unsaved: true }] };
        break;
    }
  }
  return shown;
}

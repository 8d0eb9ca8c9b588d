import { callFacility, listen, type UnlistenFn } from './core';

// The application's version.
export function getVersion(): Promise<string> {
  return callFacility<string>('app.version');
}

// Writes text to the clipboard through the shell, else through the web view's
// own clipboard; says whether either worked.
export async function writeClipboardText(text: string): Promise<boolean> {
  try {
    await callFacility('clipboard.write_text', { text });
    return true;
  } catch {
    try {
      await globalThis.navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
}

// The chosen path (a list when `multiple`), or null when cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callFacility('dialog.open', { ...options });
}

export function saveDialog(
  options: Omit<OpenDialogOptions, 'multiple' | 'directory'> = {},
): Promise<string | null> {
  return callFacility('dialog.save', { ...options });
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await callFacility('dialog.message', { ...options, message: text, buttons: 'ok' });
}

// True when the user answered Yes.
export function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return callFacility<boolean>('dialog.message', { ...options, message: text, buttons: 'yes-no' });
}

// True when the user answered OK.
export function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  return callFacility<boolean>('dialog.message', {
    ...options,
    message: text,
    buttons: 'ok-cancel',
  });
}

// Opens an http, https, mailto or tel link with the system's handler.
export async function openUrl(url: string): Promise<void> {
  await callFacility('opener.open_url', { url });
}

// Shows a file selected in its folder.
export async function revealItemInDir(path: string): Promise<void> {
  await callFacility('opener.reveal_item_in_dir', { path });
}

// Files dropped on this window, as local paths.
export function onDragDrop(handler: (paths: string[]) => void): UnlistenFn {
  return listen('shell:drag-drop', (payload) => handler(payload.paths));
}

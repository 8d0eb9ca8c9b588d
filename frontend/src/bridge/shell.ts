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

interface DialogFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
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

// Whether the desktop session starts the application, as the shell reports it.
export function autostartIsEnabled(): Promise<unknown> {
  return callFacility('autostart.is_enabled');
}

// Files dropped on this window, as local paths.
export function onDragDrop(handler: (paths: string[]) => void): UnlistenFn {
  return listen('shell:drag-drop', (payload) => handler(payload.paths));
}

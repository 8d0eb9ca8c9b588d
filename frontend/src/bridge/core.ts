import { nativeBridge } from './native';

// A command's own failure; the shell's refusals (unknown command, bad
// argument) are plain texts instead.
export interface CommandError {
  code: string;
  message: string;
}

export type InvokeError = CommandError | string;

export type UnlistenFn = () => void;

// Runs a back-end command with an object of camelCase arguments. Resolves with
// its JSON reply; rejects with its {code, message} or the shell's text.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return nativeBridge().invoke(command, args) as Promise<T>;
}

// Calls one of the shell's own operations ("store.get", "dialog.open").
export function callFacility<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return nativeBridge().facility(name, args) as Promise<T>;
}

// Registers a handler for an event sent to any window; returns its removal.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  return nativeBridge().listen(event, handler as (payload: unknown) => void);
}

// Sends an event to every window, this one included.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await callFacility('event.emit', { event, payload: payload ?? null });
}

// The text to show for a failed call: the error itself when it is text, else
// its message, else "Unknown error".
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return 'Unknown error';
}

// One line into the back end's log; failures are ignored.
export async function uiLog(msg: string): Promise<void> {
  try {
    await invoke('ui_log', { msg });
  } catch {
    // the log line is lost; nothing else to do
  }
}

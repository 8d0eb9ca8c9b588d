import type {
  AppEvents,
  CommandArgs,
  CommandName,
  CommandReply,
  EventName,
  WindowEventName,
  WindowEvents,
} from './contract';
import { nativeBridge } from './native';

// A command's own failure; the shell's refusals (unknown command, bad
// argument) are plain texts instead.
export interface CommandError {
  code: string;
  message: string;
}

export type InvokeError = CommandError | string;

export type UnlistenFn = () => void;

// Commands whose argument object is empty may be called without one.
type ArgsParam<C extends CommandName> =
  CommandArgs<C> extends Record<string, never> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// Runs a back-end command with its argument object (camelCase keys).
// Resolves with its JSON reply; rejects with its {code, message} or the
// shell's text.
export function invoke<C extends CommandName>(
  command: C,
  ...[args]: ArgsParam<C>
): Promise<CommandReply<C>> {
  return nativeBridge().invoke(command, (args ?? {}) as Record<string, unknown>) as Promise<
    CommandReply<C>
  >;
}

// Calls one of the shell's own operations ("store.get", "dialog.open").
export function callFacility<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return nativeBridge().facility(name, args) as Promise<T>;
}

// Registers a handler for an event sent to any window; returns its removal.
export function listen<E extends EventName>(
  event: E,
  handler: (payload: AppEvents[E]) => void,
): UnlistenFn {
  return nativeBridge().listen(event, handler as (payload: unknown) => void);
}

// Sends one of the windows' own events to every window, this one included.
export async function emit<E extends WindowEventName>(
  event: E,
  ...[payload]: WindowEvents[E] extends null ? [] : [payload: WindowEvents[E]]
): Promise<void> {
  await callFacility('event.emit', { event, payload: payload ?? null });
}

// The text to show for a failed call: the error itself when it is text, else
// its message, else the fallback ("Unknown error" unless given).
export function errorText(error: unknown, fallback = 'Unknown error'): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message || fallback;
  }
  return fallback;
}

// The code of a command's failure, or null for a shell text or anything else.
export function errorCode(error: unknown): string | null {
  if (error && typeof error === 'object' && 'code' in error) {
    const code = (error as { code: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return null;
}

// One line into the back end's log; failures are ignored.
export async function uiLog(msg: string): Promise<void> {
  try {
    await invoke('ui_log', { msg });
  } catch {
    // the log line is lost; nothing else to do
  }
}

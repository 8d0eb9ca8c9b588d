import type { AppEvents, CommandArgs, CommandName, CommandReply, EventName } from '../bridge';
import type { NativeBridge } from '../bridge/native';

type Handler<C extends CommandName> = (args: CommandArgs<C>) => CommandReply<C> | Promise<CommandReply<C>>;

export interface CommandCall {
  command: CommandName;
  args: Record<string, unknown>;
}

// A stand-in for the shell's bridge object: commands answered by handlers the
// test sets (an unhandled command answers null), an in-memory settings store,
// events that the test delivers, and a record of every command call.
export class FakeBridge {
  readonly calls: CommandCall[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  // The settings file's keys; `failSave` makes the next saves fail.
  readonly storeFile = new Map<string, unknown>();
  failSave: unknown = null;
  failSet: unknown = null;
  // Makes the settings file unreadable.
  failLoad: unknown = null;
  private readonly handlers = new Map<string, (args: never) => unknown>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  // Answers a command; the handler may throw or reject to make it fail.
  on<C extends CommandName>(command: C, handler: Handler<C>): this {
    this.handlers.set(command, handler as (args: never) => unknown);
    return this;
  }

  // The calls of one command, their arguments in order.
  argsOf<C extends CommandName>(command: C): CommandArgs<C>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args as CommandArgs<C>);
  }

  count(command: CommandName): number {
    return this.argsOf(command).length;
  }

  // The lines sent with ui_log.
  logLines(): string[] {
    return this.argsOf('ui_log').map((args) => args.msg);
  }

  // Delivers an event from the back end (or another window) to this page.
  deliver<E extends EventName>(event: E, payload: AppEvents[E]): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  install(): this {
    const bridge: NativeBridge = {
      invoke: async (command, args = {}) => {
        this.calls.push({ command: command as CommandName, args });
        const handler = this.handlers.get(command);
        return handler ? handler(args as never) : null;
      },
      facility: async (name, args = {}) => this.facility(name, args),
      listen: (event, handler) => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(handler);
        this.listeners.set(event, set);
        return () => set.delete(handler);
      },
    };
    window.__ORVEL__ = bridge;
    return this;
  }

  private async facility(name: string, args: Record<string, unknown>): Promise<unknown> {
    switch (name) {
      case 'store.load':
        if (this.failLoad) throw this.failLoad;
        return null;
      case 'store.get':
        return this.storeFile.get(args.key as string) ?? null;
      case 'store.has':
        return this.storeFile.has(args.key as string);
      case 'store.set':
        if (this.failSet) throw this.failSet;
        this.storeFile.set(args.key as string, structuredClone(args.value));
        return null;
      case 'store.save':
        if (this.failSave) throw this.failSave;
        return null;
      case 'event.emit':
        this.emitted.push({ event: args.event as string, payload: args.payload });
        this.deliver(args.event as EventName, args.payload as never);
        return null;
      default:
        return null;
    }
  }
}

export function installFakeBridge(): FakeBridge {
  return new FakeBridge().install();
}

// Lets every pending promise callback run.
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

// The timer of the test environment, kept before a test may fake it.
const realSetTimeout = globalThis.setTimeout;

// Waits until every promise callback that is due has run, however long the
// chains are: a timer task runs only once the microtask queue is empty.
export function drained(): Promise<void> {
  return new Promise((resolve) => realSetTimeout(resolve, 0));
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  Store,
  emit,
  errorText,
  getVersion,
  invoke,
  listen,
  onDragDrop,
  openDialog,
  uiLog,
  writeClipboardText,
} from './index';
import type { NativeBridge } from './native';

type Call = [kind: 'command' | 'facility', name: string, args: unknown];

// A stand-in for the object the shell places in the page.
function installBridge(answer: (call: Call) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: Call[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const bridge: NativeBridge = {
    invoke: (name, args) => {
      calls.push(['command', name, args]);
      return answer(['command', name, args]);
    },
    facility: (name, args) => {
      calls.push(['facility', name, args]);
      return answer(['facility', name, args]);
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  vi.stubGlobal('window', { __ORVEL__: bridge });
  return { calls, handlers };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the reply', async () => {
    const { calls } = installBridge(() => Promise.resolve({ exportDir: '/e' }));
    await expect(invoke('system_get_paths')).resolves.toEqual({ exportDir: '/e' });
    await invoke('ui_log', { msg: 'hi' });
    expect(calls).toEqual([
      ['command', 'system_get_paths', {}],
      ['command', 'ui_log', { msg: 'hi' }],
    ]);
  });

  it('rejects with the command error object or the shell text as given', async () => {
    installBridge(([, name]) =>
      Promise.reject(
        name === 'system_open_path'
          ? { code: 'not_found', message: 'path does not exist: /x' }
          : 'Command updater_check not found',
      ),
    );
    await expect(invoke('system_open_path', { path: '/x' })).rejects.toEqual({
      code: 'not_found',
      message: 'path does not exist: /x',
    });
    await expect(invoke('updater_check')).rejects.toBe('Command updater_check not found');
  });

  it('fails plainly outside the desktop app', () => {
    vi.stubGlobal('window', {});
    expect(() => invoke('main_show')).toThrow('the desktop bridge is not available in this page');
  });
});

describe('errorText', () => {
  it.each([
    ['Command x not found', 'Command x not found'],
    [{ code: 'store_error', message: 'disk full' }, 'disk full'],
    [{ code: 'odd' }, 'Unknown error'],
    [{ message: 42 }, 'Unknown error'],
    [null, 'Unknown error'],
    [undefined, 'Unknown error'],
  ])('%j shows as %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('events', () => {
  it('emits to every window through the shell, with null for no payload', async () => {
    const { calls } = installBridge();
    await emit('hud:stop');
    const hud = { status: 'recording', noSpeech: false, insertionNotice: null, waitNotice: null, mode: 'hold' } as const;
    await emit('hud:state', hud);
    expect(calls).toEqual([
      ['facility', 'event.emit', { event: 'hud:stop', payload: null }],
      ['facility', 'event.emit', { event: 'hud:state', payload: hud }],
    ]);
  });

  it('listens and unlistens', () => {
    const { handlers } = installBridge();
    const seen: unknown[] = [];
    const stop = listen('hud:level', (payload) => seen.push(payload));
    handlers.get('hud:level')?.({ level: 0.5 });
    stop();
    expect(seen).toEqual([{ level: 0.5 }]);
    expect(handlers.has('hud:level')).toBe(false);
  });

  it('hands dropped paths to the handler', () => {
    const { handlers } = installBridge();
    const dropped: string[][] = [];
    onDragDrop((paths) => dropped.push(paths));
    handlers.get('shell:drag-drop')?.({ paths: ['/home/u/talk.wav'] });
    expect(dropped).toEqual([['/home/u/talk.wav']]);
  });
});

describe('ui_log', () => {
  it('ignores a failure', async () => {
    const { calls } = installBridge(() => Promise.reject('broken'));
    await expect(uiLog('line')).resolves.toBeUndefined();
    expect(calls).toEqual([['command', 'ui_log', { msg: 'line' }]]);
  });
});

describe('clipboard', () => {
  let browserClipboard: { writeText: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    browserClipboard = { writeText: vi.fn() };
    vi.stubGlobal('navigator', { clipboard: browserClipboard });
  });

  it('uses the shell first', async () => {
    const { calls } = installBridge();
    await expect(writeClipboardText('hello')).resolves.toBe(true);
    expect(calls).toEqual([['facility', 'clipboard.write_text', { text: 'hello' }]]);
    expect(browserClipboard.writeText).not.toHaveBeenCalled();
  });

  it('falls back to the web view and says whether either worked', async () => {
    installBridge(() => Promise.reject('no clipboard'));
    browserClipboard.writeText.mockResolvedValueOnce(undefined);
    await expect(writeClipboardText('a')).resolves.toBe(true);
    browserClipboard.writeText.mockRejectedValueOnce(new Error('denied'));
    await expect(writeClipboardText('b')).resolves.toBe(false);
  });
});

describe('settings store', () => {
  it('names its file on every call and maps missing values', async () => {
    const { calls } = installBridge(([, name]) => Promise.resolve(name === 'store.has' ? false : null));
    const store = await Store.load('settings.json');
    await expect(store.get('engine')).resolves.toBeUndefined();
    await expect(store.has('engine')).resolves.toBe(false);
    await store.set('engine', { modelId: 'base' });
    await store.set('cleared', undefined);
    await store.save();
    expect(calls).toEqual([
      ['facility', 'store.load', { path: 'settings.json' }],
      ['facility', 'store.get', { path: 'settings.json', key: 'engine' }],
      ['facility', 'store.has', { path: 'settings.json', key: 'engine' }],
      ['facility', 'store.set', { path: 'settings.json', key: 'engine', value: { modelId: 'base' } }],
      ['facility', 'store.set', { path: 'settings.json', key: 'cleared', value: null }],
      ['facility', 'store.save', { path: 'settings.json' }],
    ]);
  });
});

describe('shell facilities', () => {
  it('passes dialog options and answers', async () => {
    const { calls } = installBridge(([, name]) =>
      Promise.resolve(name === 'app.version' ? '1.7.3' : name === 'dialog.message' ? true : '/a.wav'),
    );
    await expect(getVersion()).resolves.toBe('1.7.3');
    const filters = [{ name: 'Audio', extensions: ['wav', 'mp3'] }];
    await expect(openDialog({ filters })).resolves.toBe('/a.wav');
    expect(calls.slice(1)).toEqual([['facility', 'dialog.open', { filters }]]);
  });
});

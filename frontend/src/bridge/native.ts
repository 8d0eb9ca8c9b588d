// The object the shell places in every page before the page's own scripts run.
export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  facility(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __ORVEL__?: NativeBridge;
  }
}

export function nativeBridge(): NativeBridge {
  const bridge = globalThis.window?.__ORVEL__;
  if (!bridge) throw new Error('the desktop bridge is not available in this page');
  return bridge;
}

// The page's side of the desktop bridge: commands, events, the settings store
// and the shell's other facilities.
export * from './core';
export * from './shell';
export { Store } from './store';

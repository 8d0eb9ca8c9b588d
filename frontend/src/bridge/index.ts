// The page's side of the desktop bridge: commands, events, the settings store
// and the shell's other facilities. Every command and event is named with its
// argument and payload types in ./contract.
export * from './core';
export * from './shell';
export type * from './contract';
export type * from './types';
export { Store } from './store';

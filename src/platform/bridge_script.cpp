/*
 * Holds the JavaScript that gives a page its channel to the shell. A call is posted as JSON text
 * under a fresh id, and its promise waits in a map until __reply settles it by that id or the post
 * itself is refused. Events take a separate path: listen adds handlers to a set per event name,
 * and __emit runs them.
 */
#include "platform/bridge_script.h"

namespace platform {

// The early return keeps a second run in the same page from losing the waiting calls. Each listen
// wraps its handler in an entry of its own, so a handler added twice runs twice and each returned
// function removes one. emit walks a copy of the set, so handlers may add or remove others
// meanwhile, and one that throws does not stop the rest.
const std::string_view kBridgeScript = R"js((() => {
  'use strict';
  if (window.__ORVEL__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  // Calls waiting for their answer, by id. The ids of one page load start
  // with a mark of their own, so an answer meant for an earlier load of the
  // page is never taken for one of this load.
  const waiting = new Map();
  const load = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let calls = 0;

  function call(kind, name, args) {
    const id = load + ':' + ++calls;
    let text;
    try {
      text = stringify({ [kind]: name, args: args === undefined ? {} : args, call: id });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      // A message the shell cannot read is refused with a text at once; any
      // other is answered through __reply.
      post(text).catch((error) => {
        waiting.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      });
    });
  }

  function reply(id, text) {
    const entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    const answer = parse(text);
    if (answer.ok) entry.resolve(answer.value);
    else entry.reject(answer.error);
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = { handler };
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__ORVEL__', {
    value: Object.freeze({
      invoke: (command, args) => call('command', command, args),
      facility: (name, args) => call('facility', name, args),
      listen,
      __emit: emit,
      __reply: reply,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace platform

#include "platform/bridge_script.h"

namespace platform {

const std::string_view kBridgeScript = R"js((() => {
  'use strict';
  if (window.__ORVEL__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();

  function call(kind, name, args) {
    let text;
    try {
      text = stringify({ [kind]: name, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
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
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace platform

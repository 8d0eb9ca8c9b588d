// Test page: reports what it sees through the real bridge to the probe.
const bridge = window.__ORVEL__;
const params = new URLSearchParams(location.search);
const kind = params.has('hud') ? 'hud' : params.has('meetingpopup') ? 'meeting-popup' : 'main';

const report = (what, data = {}) => bridge.invoke('probe_report', { what, kind, ...data });
const settle = (promise) =>
  promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Posts text past the bridge object, straight to the shell's message handler:
// `before`, `padding` times `pad`, then `after`.
function postRaw({ before, pad = '', padding = 0, after = '' }) {
  const channel = window.webkit.messageHandlers.ipc;
  const text = before + pad.repeat(padding) + after;
  return channel.postMessage(text).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: error instanceof Error ? error.message : String(error) }));
}

// `rounds` rounds of `calls` commands in flight at once, the shell emitting
// events all the while, each round after a pause of `pauseMs`; how many calls
// got their own answer.
async function burst({ rounds, calls, pauseMs = 0 }) {
  let answered = 0;
  for (let round = 0; round < rounds; ++round) {
    if (pauseMs) await sleep(pauseMs);
    const events = bridge.invoke('probe_emit_sequence', { count: calls });
    const replies = await Promise.all(Array.from({ length: calls }, (_, i) =>
      bridge.invoke(i % 2 ? 'probe_scenario' : 'system_display_language')));
    await events;
    answered += replies.filter((reply, i) => typeof reply === 'string' &&
      (i % 2 === 0 || reply === 'bridge')).length;
  }
  return answered;
}

// The policy as the page enforces it, from the violation a late inline script causes.
function violatedPolicy() {
  return new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (event) => resolve({
      directive: event.effectiveDirective,
      policy: event.originalPolicy,
    }), { once: true });
    const script = document.createElement('script');
    script.textContent = 'window.__lateInlineRan = true;';
    document.head.appendChild(script);
  });
}

async function bridgeChecks() {
  await report('csp', { inlineRan: window.__inlineRan === true });
  const commands = {
    language: await settle(bridge.invoke('system_display_language')),
    failing: await settle(bridge.invoke('probe_fail')),
    unknown: await settle(bridge.invoke('no_such_command')),
    wrongCase: await settle(bridge.invoke('System_display_language')),
    badArgument: await settle(bridge.invoke('ui_log', { msg: 5 })),
    missingArgument: await settle(bridge.invoke('ui_log', {})),
    notAllowed: await settle(bridge.facility('updater.install', {})),
    version: await settle(bridge.facility('app.version')),
    otherStore: await settle(bridge.facility('store.load', { path: '../escape.json' })),
  };
  await report('commands', commands);

  const extra = await settle(import('/extra.js').then((module) => module.answer));
  const assets = {
    scriptRan: true,
    styleMargin: getComputedStyle(document.body).marginTop,
    extra,
    missing: await settle(import('/missing.js')),
    styleAsModule: await settle(import('/style.css')),
    fetchSelf: await settle(fetch('/index.html').then((response) => response.status)),
    violation: await violatedPolicy(),
    lateInlineRan: window.__lateInlineRan === true,
  };
  await report('assets', assets);

  const received = [];
  const all = new Promise((resolve) => {
    const stop = bridge.listen('probe:seq', (payload) => {
      received.push(payload.index);
      if (received.length === 200) {
        stop();
        resolve();
      }
    });
  });
  await bridge.invoke('probe_emit_sequence', { count: 200 });
  await Promise.race([all, sleep(10000)]);
  await report('sequence', { received });

  await bridge.facility('store.load', { path: 'settings.json' });
  await bridge.facility('store.set', { path: 'settings.json', key: 'probe', value: { from: 'page' } });
  const stored = await bridge.facility('store.get', { path: 'settings.json', key: 'probe' });
  await bridge.facility('store.save', { path: 'settings.json' });
  await report('store', { stored });

  await bridge.facility('clipboard.write_text', { text: 'probe clipboard ✓' });
  await report('clipboard');

  document.getElementById('external').click();
  location.href = 'http://127.0.0.1:9/elsewhere';
  await sleep(1000);
  await report('navigation', { href: location.href });
}

async function storageChecks(value) {
  const before = localStorage.getItem('probe-key');
  localStorage.setItem('probe-key', value);
  await report('storage', { before });
  await bridge.facility('event.emit', { event: 'probe:stored', payload: null });
}

// An object that lived through a collection is in the script heap's old
// generation, which only a full collection clears: it is dropped, a burst of
// events follows, and the page says when the object has been collected. The
// objects are made in plain functions: a value an async function held in a
// temporary stays reachable from its suspended frame.
function observed(holder) {
  holder.old = { values: new Array(1000).fill(1) };
  return { old: new WeakRef(holder.old), young: new WeakRef({ values: new Array(1000).fill(2) }) };
}

function makeJunk() {
  let junk = [];
  for (let i = 0; i < 2000; ++i) junk.push({ i, text: `junk ${i}` });
  junk = null;
}

async function pageGarbageChecks() {
  const holder = {};
  const refs = observed(holder);
  for (let round = 0; refs.young.deref() !== undefined; ++round) {
    if (round === 2000) throw new Error('no collection ran in the page');
    makeJunk();
    await sleep(5);
  }
  holder.old = null;
  await bridge.invoke('probe_emit_sequence', { count: 300 });
  await report('old-garbage-dropped');
  const dropped = performance.now();
  while (refs.old.deref() !== undefined) await sleep(100);
  await report('old-garbage-collected', { afterMs: performance.now() - dropped });
}

async function main() {
  const scenario = await bridge.invoke('probe_scenario');
  if (kind !== 'main') {
    bridge.listen('probe:stored', () => report('storage-seen', { value: localStorage.getItem('probe-key') }));
    bridge.listen('probe:hello', (payload) => report('hello', { payload }));
    await report('loaded');
    if (kind === 'hud' && scenario === 'page-garbage') await pageGarbageChecks();
    return;
  }
  bridge.listen('single-instance', (payload) => report('single-instance', { payload }));
  for (const name of ['app:hidden-to-tray', 'hotkey:dictate', 'hotkey:meeting']) {
    bridge.listen(name, (payload) => report('event', { name, payload }));
  }
  // As the app's page does: once it listens, it asks what records, and the
  // shortcuts come to it from then on.
  await bridge.invoke('capture_current');
  bridge.listen('probe:hello', (payload) => report('hello', { payload }));
  bridge.listen('probe:do', async (message) => {
    let result;
    if (message.reload) {
      location.reload();
      return;
    }
    if (message.raw) result = await postRaw(message.raw);
    else if (message.burst) result = await settle(burst(message.burst));
    else if (message.facility) result = await settle(bridge.facility(message.facility, message.args || {}));
    else result = await settle(bridge.invoke(message.command, message.args || {}));
    await report('did', { id: message.id, result });
  });
  await bridge.invoke('probe_attach');
  await report('loaded', { scenario });
  if (scenario === 'bridge') await bridgeChecks();
  if (scenario.startsWith('storage:')) await storageChecks(scenario.slice('storage:'.length));
}

main().catch((error) => report('page-error', { error: String(error) }));

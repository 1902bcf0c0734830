// A page of the shell's tests, in place of the panel page: it exercises
// the bridge and reports what it saw on the console, one line each, which
// the test build of the shell writes to its standard output.
'use strict';
const V = window.vantrel;
const channel = window.webkit.messageHandlers.vantrel;
let focusCount = 0;

function report(value) {
  console.log('vantrel-test-report ' + JSON.stringify(value));
}

async function outcome(fn) {
  try {
    return { ok: true, value: await fn() };
  } catch (e) {
    return { ok: false, error: e };
  }
}

async function selfCheck() {
  const r = {};
  r.bridgeBeforePage = typeof V === 'object' && typeof V.invoke === 'function';
  r.userAgentHasMac = navigator.userAgent.includes('Mac');
  r.darkScheme = window.matchMedia('(prefers-color-scheme: dark)').matches;
  r.status = await outcome(() => V.invoke('status'));
  r.unknown = await outcome(() => V.invoke('no_such_command'));
  r.badArgs = await outcome(() => V.invoke('status', 5));
  r.setSize = await outcome(() => V.currentWindow().setSize(new V.LogicalSize(360, 300)));
  r.badSize = await outcome(() => V.currentWindow().setSize({ width: 'x' }));
  r.show = await channel.postMessage({ op: 'window:show' });
  r.move = await channel.postMessage({ op: 'window:set_position', x: 0, y: 0 });
  r.close = await channel.postMessage({ op: 'window:close' });
  r.title = await channel.postMessage({ op: 'window:set_title', title: 'x' });
  r.autostart = await channel.postMessage({ op: 'autostart:enable' });
  r.positioner = await channel.postMessage({ op: 'positioner:move_window' });
  r.updater = await channel.postMessage({ op: 'updater:check' });
  r.unknownOp = await channel.postMessage({ op: 'eval', code: 'alert(1)' });
  r.noOp = await channel.postMessage({ name: 'status' });
  r.notObject = await channel.postMessage('status');
  r.number = await channel.postMessage(42);
  r.inlineScriptRan = window.inlineRan === true;
  report({ report: r });
}

window.addEventListener('focus', (e) => {
  focusCount += 1;
  report({ focus: focusCount, trusted: e.isTrusted });
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') V.currentWindow().hide();
});

V.invoke('status').then((s) => { document.getElementById('status').textContent = JSON.stringify(s); });
document.getElementById('scheme').textContent =
  window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
// An inline script may not run under the page's policy.
const probe = document.createElement('script');
probe.textContent = 'window.inlineRan = true;';
document.head.appendChild(probe);
selfCheck();

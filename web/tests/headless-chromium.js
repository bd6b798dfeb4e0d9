// Headless Chromium driven over the DevTools protocol on a pipe (fd 3 in,
// fd 4 out, messages ending in a NUL byte), so nothing listens on a port.
// A fresh profile in a temporary folder, removed on close.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Chromium on PATH, or the one QV_CHROMIUM names; null when there is none.
function findChromium() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

class DevTools {
  constructor(child) {
    this.next = 1;
    this.waiting = new Map();
    this.writer = child.stdio[3];
    let pending = Buffer.alloc(0);
    child.stdio[4].on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (let end; (end = pending.indexOf(0)) >= 0; pending = pending.subarray(end + 1)) {
        const message = JSON.parse(pending.subarray(0, end).toString('utf8'));
        const waiter = message.id !== undefined && this.waiting.get(message.id);
        if (!waiter) continue;
        this.waiting.delete(message.id);
        if (message.error) waiter.reject(new Error(waiter.method + ': ' + message.error.message));
        else waiter.resolve(message.result);
      }
    });
  }

  send(method, params = {}, sessionId) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.writer.write(JSON.stringify(message) + '\0');
    });
  }
}

// Starts the browser with one blank page and attaches to it.  Returns
// {send, evaluate, waitFor, close, log}, or null without a browser.
async function openPage(windowSize = '1360,1180') {
  const chromium = findChromium();
  if (!chromium) return null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qvmoc-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--remote-debugging-pipe',
                 '--user-data-dir=' + profile, '--window-size=' + windowSize, 'about:blank'];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  // The browser's crash handler and settings store write under the home
  // folder whatever the profile; point them at the profile too, so that a
  // test run leaves the user's home as it found it.
  const env = { ...process.env, HOME: profile, XDG_CONFIG_HOME: profile, XDG_CACHE_HOME: profile };
  const child = spawn(chromium, flags, { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  const browser = { log: '' };
  child.stderr.on('data', (d) => (browser.log += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  browser.close = async () => {
    // Asked to close, the browser ends its helper processes too; killed, it
    // may leave them writing to the profile.
    if (browser.devtools) browser.devtools.send('Browser.close').catch(() => {});
    const killer = setTimeout(() => child.kill(), browser.devtools ? 5000 : 0);
    await exited;
    clearTimeout(killer);
    // Its helper processes may still be writing there for a moment.
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    const devtools = new DevTools(child);
    browser.devtools = devtools;
    const { targetInfos } = await devtools.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    const { sessionId } = await devtools.send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    browser.send = (method, params) => devtools.send(method, params, sessionId);
    browser.evaluate = async (expression) => {
      const answer = await browser.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (answer.exceptionDetails)
        throw new Error('in the page: ' + ((answer.exceptionDetails.exception || {}).description || answer.exceptionDetails.text));
      return answer.result.value;
    };
    // Until the expression is true; while a navigation replaces the
    // document it may throw, which counts as not yet.
    browser.waitFor = async (expression) => {
      for (;;) {
        const value = await browser.evaluate(expression).catch(() => false);
        if (value) return value;
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    await browser.send('Page.enable');
    return browser;
  } catch (e) {
    await browser.close();
    throw e;
  }
}

module.exports = { openPage };

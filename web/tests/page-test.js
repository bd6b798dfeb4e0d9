// The inspector page in a real browser: headless Chromium opens the page
// from file://, the two images are picked through its file inputs, and the
// header, template, verification data and score that the page shows must
// equal what the native tool wrote for the same files.  Writes a
// screenshot of the page.  Driven over the DevTools protocol on a pipe, so
// nothing listens on a port.
//
// Usage: node page-test.js PAGE_DIR EXPECTED_DIR SCREENSHOT.png
//   EXPECTED_DIR holds the images enrol.EXT and verify.EXT and the tool's a.hdr,
//   a.tpl, b.dat (absent when there is no data) and score.
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [pageDir, expectedDir, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node page-test.js PAGE_DIR EXPECTED_DIR SCREENSHOT.png');
  process.exit(2);
}

function findChromium() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

// A DevTools connection over Chromium's pipe (fd 3 in, fd 4 out; messages
// end with a NUL byte).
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

async function main() {
  const chromium = findChromium();
  if (!chromium) {
    console.log('SKIP: no chromium on PATH (or QV_CHROMIUM)');
    return;
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qvmoc-page-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--remote-debugging-pipe',
                 '--user-data-dir=' + profile, '--window-size=1360,1180', 'about:blank'];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn(chromium, flags, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const cleanup = async () => {
    child.kill();
    await exited;
    fs.rmSync(profile, { recursive: true, force: true });
  };
  const timer = setTimeout(async () => {
    console.error('FAIL: the page did not finish within 120 s\n' + log.slice(-2000));
    await cleanup();
    process.exit(1);
  }, 120000);
  try {
    const devtools = new DevTools(child);
    const { targetInfos } = await devtools.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    const { sessionId } = await devtools.send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    const send = (method, params) => devtools.send(method, params, sessionId);
    const evaluate = async (expression) =>
      (await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result.value;
    const waitFor = async (expression) => {
      for (;;) {
        const value = await evaluate(expression);
        if (value) return value;
        await new Promise((r) => setTimeout(r, 100));
      }
    };

    await send('Page.enable');
    const url = 'file://' + path.resolve(pageDir, 'index.html');
    await send('Page.navigate', { url });
    const loaded = await waitFor("['ready','done','error'].includes(document.body.dataset.state) && document.body.dataset.state");
    assert.notStrictEqual(loaded, 'error', 'the page could not load the library: ' + (await evaluate("document.getElementById('status').textContent")));

    const { root } = await send('DOM.getDocument');
    const files = fs.readdirSync(expectedDir);
    for (const side of ['a', 'b']) {
      const image = files.find((f) => f.startsWith(side === 'a' ? 'enrol.' : 'verify.'));
      const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file-' + side });
      await send('DOM.setFileInputFiles', { nodeId, files: [path.resolve(expectedDir, image)] });
      await waitFor(`document.body.dataset.state !== 'working' && (document.body.dataset.state === 'error' ||
                     (document.body.dataset.images || '').includes('${side}'))`);
    }
    const result = await evaluate(`(() => {
      const cell = (id) => document.getElementById(id);
      return { state: document.body.dataset.state, status: cell('status').textContent,
               header: cell('header').dataset.hex, template: cell('template').dataset.hex,
               data: cell('data').dataset.hex, score: cell('score').dataset.score,
               digests: ['header', 'template', 'data'].map((id) => cell(id).dataset.digest),
               decision: cell('decision').textContent };
    })()`);
    assert.strictEqual(result.state, 'done', 'the page ended in ' + result.state + ': ' + result.status);

    const expected = (name) => {
      const file = path.join(expectedDir, name);
      return fs.existsSync(file) ? fs.readFileSync(file).toString('hex') : '';
    };
    assert.strictEqual(result.header, expected('a.hdr'), 'enrolment header differs from the native tool');
    assert.strictEqual(result.template, expected('a.tpl'), 'card template differs from the native tool');
    assert.strictEqual(result.data || '', expected('b.dat'), 'verification data differs from the native tool');
    assert.strictEqual(result.score, fs.readFileSync(path.join(expectedDir, 'score'), 'utf8').trim(), 'score differs');
    assert.ok(result.decision.length > 0, 'the page shows no decision');

    const shot = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
    console.log('page: header ' + result.digests[0] + ', template ' + result.digests[1] + ', data ' +
                (result.digests[2] || 'none') + ', score ' + result.score + ': the native tool\'s; ' + result.decision);
    console.log('screenshot: ' + screenshot);
  } finally {
    clearTimeout(timer);
    await cleanup();
  }
}

main().catch((e) => {
  console.error('FAIL: ' + e.message);
  process.exit(1);
});

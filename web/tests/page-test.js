// The inspector page in a real browser: headless Chromium opens the page
// from file:// and from a local http.server, the two images are picked through its file inputs, and the
// header, template, verification data and score that the page shows must
// equal what the native tool wrote for the same files.  Writes a
// screenshot of the page.
//
// Usage: node page-test.js PAGE_DIR EXPECTED_DIR SCREENSHOT.png
//   EXPECTED_DIR holds the images enrol.EXT and verify.EXT and the tool's a.hdr,
//   a.tpl, b.dat (absent when there is no data) and score.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { openPage } = require('./headless-chromium.js');

// python3 -m http.server on a free loopback port; {url, close}.
function serve(folder) {
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'],
                      { cwd: folder, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.on('error', reject);
    child.on('exit', () => reject(new Error('http.server ended: ' + text)));
    child.stdout.on('data', (d) => {
      text += d;
      const port = /port (\d+)/.exec(text);
      if (port) resolve({ url: 'http://127.0.0.1:' + port[1] + '/', close: () => child.kill() });
    });
  });
}

const [pageDir, expectedDir, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node page-test.js PAGE_DIR EXPECTED_DIR SCREENSHOT.png');
  process.exit(2);
}

// 64-bit FNV-1a, as 16 hex digits (the digest the page shows).
function fnv1a64(bytes) {
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
  return h.toString(16).padStart(16, '0');
}

// Opens the page at url, picks the two images and checks what it shows.
async function checkPage(browser, url) {
  const { send, evaluate, waitFor } = browser;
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
  assert.deepStrictEqual(result.digests.map((d) => d || ''),
                         ['a.hdr', 'a.tpl', 'b.dat'].map((n) => (expected(n) ? fnv1a64(Buffer.from(expected(n), 'hex')) : '')),
                         'the digests shown are not those of the native bytes');

  // A layer switched off and on again redraws the picture without it and with it.
  const picture = "document.querySelector('#panel-b canvas').toDataURL()";
  const toggle = "document.querySelector('#panel-b input[data-layer=windows]').click()";
  const withWindows = await evaluate(picture);
  await evaluate(toggle);
  assert.notStrictEqual(await evaluate(picture), withWindows, 'switching the windows off changed nothing');
  await evaluate(toggle);
  assert.strictEqual(await evaluate(picture), withWindows, 'switching the windows on again did not restore them');

  // Nothing leaves the page: its policy refuses every connection.
  assert.strictEqual(await evaluate("fetch('index.html').then(() => 'fetched', () => 'refused')"), 'refused',
                     'the page may open connections');
  return result;
}

async function main() {
  const browser = await openPage();
  if (!browser) {
    console.log('SKIP: no chromium on PATH (or QV_CHROMIUM)');
    return;
  }
  const timer = setTimeout(async () => {
    console.error('FAIL: the page did not finish within 120 s\n' + browser.log.slice(-2000));
    await browser.close();
    process.exit(1);
  }, 120000);
  try {
    const result = await checkPage(browser, 'file://' + path.resolve(pageDir, 'index.html'));
    // The same page served over HTTP on the loopback address.
    const server = await serve(pageDir);
    try {
      await checkPage(browser, server.url + 'index.html');
    } finally {
      server.close();
    }
    const { send } = browser;
    const shot = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
    console.log('page (file:// and http://): header ' + result.digests[0] + ', template ' + result.digests[1] + ', data ' +
                (result.digests[2] || 'none') + ', score ' + result.score + ': the native tool\'s; ' + result.decision);
    console.log('screenshot: ' + screenshot);
  } finally {
    clearTimeout(timer);
    await browser.close();
  }
}

main().catch((e) => {
  console.error('FAIL: ' + e.message);
  process.exit(1);
});

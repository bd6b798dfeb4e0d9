// The inspector page in a real browser: headless Chromium opens the page
// from file://, the two images are picked through its file inputs, and the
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
const { openPage } = require('./headless-chromium.js');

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
    const { send, evaluate, waitFor } = browser;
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
    assert.deepStrictEqual(result.digests.map((d) => d || ''),
                           ['a.hdr', 'a.tpl', 'b.dat'].map((n) => (expected(n) ? fnv1a64(Buffer.from(expected(n), 'hex')) : '')),
                           'the digests shown are not those of the native bytes');

    const shot = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
    console.log('page: header ' + result.digests[0] + ', template ' + result.digests[1] + ', data ' +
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

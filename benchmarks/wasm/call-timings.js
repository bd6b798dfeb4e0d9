// Per-call timings of the WebAssembly library under Node and in headless
// Chromium, in the protocol of `qvmoc bench`: every image is enrolled
// (with quality), verified and validated against the enrolment of the
// first impression of its finger; median, p95 and maximum per call.
//
// Usage: node call-timings.js WEB_DIR FOLDER [--rounds R] [--chromium] [--scalar]
//   WEB_DIR: the built page (make wasm: build-wasm/web); FOLDER: images
//   named FINGER_IMPRESSION.ext (PNG, PGM, uncompressed TIFF); --scalar:
//   the portable reference kernels instead of the SIMD variant.
'use strict';

// Runs in Node and, as source text, in the page: lib is a loaded qvmoc
// library, images [{name, width, height, pixels}].
function timeCalls(lib, images, rounds) {
  const now = typeof performance !== 'undefined' ? () => performance.now() : () => Date.now();
  const first = new Map();
  for (const image of images) {
    const finger = image.name.split('_')[0];
    if (!first.has(finger)) first.set(finger, lib.enrol(image));
  }
  const times = { enrolment: [], verification: [], validation: [] };
  for (let round = 0; round < rounds; round++)
    for (const image of images) {
      const own = first.get(image.name.split('_')[0]);
      let t = now();
      lib.enrol(image, { quality: true });
      times.enrolment.push(now() - t);
      t = now();
      lib.verify(image, own.header);
      times.verification.push(now() - t);
      t = now();
      lib.validate(image, own.header, own.template);
      times.validation.push(now() - t);
    }
  const figures = {};
  for (const [call, list] of Object.entries(times)) {
    list.sort((a, b) => a - b);
    const at = (q) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
    figures[call] = { calls: list.length, median_ms: at(0.5), p95_ms: at(0.95), max_ms: list[list.length - 1] };
  }
  return figures;
}

async function main() {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const args = process.argv.slice(2);
  const chromium = args.includes('--chromium');
  const options = JSON.stringify(args.includes('--scalar') ? { kernels: 'scalar' } : {});
  const r = args.indexOf('--rounds');
  const rounds = r >= 0 ? Number(args[r + 1]) : 1;
  const [webDir, folder] = args.filter((a, k) => !a.startsWith('--') && k !== r + 1);
  if (!webDir || !folder || !(rounds >= 1)) {
    console.error('usage: node call-timings.js WEB_DIR FOLDER [--rounds R] [--chromium] [--scalar]');
    process.exit(2);
  }
  const { readImage } = require(path.resolve(webDir, 'image-readers.js'));
  const images = [];
  for (const name of fs.readdirSync(folder).sort())
    if (/\.(png|pgm|ppm|tif|tiff)$/i.test(name))
      images.push({ name, ...(await readImage(fs.readFileSync(path.join(folder, name)))) });
  if (images.length === 0) throw new Error('no images in ' + folder);

  let figures, where;
  if (!chromium) {
    const qvmoc = require(path.resolve(webDir, 'qvmoc.js'));
    figures = timeCalls(await qvmoc.load(path.resolve(webDir, 'qvmoc.wasm'), JSON.parse(options)), images, rounds);
    where = 'Node ' + process.version;
  } else {
    const { openPage } = require(path.join(__dirname, '..', '..', 'web', 'tests', 'headless-chromium.js'));
    const browser = await openPage();
    if (!browser) throw new Error('no chromium on PATH (or QV_CHROMIUM)');
    try {
      await browser.send('Page.navigate', { url: 'file://' + path.resolve(webDir, 'index.html') });
      await browser.waitFor("['ready','done'].includes(document.body.dataset.state)");
      await browser.evaluate('globalThis.benchImages = []');
      for (const image of images)
        await browser.evaluate(`benchImages.push({name: ${JSON.stringify(image.name)}, width: ${image.width},
          height: ${image.height}, pixels: Uint8Array.from(atob('${Buffer.from(image.pixels).toString('base64')}'),
          (c) => c.charCodeAt(0))})`);
      figures = await browser.evaluate(`(async () => (${timeCalls.toString()})(await qvmoc.load(undefined, ${options}), benchImages, ${rounds}))()`);
      where = 'Chromium ' + (await browser.evaluate('navigator.userAgent')).match(/Chrome\/([\d.]+)/)[1] + ' (headless)';
    } finally {
      await browser.close();
    }
  }
  console.log(`${where}, ${args.includes('--scalar') ? 'scalar' : 'default'} kernels, ${images.length} images x ${rounds} rounds, ${os.cpus()[0].model}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const [call, f] of Object.entries(figures))
    console.log(`  ${call.padEnd(13)} ${String(f.calls).padStart(5)} calls  median ${f.median_ms.toFixed(2)} ms  p95 ${f.p95_ms.toFixed(2)} ms  max ${f.max_ms.toFixed(2)} ms`);
}

if (require.main === module)
  main().catch((e) => {
    console.error('call-timings: ' + e.message);
    process.exit(1);
  });

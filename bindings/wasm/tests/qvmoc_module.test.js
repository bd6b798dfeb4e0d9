// The JavaScript module over qvmoc.wasm, under Node: the bytes it returns
// equal the native tool's for the same files, errors arrive as result
// codes, no returned buffer stays behind in the module's memory, and the
// page's image readers give the gray values the tool reads.
// Environment: QVMOC_TOOL (the native tool), QVMOC_WEB (the built page).
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const zlib = require('zlib');

const web = path.resolve(process.env.QVMOC_WEB);
const tool = path.resolve(process.env.QVMOC_TOOL);
const qvmoc = require(path.join(web, 'qvmoc.js'));
const { readImage, ImageError } = require(path.join(web, 'image-readers.js'));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qvmoc-js-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const file = (name) => path.join(work, name);
const run = (...args) => execFileSync(tool, ['-q', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
const bytesOf = (name) => (fs.existsSync(file(name)) ? new Uint8Array(fs.readFileSync(file(name))) : new Uint8Array(0));

// The tool's --json validation; its exit status 1 means "no match".
function validateNatively(image, header, template) {
  try {
    return execFileSync(tool, ['--json', 'validate', image, '--header', header, '--template', template],
                        { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    if (e.status !== 1) throw e;
    return e.stdout.toString();
  }
}

let lib;
test.before(async () => {
  lib = await qvmoc.load(path.join(web, 'qvmoc.wasm'));
});

test('enrolment, verification and validation give the native tool\'s bytes and score', async (t) => {
  // A genuine and an impostor pair of generated fingers, as PNG and PGM,
  // at the default level and the strictest.
  run('synth', '--finger', '1', '--impression', '1', '-o', file('f1_1.png'));
  run('synth', '--finger', '1', '--impression', '3', '-o', file('f1_3.pgm'));
  run('synth', '--finger', '4', '--impression', '2', '-o', file('f4_2.pgm'));
  const cases = [
    { enrol: 'f1_1.png', probe: 'f1_3.pgm', level: '1e-4' },
    { enrol: 'f1_1.png', probe: 'f4_2.pgm', level: '1e-6' },
    { enrol: 'f4_2.pgm', probe: 'f1_1.png', level: '1e-2' },
  ];
  for (const c of cases)
    await t.test(c.enrol + ' / ' + c.probe + ' at ' + c.level, async () => {
      run('enrol', '--quality', '--level', c.level, file(c.enrol), '-o', file('e'));
      fs.rmSync(file('d.dat'), { force: true });
      try {
        run('verify', file(c.probe), '--header', file('e.hdr'), '-o', file('d.dat'));
      } catch (e) {
        assert.strictEqual(e.status, 1, 'verify: ' + e.stderr); // 1: no data
      }
      const native = JSON.parse(validateNatively(file(c.probe), file('e.hdr'), file('e.tpl')));
      const enrolImage = await readImage(fs.readFileSync(file(c.enrol)));
      const probe = await readImage(fs.readFileSync(file(c.probe)));
      const e = lib.enrol(enrolImage, { far: qvmoc.LEVELS[c.level], quality: true });
      assert.deepStrictEqual(e.header, bytesOf('e.hdr'));
      assert.deepStrictEqual(e.template, bytesOf('e.tpl'));
      assert.deepStrictEqual(lib.verify(probe, e.header), bytesOf('d.dat'));
      assert.strictEqual(lib.validate(probe, e.header, e.template), native.score);
      assert.strictEqual(lib.explain(probe, e.header, e.template).score, native.score);
    });
});

test('the kernel variant is the SIMD one unless the reference is asked for', async () => {
  const image = { width: 300, height: 360, pixels: new Uint8Array(300 * 360).fill(200) };
  assert.strictEqual(lib.inspect(image).kernels, 'sse2');
  const reference = await qvmoc.load(path.join(web, 'qvmoc.wasm'), { kernels: 'scalar' });
  assert.strictEqual(reference.inspect(image).kernels, 'scalar');
});

test('the library\'s refusals arrive as QvmocError with the result code', async () => {
  run('synth', '--finger', '2', '--impression', '1', '-o', file('f2.pgm'));
  const image = await readImage(fs.readFileSync(file('f2.pgm')));
  const { header, template } = lib.enrol(image);
  const cases = [
    ['unsupported rate', () => lib.enrol(image, { far: 2146 }), 13],
    ['header cut short', () => lib.verify(image, header.subarray(0, 50)), 4],
    ['template of another kind', () => lib.validate(image, header, Uint8Array.of(0xc7, ...template.subarray(1))), 4],
    ['template form byte', () => lib.validate(image, header, Uint8Array.of(...template.subarray(0, 4), 2, ...template.subarray(5))), 11],
    ['image too small', () => lib.enrol({ width: 16, height: 16, pixels: new Uint8Array(256) }), 14],
  ];
  for (const [what, call, code] of cases)
    assert.throws(call, (e) => e instanceof qvmoc.QvmocError && e.code === code && e.message.includes(qvmoc.resultName(code)), what);
  // Pixels fewer than width x height never reach the library.
  assert.throws(() => lib.enrol({ width: 300, height: 360, pixels: new Uint8Array(300 * 359) }), RangeError);
});

test('repeated calls leave nothing behind in the module\'s memory', async () => {
  run('synth', '--finger', '3', '--impression', '1', '-o', file('f3.pgm'));
  const image = await readImage(fs.readFileSync(file('f3.pgm')));
  const calls = () => {
    const { header, template } = lib.enrol(image, { quality: true });
    lib.verify(image, header);
    lib.validate(image, header, template);
    lib.inspect(image, header);
    lib.explain(image, header, template);
    assert.throws(() => lib.verify(image, header.subarray(0, 50)));
  };
  calls();
  const inUse = lib.heapInUse();
  for (let i = 0; i < 5; i++) calls();
  assert.strictEqual(lib.heapInUse(), inUse);
});

test('the inspection shows what the tool exports for the same image', async () => {
  run('synth', '--finger', '1', '--impression', '2', '-o', file('f1_2.pgm'));
  const image = await readImage(fs.readFileSync(file('f1_2.pgm')));
  const native = JSON.parse(execFileSync(tool, ['--json', 'features', file('f1_2.pgm')], { stdio: ['ignore', 'pipe', 'ignore'] }).toString());
  const seen = lib.inspect(image);
  assert.strictEqual(seen.quality, native.quality);
  assert.strictEqual(seen.placement, native.placement.code);
  assert.deepStrictEqual(seen.minutiae, native.minutiae.map((m) => [m.crop_x, m.crop_y, m.angle, m.type === 'ending' ? 1 : 2]));
  assert.strictEqual(seen.tiles.length, 9);
  assert.strictEqual(seen.ridgeMap.length, seen.ridge_width * seen.ridge_height);
  assert.strictEqual(seen.reference, undefined);
  const withHeader = lib.inspect(image, lib.enrol(image).header);
  assert.ok(withHeader.reference.score >= withHeader.reference.minimum, 'an image finds its own reference tile');
  assert.strictEqual(withHeader.windows.length, 8);
});

// --- image readers ---

function png(width, height, colour, depth, rows, extra = []) {
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    Buffer.from(body).copy(out, 8);
    out.writeUInt32BE(zlib.crc32 ? zlib.crc32(out.subarray(4, 8 + body.length)) : 0, 8 + body.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = depth;
  ihdr[9] = colour;
  const raw = Buffer.concat(rows.map(([filter, ...bytes]) => Buffer.from([filter, ...bytes])));
  return new Uint8Array(Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    ...extra.map(([t, b]) => chunk(t, b)), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', [])]));
}

function tiff(little, width, height, bits, photometric, samples, pixelBytes) {
  const entries = [[256, width], [257, height], [258, bits], [259, 1], [262, photometric], [273, 0], [277, samples], [279, pixelBytes.length]];
  const ifd = 8, data = ifd + 2 + 12 * entries.length + 4;
  const out = Buffer.alloc(data + pixelBytes.length);
  const u16 = (v, at) => (little ? out.writeUInt16LE(v, at) : out.writeUInt16BE(v, at));
  const u32 = (v, at) => (little ? out.writeUInt32LE(v, at) : out.writeUInt32BE(v, at));
  out.write(little ? 'II' : 'MM', 0, 'latin1');
  u16(42, 2);
  u32(ifd, 4);
  u16(entries.length, ifd);
  entries.forEach(([tag, value], k) => {
    const at = ifd + 2 + 12 * k;
    u16(tag, at);
    u16(4, at + 2); // LONG
    u32(1, at + 4);
    u32(tag === 273 ? data : value, at + 8);
  });
  Buffer.from(pixelBytes).copy(out, data);
  return new Uint8Array(out);
}

test('the image readers give the gray values the tool reads', async () => {
  const cases = [
    ['PGM P5', Uint8Array.of(...new TextEncoder().encode('P5 # c\n3 1\n255\n'), 0, 128, 255), [0, 128, 255]],
    ['PGM P2 maxval 1000', new TextEncoder().encode('P2\n2 1\n1000\n500 1000\n'), [128, 255]],
    ['PPM P6 luma', Uint8Array.of(...new TextEncoder().encode('P6\n1 1\n255\n'), 10, 200, 30), [124]],
    ['PNG gray 8, Sub and Paeth filters', png(3, 2, 0, 8, [[1, 10, 5, 5], [4, 1, 1, 1]]), [10, 15, 20, 11, 16, 21]],
    ['PNG gray 16', png(2, 1, 0, 16, [[0, 0x80, 0x00, 0xff, 0xff]]), [128, 255]],
    ['PNG gray 2 bits', png(4, 1, 0, 2, [[0, 0b00011011]]), [0, 85, 170, 255]],
    ['PNG RGB with Up filter', png(1, 2, 2, 8, [[0, 10, 200, 30], [2, 0, 0, 0]]), [124, 124]],
    ['PNG palette 1 bit', png(2, 1, 3, 1, [[0, 0b01000000]], [['PLTE', [0, 0, 0, 255, 255, 255]]]), [0, 255]],
    ['PNG gray and alpha', png(1, 1, 4, 8, [[0, 77, 0]]), [77]],
    ['TIFF little-endian gray', tiff(true, 2, 1, 8, 1, 1, [7, 250]), [7, 250]],
    ['TIFF big-endian white is zero', tiff(false, 2, 1, 8, 0, 1, [0, 255]), [255, 0]],
    ['TIFF 16-bit RGB', tiff(true, 1, 1, 16, 2, 3, [0x0a, 0x0a, 0xc8, 0xc8, 0x1e, 0x1e]), [124]],
  ];
  for (const [what, bytes, gray] of cases) {
    const image = await readImage(bytes);
    assert.deepStrictEqual(Array.from(image.pixels), gray, what);
  }
  const refused = [
    ['not an image', new TextEncoder().encode('GIF89a')],
    ['PGM cut short', Uint8Array.of(...new TextEncoder().encode('P5\n4 4\n255\n'), 0, 0)],
    ['PNG interlaced', (() => { const b = png(1, 1, 0, 8, [[0, 1]]); b[8 + 8 + 12] = 1; return b; })()],
    ['compressed TIFF', (() => { const b = tiff(true, 1, 1, 8, 1, 1, [1]); b[8 + 2 + 12 * 3 + 8] = 5; return b; })()],
    ['TIFF strip past the end', tiff(true, 4, 4, 8, 1, 1, [1, 2])],
  ];
  for (const [what, bytes] of refused) await assert.rejects(readImage(bytes), ImageError, what);
});

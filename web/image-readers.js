// Gray images from PGM/PPM, PNG and uncompressed TIFF files, read in the
// page itself (nothing is uploaded).  The results are the gray values the
// command-line tool reads from the same files: colour becomes
// (299 R + 587 G + 114 B + 500) / 1000, samples above 8 bits are scaled to
// 0..255 with rounding.  A classic script: globalThis.qvmocImages in a
// browser, module.exports under Node.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.qvmocImages = factory();
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const MAX_SIDE = 16384;
  const MAX_PIXELS = 64 * 1024 * 1024;

  class ImageError extends Error {
    constructor(message) {
      super(message);
      this.name = 'ImageError';
    }
  }

  function luma(r, g, b) {
    return Math.floor((299 * r + 587 * g + 114 * b + 500) / 1000);
  }

  function scaleTo8Bits(value, maxval) {
    if (maxval === 255) return value;
    if (value >= maxval) return 255;
    return Math.floor((value * 255 + Math.floor(maxval / 2)) / maxval);
  }

  function checkSize(width, height, what) {
    if (!(width > 0 && height > 0)) throw new ImageError(what + ': an image of ' + width + ' x ' + height);
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
      throw new ImageError(what + ': image too large (' + width + ' x ' + height + ')');
  }

  // --- PGM / PPM (P2, P3, P5, P6) ---
  function readPnm(bytes) {
    const kind = String.fromCharCode(bytes[1]);
    const colour = kind === '3' || kind === '6';
    const text = kind === '2' || kind === '3';
    if (!'2356'.includes(kind)) throw new ImageError('PNM kind P' + kind + ' is not read (P2, P3, P5, P6 are)');
    let pos = 2;
    const isSpace = (c) => c === 32 || c === 9 || c === 10 || c === 13 || c === 11 || c === 12;
    function skipSpace() {
      for (;;) {
        while (pos < bytes.length && isSpace(bytes[pos])) pos++;
        if (pos < bytes.length && bytes[pos] === 35) {
          while (pos < bytes.length && bytes[pos] !== 10 && bytes[pos] !== 13) pos++;
        } else return;
      }
    }
    function number(what) {
      skipSpace();
      let value = 0, digits = 0;
      while (pos < bytes.length && bytes[pos] >= 48 && bytes[pos] <= 57) {
        value = value * 10 + (bytes[pos++] - 48);
        if (value > 0xffffffff) throw new ImageError('PNM ' + what + ' is too large');
        digits++;
      }
      if (digits === 0) throw new ImageError('PNM ' + what + (pos >= bytes.length ? ' missing (file cut short)' : ' is not a number'));
      return value;
    }
    const width = number('width'), height = number('height'), maxval = number('maximum value');
    if (maxval === 0 || maxval > 65535) throw new ImageError('PNM maximum value must be 1 to 65535');
    checkSize(width, height, 'PNM');
    const count = width * height, channels = colour ? 3 : 1;
    const pixels = new Uint8Array(count);
    const s = [0, 0, 0];
    if (text) {
      for (let i = 0; i < count; i++) {
        for (let c = 0; c < channels; c++) {
          const v = number('sample');
          if (v > maxval) throw new ImageError('PNM sample above the maximum value');
          s[c] = scaleTo8Bits(v, maxval);
        }
        pixels[i] = colour ? luma(s[0], s[1], s[2]) : s[0];
      }
      return { width, height, pixels };
    }
    if (pos >= bytes.length) throw new ImageError('PNM file ends after its header');
    pos++; // the single white-space byte before the pixels
    const sampleBytes = maxval > 255 ? 2 : 1;
    const needed = count * channels * sampleBytes;
    if (bytes.length - pos < needed)
      throw new ImageError('PNM pixel data cut short: ' + (bytes.length - pos) + ' of ' + needed + ' bytes');
    for (let i = 0; i < count; i++) {
      for (let c = 0; c < channels; c++) {
        let v = bytes[pos++];
        if (sampleBytes === 2) v = (v << 8) | bytes[pos++];
        s[c] = scaleTo8Bits(Math.min(v, maxval), maxval);
      }
      pixels[i] = colour ? luma(s[0], s[1], s[2]) : s[0];
    }
    return { width, height, pixels };
  }

  // --- PNG (every colour type and depth, not interlaced) ---
  async function inflate(data) {
    if (typeof DecompressionStream === 'undefined') throw new ImageError('PNG: this browser cannot inflate (no DecompressionStream)');
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate'));
    try {
      return new Uint8Array(await new Response(stream).arrayBuffer());
    } catch (e) {
      throw new ImageError('PNG: the file is damaged or not a PNG image');
    }
  }

  async function readPng(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let pos = 8, header = null, palette = null;
    const parts = [];
    while (pos + 8 <= bytes.length) {
      const length = view.getUint32(pos);
      const type = String.fromCharCode(bytes[pos + 4], bytes[pos + 5], bytes[pos + 6], bytes[pos + 7]);
      const body = pos + 8;
      if (body + length + 4 > bytes.length) throw new ImageError('PNG: file cut short');
      if (type === 'IHDR') {
        header = {
          width: view.getUint32(body), height: view.getUint32(body + 4), depth: bytes[body + 8],
          colour: bytes[body + 9], interlace: bytes[body + 12],
        };
      } else if (type === 'PLTE') palette = bytes.subarray(body, body + length);
      else if (type === 'IDAT') parts.push(bytes.subarray(body, body + length));
      else if (type === 'IEND') break;
      pos = body + length + 4;
    }
    if (!header || parts.length === 0) throw new ImageError('PNG: the file is damaged or not a PNG image');
    const { width, height, depth, colour, interlace } = header;
    checkSize(width, height, 'PNG');
    if (interlace !== 0) throw new ImageError('PNG: interlaced images are not read here (the tool reads them)');
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
    if (!channels || ![1, 2, 4, 8, 16].includes(depth)) throw new ImageError('PNG: colour type ' + colour + ' at depth ' + depth);
    if (colour === 3 && !palette) throw new ImageError('PNG: a palette image without palette');
    const raw = await inflate(concat(parts));
    const bitsPerPixel = channels * depth;
    const stride = Math.ceil((width * bitsPerPixel) / 8);
    const step = Math.max(1, bitsPerPixel >> 3);
    if (raw.length < (stride + 1) * height) throw new ImageError('PNG: file cut short');
    const rows = unfilter(raw, stride, height, step);
    const pixels = new Uint8Array(width * height);
    const maxval = (1 << depth) - 1;
    for (let y = 0; y < height; y++) {
      const row = rows.subarray(y * stride, (y + 1) * stride);
      for (let x = 0; x < width; x++) {
        const sample = (c) => {
          if (depth === 16) return scaleTo8Bits((row[(x * channels + c) * 2] << 8) | row[(x * channels + c) * 2 + 1], 65535);
          if (depth === 8) return row[x * channels + c];
          const bit = x * depth;
          return (row[bit >> 3] >> (8 - depth - (bit & 7))) & maxval;
        };
        let gray;
        if (colour === 3) {
          const k = sample(0) * 3;
          gray = luma(palette[k], palette[k + 1], palette[k + 2]);
        } else if (channels >= 3) gray = luma(sample(0), sample(1), sample(2));
        else gray = depth < 8 ? Math.floor((sample(0) * 255) / maxval) : sample(0);
        pixels[y * width + x] = gray;
      }
    }
    return { width, height, pixels };
  }

  function concat(parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  function unfilter(raw, stride, height, step) {
    const out = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++) {
      const filter = raw[y * (stride + 1)];
      const src = y * (stride + 1) + 1, dst = y * stride, up = dst - stride;
      for (let i = 0; i < stride; i++) {
        const a = i >= step ? out[dst + i - step] : 0;
        const b = y > 0 ? out[up + i] : 0;
        const c = y > 0 && i >= step ? out[up + i - step] : 0;
        let v = raw[src + i];
        if (filter === 1) v += a;
        else if (filter === 2) v += b;
        else if (filter === 3) v += (a + b) >> 1;
        else if (filter === 4) {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        } else if (filter !== 0) throw new ImageError('PNG: the file is damaged (filter ' + filter + ')');
        out[dst + i] = v & 255;
      }
    }
    return out;
  }

  // --- TIFF: uncompressed strips, gray or RGB, 8 or 16 bits ---
  function readTiff(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const little = bytes[0] === 0x49;
    if (bytes.length < 8) throw new ImageError('TIFF: file cut short');
    const u16 = (at) => view.getUint16(at, little), u32 = (at) => view.getUint32(at, little);
    const ifd = u32(4);
    if (ifd + 2 > bytes.length) throw new ImageError('TIFF: file cut short');
    const tags = {};
    const typeSize = { 1: 1, 3: 2, 4: 4 };
    for (let k = 0, n = u16(ifd); k < n; k++) {
      const at = ifd + 2 + 12 * k;
      if (at + 12 > bytes.length) throw new ImageError('TIFF: file cut short');
      const tag = u16(at), type = u16(at + 2), count = u32(at + 4), size = typeSize[type];
      if (!size) continue;
      const place = count * size <= 4 ? at + 8 : u32(at + 8);
      if (place + count * size > bytes.length) throw new ImageError('TIFF: file cut short');
      const values = [];
      for (let i = 0; i < count; i++)
        values.push(size === 1 ? bytes[place + i] : size === 2 ? u16(place + 2 * i) : u32(place + 4 * i));
      tags[tag] = values;
    }
    const one = (tag, fallback) => (tags[tag] ? tags[tag][0] : fallback);
    const width = one(256), height = one(257), bits = one(258, 1), compression = one(259, 1);
    const photometric = one(262, 1), samples = one(277, 1), planar = one(284, 1);
    if (width === undefined || height === undefined) throw new ImageError('TIFF: no image size');
    checkSize(width, height, 'TIFF');
    if (compression !== 1) throw new ImageError('TIFF: compression ' + compression + ' is not read here (uncompressed TIFF, PNG or PGM are)');
    if (bits !== 8 && bits !== 16) throw new ImageError('TIFF: ' + bits + ' bits per sample (8 and 16 are read here)');
    const rgb = photometric === 2;
    if (!rgb && photometric !== 0 && photometric !== 1) throw new ImageError('TIFF: photometric interpretation ' + photometric + ' (gray and RGB are read here)');
    if ((rgb && samples < 3) || (!rgb && samples < 1) || planar !== 1) throw new ImageError('TIFF: sample layout not read here');
    const offsets = tags[273], counts = tags[279];
    if (!offsets) throw new ImageError('TIFF: no strips');
    const sampleBytes = bits / 8, pixelBytes = samples * sampleBytes;
    const data = new Uint8Array(width * height * pixelBytes);
    let at = 0;
    offsets.forEach((offset, k) => {
      const length = Math.min(counts ? counts[k] : data.length - at, data.length - at);
      if (offset + length > bytes.length) throw new ImageError('TIFF: file cut short');
      data.set(bytes.subarray(offset, offset + length), at);
      at += length;
    });
    if (at < data.length) throw new ImageError('TIFF: pixel data cut short');
    const maxval = bits === 16 ? 65535 : 255;
    const pixels = new Uint8Array(width * height);
    const sample = (i, c) => {
      const p = i * pixelBytes + c * sampleBytes;
      let v = bits === 16 ? (little ? data[p] | (data[p + 1] << 8) : (data[p] << 8) | data[p + 1]) : data[p];
      if (photometric === 0) v = maxval - v;
      return scaleTo8Bits(v, maxval);
    };
    for (let i = 0; i < width * height; i++)
      pixels[i] = rgb ? luma(sample(i, 0), sample(i, 1), sample(i, 2)) : sample(i, 0);
    return { width, height, pixels };
  }

  // Any of the three, told apart by their first bytes.
  async function readImage(data) {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return readPng(bytes);
    if (bytes.length >= 4 && ((bytes[0] === 0x49 && bytes[1] === 0x49 && bytes[2] === 42 && bytes[3] === 0) ||
                              (bytes[0] === 0x4d && bytes[1] === 0x4d && bytes[2] === 0 && bytes[3] === 42)))
      return readTiff(bytes);
    if (bytes.length >= 2 && bytes[0] === 0x50) return readPnm(bytes);
    throw new ImageError('not a PNG, TIFF, PGM or PPM file');
  }

  return { readImage, ImageError };
});

// qvmoc for JavaScript: the library compiled to WebAssembly (qvmoc.wasm),
// with typed arrays in and out.  Every buffer the library returns is copied
// out and released before a call returns, so callers never see its memory.
//
//   const lib = await qvmoc.load();          // Node: qvmoc.wasm beside this file
//   const image = {width, height, pixels};   // pixels: Uint8Array, 0 = black
//   const {header, template, quality} = lib.enrol(image, {far: qvmoc.LEVELS['1e-4'], quality: true});
//   const data = lib.verify(probe, header);  // Uint8Array; length 0: nothing to compare
//   const score = lib.validate(probe, header, template);   // 0 or 51..100
//
// A result code other than 0 throws a QvmocError with .code and .name.
// A classic script (a page opened from file:// cannot load ES modules):
// in a browser it defines globalThis.qvmoc, under Node module.exports.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.qvmoc = factory();
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const RESULT_NAMES = {
    0: 'QV_OK',
    1: 'QV_ERR_WRONG_SIZE',
    3: 'QV_ERR_NO_DATA',
    4: 'QV_ERR_MALFORMED',
    9: 'QV_ERR_NO_MEMORY',
    11: 'QV_ERR_WRONG_PREFIX',
    13: 'QV_ERR_UNSUPPORTED',
    14: 'QV_ERR_BAD_ARGUMENT',
  };

  // The false-match rates of the six levels as far_value (probability x 2147483647).
  const LEVELS = Object.freeze({
    '1e-2': 21474836,
    '1e-3': 2147483,
    '1e-4': 214748,
    '1e-5': 21474,
    '1/300000': 7158,
    '1e-6': 2147,
  });

  const FORMAT_MOC_TILES = 0x18002;
  const IMAGE_RECORD_BYTES = 32; // fingerprint_image on a 32-bit target

  function resultName(code) {
    return RESULT_NAMES[code] || 'result ' + code;
  }

  class QvmocError extends Error {
    constructor(code, what) {
      super(what + ' failed: ' + resultName(code) + ' (' + code + ')');
      this.name = 'QvmocError';
      this.code = code;
      this.resultName = resultName(code);
    }
  }

  // Where this script came from, for fetching qvmoc.wasm beside it.
  const scriptUrl =
    typeof document !== 'undefined' && document.currentScript ? document.currentScript.src : undefined;

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  async function moduleBytes(source) {
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return source;
    if (typeof source === 'string') {
      if (typeof window === 'undefined' && typeof require === 'function') return require('fs').readFileSync(source);
      const response = await fetch(source);
      if (!response.ok) throw new Error('cannot load ' + source + ': ' + response.status);
      return response.arrayBuffer();
    }
    if (typeof globalThis.QVMOC_WASM_BASE64 === 'string') return base64Bytes(globalThis.QVMOC_WASM_BASE64);
    if (typeof window === 'undefined' && typeof require === 'function' && typeof __dirname === 'string')
      return require('fs').readFileSync(require('path').join(__dirname, 'qvmoc.wasm'));
    return moduleBytes(new URL('qvmoc.wasm', scriptUrl || location.href).href);
  }

  // The library asks its environment for very little: the process
  // environment, of which it reads QV_KERNELS alone, and word of memory
  // growth.  Any other import is a build fault, reported when it is called.
  function importsFor(module, memoryRef, environment) {
    const strings = environment.map((entry) => new TextEncoder().encode(entry + '\0'));
    const answers = {
      environ_sizes_get(countPointer, sizePointer) {
        const view = new DataView(memoryRef.memory.buffer);
        view.setUint32(countPointer, strings.length, true);
        view.setUint32(sizePointer, strings.reduce((n, s) => n + s.length, 0), true);
        return 0;
      },
      environ_get(pointers, buffer) {
        const view = new DataView(memoryRef.memory.buffer);
        strings.forEach((s, k) => {
          view.setUint32(pointers + 4 * k, buffer, true);
          new Uint8Array(memoryRef.memory.buffer).set(s, buffer);
          buffer += s.length;
        });
        return 0;
      },
      emscripten_notify_memory_growth() {},
    };
    const imports = {};
    for (const entry of WebAssembly.Module.imports(module)) {
      if (entry.kind !== 'function') throw new Error('qvmoc.wasm imports ' + entry.kind + ' ' + entry.name);
      imports[entry.module] = imports[entry.module] || {};
      imports[entry.module][entry.name] =
        answers[entry.name] ||
        function () {
          throw new Error('qvmoc.wasm called the unexpected import ' + entry.module + '.' + entry.name);
        };
    }
    return imports;
  }

  function checkImage(image) {
    if (!image || !Number.isInteger(image.width) || !Number.isInteger(image.height))
      throw new TypeError('an image is {width, height, pixels} with integer sizes');
    if (!(image.pixels instanceof Uint8Array) && !(image.pixels instanceof Uint8ClampedArray))
      throw new TypeError('image.pixels must be a Uint8Array');
    if (image.width <= 0 || image.height <= 0 || image.pixels.length < image.width * image.height)
      throw new RangeError(
        'image.pixels holds ' + image.pixels.length + ' bytes, fewer than ' + image.width + ' x ' + image.height);
  }

  function checkBytes(bytes, what) {
    if (!(bytes instanceof Uint8Array)) throw new TypeError(what + ' must be a Uint8Array');
  }

  class Library {
    constructor(instance, memoryRef) {
      this._x = instance.exports;
      this._memoryRef = memoryRef;
    }

    get _bytes() {
      // A fresh view each time: growing the memory detaches the old buffer.
      return new Uint8Array(this._x.memory.buffer);
    }

    get _view() {
      return new DataView(this._x.memory.buffer);
    }

    // Runs body(arena) and then releases everything the arena holds.
    _call(body) {
      const held = [];
      const arena = {
        alloc: (length) => {
          const pointer = this._x.qvw_alloc(Math.max(length, 1));
          if (pointer === 0) throw new QvmocError(9, 'allocating ' + length + ' bytes');
          held.push(pointer);
          return pointer;
        },
        bytes: (array) => {
          const pointer = arena.alloc(array.length);
          this._bytes.set(array, pointer);
          return pointer;
        },
        image: (image) => {
          checkImage(image);
          const area = image.width * image.height;
          const pixels = arena.bytes(image.pixels.subarray(0, area));
          const record = arena.alloc(IMAGE_RECORD_BYTES);
          const v = this._view;
          const fields = [image.width, image.height, image.xDpi || 500, image.yDpi || 500, 0, 0, image.finger || 0];
          fields.forEach((value, k) => v.setInt32(record + 4 * k, value, true));
          v.setUint32(record + 28, pixels, true);
          return record;
        },
        word: () => {
          const pointer = arena.alloc(4);
          this._view.setUint32(pointer, 0, true);
          return pointer;
        },
      };
      try {
        return body(arena);
      } finally {
        for (const pointer of held) this._x.qvw_free(pointer);
      }
    }

    // Copies out a buffer the library returned at *slot (length at *lengthSlot)
    // and releases it with `release`.
    _takeBuffer(slot, lengthSlot, release) {
      const v = this._view;
      const pointer = v.getUint32(slot, true);
      const length = v.getInt32(lengthSlot, true);
      if (pointer === 0) return new Uint8Array(0);
      const copy = this._bytes.slice(pointer, pointer + length);
      release(pointer);
      return copy;
    }

    _freeTemplate(pointer) {
      this._x.qv_free_template(pointer);
    }

    // Bytes in use on the module's heap (for leak checks).
    heapInUse() {
      return this._x.qvw_heap_in_use();
    }

    // Enrolment: {header, template, quality} (quality only when asked).
    enrol(image, options = {}) {
      const far = options.far === undefined ? LEVELS['1e-4'] : options.far;
      return this._call((a) => {
        const record = a.image(image);
        const header = a.word(), headerLength = a.word(), template = a.word(), templateLength = a.word();
        const quality = options.quality ? a.word() : 0;
        const code = this._x.qv_image_to_moc_template(
          record, far, FORMAT_MOC_TILES, header, headerLength, template, templateLength, quality);
        const release = (p) => this._freeTemplate(p);
        const out = {
          header: this._takeBuffer(header, headerLength, release),
          template: this._takeBuffer(template, templateLength, release),
        };
        if (code !== 0) throw new QvmocError(code, 'enrolment');
        if (options.quality) out.quality = this._view.getInt32(quality, true);
        return out;
      });
    }

    // Verification data for the card; empty when the image gave nothing to compare.
    verify(image, header) {
      checkBytes(header, 'header');
      return this._call((a) => {
        const record = a.image(image);
        const h = a.bytes(header);
        const data = a.word(), dataLength = a.word();
        const code = this._x.qv_image_to_verification_data(record, h, header.length, data, dataLength);
        const out = this._takeBuffer(data, dataLength, (p) => this._freeTemplate(p));
        if (code !== 0) throw new QvmocError(code, 'verification');
        return out;
      });
    }

    // The card's comparison on the host: 0 (no match) or 51..100.
    validate(image, header, template) {
      checkBytes(header, 'header');
      checkBytes(template, 'template');
      return this._call((a) => {
        const record = a.image(image);
        const h = a.bytes(header), t = a.bytes(template);
        const score = a.word();
        const code = this._x.qv_image_validate_moc_template(record, h, header.length, t, template.length, score);
        if (code !== 0) throw new QvmocError(code, 'validation');
        return this._view.getInt32(score, true);
      });
    }

    // Text (and bytes after it) written by the module's own views.
    _report(what, call) {
      return this._call((a) => {
        const out = a.word(), outLength = a.word();
        const code = call(a, out, outLength);
        const bytes = this._takeBuffer(out, outLength, (p) => this._x.qvw_free(p));
        if (code !== 0) throw new QvmocError(code, what);
        const textLength = new DataView(bytes.buffer).getUint32(0, true);
        return {
          fields: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + textLength))),
          rest: bytes.subarray(4 + textLength),
        };
      });
    }

    // What the library saw in the image: crop, placement, quality, minutiae
    // ([x, y, angle in 1/256 turn, type 1 ending / 2 bifurcation], in the
    // crop), the nine enrolment tiles, the ridge map (ridgeMap, 1 = ridge)
    // and, given a header, the reference tile found and the windows.
    inspect(image, header) {
      if (header !== undefined) checkBytes(header, 'header');
      const { fields, rest } = this._report('inspection', (a, out, outLength) => {
        const record = a.image(image);
        const h = header && header.length ? a.bytes(header) : 0;
        return this._x.qvw_inspect(record, h, header ? header.length : 0, out, outLength);
      });
      fields.ridgeMap = rest;
      return fields;
    }

    // The validation with the figures of every step and the card's decision.
    explain(image, header, template) {
      checkBytes(header, 'header');
      checkBytes(template, 'template');
      return this._report('explanation', (a, out, outLength) => {
        const record = a.image(image);
        const h = a.bytes(header), t = a.bytes(template);
        return this._x.qvw_explain(record, h, header.length, t, template.length, out, outLength);
      }).fields;
    }
  }

  // Compiles and instantiates the module.  `source`: its bytes, a path
  // (Node) or URL; by default the embedded copy (qvmoc-wasm.js), then
  // qvmoc.wasm beside this script.  options.kernels names the kernel
  // variant ('scalar': the portable reference; by default the fastest).
  async function load(source, options = {}) {
    const bytes = await moduleBytes(source);
    if (!WebAssembly.validate(bytes))
      throw new Error('this engine cannot run qvmoc.wasm: it needs WebAssembly SIMD ' +
                      '(or a module built with -DQV_WASM_SIMD=OFF)');
    const module = await WebAssembly.compile(bytes);
    const memoryRef = {};
    const environment = options.kernels ? ['QV_KERNELS=' + options.kernels] : [];
    const instance = await WebAssembly.instantiate(module, importsFor(module, memoryRef, environment));
    memoryRef.memory = instance.exports.memory;
    if (instance.exports._initialize) instance.exports._initialize();
    return new Library(instance, memoryRef);
  }

  return { load, LEVELS, FORMAT_MOC_TILES, QvmocError, resultName };
});

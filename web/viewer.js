// The inspector page: two images, their enrolment and verification, the
// card's decision and what the library saw, drawn as layers that can be
// switched on and off.  The results also sit in data- attributes (bytes
// as hex, their digests, the score), and <body data-state> says when the
// page is done, so that a test can read them from the DOM.
(function () {
  'use strict';

  const SCALE = 2; // canvas pixels per image pixel

  const LAYERS = [
    { key: 'ridges', label: 'ridge map', colour: '#2f6fd0' },
    { key: 'minutiae', label: 'minutiae (endings, bifurcations)', colour: '#e02828' },
    { key: 'tiles', label: 'enrolment tiles', colour: '#ff9600' },
    { key: 'reference', label: 'reference tile found', colour: '#e600e6' },
    { key: 'windows', label: 'windows', colour: '#00c8c8' },
    { key: 'crop', label: 'crop', colour: '#888888' },
  ];
  const ENDING = '#e02828', BIFURCATION = '#18b018', CENTRE_TILE = '#ffd400';

  const KINDS = { 0: 'none', 1: 'tiles and pair tables', 2: 'raw tiles', 3: 'orientation' };

  // reads: per side, the number of the latest file picked, so that a slow
  // read of an earlier file does not replace a later one.
  const state = { lib: null, images: { a: null, b: null }, names: {}, enrolment: null, reads: { a: 0, b: 0 } };
  const $ = (id) => document.getElementById(id);

  // 64-bit FNV-1a of the bytes, as 16 hex digits.
  function digest(bytes) {
    let h = 0xcbf29ce484222325n;
    for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
    return h.toString(16).padStart(16, '0');
  }

  function hex(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function setStatus(text, isError) {
    $('status').textContent = text;
    $('status').className = isError ? 'error' : '';
  }

  function showBytes(id, bytes) {
    const cell = $(id);
    if (!bytes) {
      cell.textContent = '';
      delete cell.dataset.hex;
      delete cell.dataset.digest;
      return;
    }
    cell.dataset.hex = hex(bytes);
    cell.dataset.digest = digest(bytes);
    cell.textContent = bytes.length + ' bytes, digest ' + cell.dataset.digest;
  }

  function figures(list, entries) {
    list.replaceChildren();
    for (const [term, value] of entries) {
      const dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = term;
      dd.textContent = value;
      list.append(dt, dd);
    }
  }

  // --- layers ---

  function buildLayerSwitches(panel) {
    const box = panel.querySelector('.layers');
    for (const layer of LAYERS) {
      const label = document.createElement('label');
      const input = document.createElement('input');
      input.type = 'checkbox';
      // The enrolment tiles belong to the enrolment image.
      input.checked = !(panel.dataset.side === 'b' && layer.key === 'tiles');
      input.dataset.layer = layer.key;
      input.addEventListener('change', () => draw(panel.dataset.side));
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = layer.colour;
      label.append(input, swatch, layer.label);
      box.append(label);
    }
  }

  function layerOn(panel, key) {
    const input = panel.querySelector('input[data-layer="' + key + '"]');
    return input && input.checked;
  }

  // Where the library's fixed-point rotation takes destination pixel (i, j)
  // from in its w x h source (without the rounding to whole pixels).
  function rotationSource(i, j, w, h, reference) {
    if (reference.step === 0) return [i, j];
    const s = reference.sine_q16, c = reference.cosine_q16;
    const f0 = h * 32768 - (h * c) / 2 - (w * s) / 2 + 32768;
    const g0 = w * 32768 + (h * s) / 2 - (w * c) / 2 + 32768;
    return [(g0 + i * c - j * s) / 65536, (f0 + i * s + j * c) / 65536];
  }

  function rotatedRectangle(g, left, top, width, height, w, h, reference, shiftX, shiftY) {
    const corners = [[left, top], [left + width, top], [left + width, top + height], [left, top + height]];
    g.beginPath();
    corners.forEach(([i, j], k) => {
      const [x, y] = rotationSource(i, j, w, h, reference);
      (k === 0 ? g.moveTo : g.lineTo).call(g, (x + shiftX) * SCALE, (y + shiftY) * SCALE);
    });
    g.closePath();
    g.stroke();
  }

  function draw(side) {
    const panel = $('panel-' + side);
    const image = state.images[side];
    const canvas = panel.querySelector('canvas');
    if (!image) return;
    canvas.width = image.width * SCALE;
    canvas.height = image.height * SCALE;
    const g = canvas.getContext('2d');
    const picture = g.createImageData(image.width, image.height);
    const seen = image.inspection;
    const crop = seen ? seen.crop : { x: 0, y: 0, width: 0, height: 0 };
    const ridges = seen && layerOn(panel, 'ridges') && seen.ridge_width > 0;
    for (let y = 0; y < image.height; y++)
      for (let x = 0; x < image.width; x++) {
        const v = image.pixels[y * image.width + x], p = 4 * (y * image.width + x);
        const cx = x - crop.x, cy = y - crop.y;
        const ridge = ridges && cx >= 0 && cy >= 0 && cx < seen.ridge_width && cy < seen.ridge_height &&
          seen.ridgeMap[cy * seen.ridge_width + cx] === 1;
        if (ridge) picture.data.set([(v * 2) / 5, (v * 2) / 5 + 40, (v * 2) / 5 + 120, 255], p);
        else picture.data.set([(v * 3) / 4 + 60, (v * 3) / 4 + 60, (v * 3) / 4 + 60, 255], p);
      }
    // Upscale without smoothing through a second canvas.
    const plain = document.createElement('canvas');
    plain.width = image.width;
    plain.height = image.height;
    plain.getContext('2d').putImageData(picture, 0, 0);
    g.imageSmoothingEnabled = false;
    g.drawImage(plain, 0, 0, canvas.width, canvas.height);
    if (!seen) return;

    g.save();
    g.translate(crop.x * SCALE, crop.y * SCALE);
    g.lineWidth = 1.5;
    if (layerOn(panel, 'crop')) {
      g.strokeStyle = '#888';
      g.setLineDash([6, 4]);
      g.strokeRect(0, 0, crop.width * SCALE, crop.height * SCALE);
      g.setLineDash([]);
    }
    if (layerOn(panel, 'tiles'))
      for (let t = seen.tiles.length - 1; t >= 0; t--) {
        const tile = seen.tiles[t];
        g.strokeStyle = t === 0 ? CENTRE_TILE : '#ff9600';
        g.strokeRect(tile.x * SCALE, tile.y * SCALE, tile.side * SCALE - 1, tile.side * SCALE - 1);
      }
    const reference = seen.reference;
    if (reference && layerOn(panel, 'reference')) {
      g.strokeStyle = '#e600e6';
      g.lineWidth = 2.5;
      rotatedRectangle(g, 2 * reference.column, 2 * reference.row, reference.tile_side, reference.tile_side,
                       reference.square_side, reference.square_side, reference, reference.square_x, reference.square_y);
      g.lineWidth = 1.5;
    }
    if (reference && seen.windows && layerOn(panel, 'windows')) {
      g.strokeStyle = '#00c8c8';
      for (const win of seen.windows)
        rotatedRectangle(g, win.x, win.y, win.width, win.height, crop.width, crop.height, reference, 0, 0);
    }
    if (layerOn(panel, 'minutiae'))
      for (const [mx, my, angle, type] of seen.minutiae) {
        const x = (mx + 0.5) * SCALE, y = (my + 0.5) * SCALE, theta = (angle * 2 * Math.PI) / 256;
        g.strokeStyle = type === 2 ? BIFURCATION : ENDING;
        g.beginPath();
        g.arc(x, y, 6, 0, 2 * Math.PI);
        g.moveTo(x + 6 * Math.cos(theta), y + 6 * Math.sin(theta));
        g.lineTo(x + 20 * Math.cos(theta), y + 20 * Math.sin(theta));
        g.stroke();
      }
    g.restore();
  }

  // --- the library's work ---

  function describeImage(side) {
    const image = state.images[side], seen = image.inspection;
    const entries = [['file', state.names[side]], ['size', image.width + ' x ' + image.height]];
    if (seen) entries.push(['kernels', seen.kernels === 'sse2' ? 'WebAssembly SIMD' : seen.kernels]);
    if (seen) {
      const endings = seen.minutiae.filter((m) => m[3] !== 2).length;
      entries.push(
        ['crop', seen.crop.width + ' x ' + seen.crop.height + ' at (' + seen.crop.x + ', ' + seen.crop.y + ')'],
        ['placement', seen.placement_words || 'placement code ' + seen.placement],
        ['quality', seen.quality_result === 0 ? String(seen.quality) : 'not computed (' + qvmoc.resultName(seen.quality_result) + ')'],
        ['minutiae', seen.minutiae.length + ' (' + endings + ' endings, ' + (seen.minutiae.length - endings) + ' bifurcations)']);
      if (seen.reference)
        entries.push(['reference tile', 'found at step ' + seen.reference.step + ' (' +
          ((seen.reference.step * 360) / 256).toFixed(1) + '°), score ' + seen.reference.score + ' / 1000' +
          (seen.reference.cuts_windows ? '' : ' — below ' + seen.reference.minimum + ': no windows cut')]);
    }
    if (image.error) entries.push(['library', image.error]);
    figures($('panel-' + side).querySelector('.figures'), entries);
  }

  function reasonWords(e) {
    const d = e.decision;
    switch (e.reason) {
      case 0: return 'Match: the combined score m = ' + d.combined + ' reaches the threshold ' + d.threshold + '.';
      case 1: return 'No match: the combined score m = ' + d.combined + ' is below the threshold ' + d.threshold + '.';
      case 2: return 'No match: fewer than ' + d.minimum_tiles + ' tiles agree.';
      case 3: return "No match: the template's weights are both 0.";
      case 4: return 'The card refused the data (' + qvmoc.resultName(d.code) + ').';
      case 5: return 'No match: the verification image shows no finger.';
      case 6: return 'No match: the enrolled reference tile was not found (score ' + e.search_score + ' < ' +
        e.search_minimum + ') and the header has no pair table, so there was nothing to send to the card.';
      case 7: return 'No match: building the verification data failed (' + qvmoc.resultName(e.code) + ').';
      case 8: return 'The enrolment header was refused (' + qvmoc.resultName(e.code) + ').';
      default: return 'reason ' + e.reason;
    }
  }

  function explainDecision(e) {
    const p = $('decision');
    p.textContent = reasonWords(e);
    p.className = e.score > 0 ? 'match' : 'no-match';
    const d = e.decision, entries = [['comparison', KINDS[d.kind] || String(d.kind)]];
    if (d.kind === 1)
      entries.push(
        ['tile score T', d.tile_score + (d.tiles_present ? '' : ' (no tiles)')],
        ['pair score P', d.pair_score + (d.pairs_present ? '' : ' (no pair tables)')],
        ['weights', d.tile_weight + ' : ' + d.pair_weight],
        ['combined m', String(d.combined)],
        ['threshold', String(d.threshold)],
        ['tile similarities (of 576)', d.similarity.join(', ')]);
    if (e.searched) entries.push(['reference tile search', 'turn ' + e.search_rotation + ' / 256, score ' + e.search_score]);
    entries.push(['verification data', e.data_length + ' bytes']);
    figures($('explanation'), entries);
  }

  function clearResults() {
    for (const id of ['header', 'template', 'data']) showBytes(id, null);
    $('score').textContent = '';
    delete $('score').dataset.score;
    $('decision').textContent = '';
    figures($('explanation'), []);
  }

  function inspect(side, header) {
    const image = state.images[side];
    image.error = '';
    try {
      image.inspection = state.lib.inspect(image, header);
    } catch (e) {
      image.inspection = null;
      image.error = e.message;
    }
    describeImage(side);
    draw(side);
  }

  function run() {
    if (!state.lib) return;
    clearResults();
    const { a, b } = state.images;
    const far = Number($('level').value);
    document.body.dataset.state = 'working';
    try {
      state.enrolment = null;
      if (a) {
        inspect('a');
        state.enrolment = state.lib.enrol(a, { far, quality: true });
        showBytes('header', state.enrolment.header);
        showBytes('template', state.enrolment.template);
      }
      if (b) inspect('b', state.enrolment ? state.enrolment.header : undefined);
      if (a && b) {
        const { header, template } = state.enrolment;
        showBytes('data', state.lib.verify(b, header));
        const score = state.lib.validate(b, header, template);
        $('score').dataset.score = String(score);
        $('score').textContent = score + (score > 0 ? ' (match)' : ' (no match)');
        explainDecision(state.lib.explain(b, header, template));
      }
      setStatus(a && b ? 'done' : 'pick ' + (a ? 'a verification' : 'an enrolment') + ' image');
      document.body.dataset.images = [a ? 'a' : '', b ? 'b' : ''].filter(Boolean).join(',');
      document.body.dataset.state = 'done';
    } catch (e) {
      setStatus(e.message, true);
      document.body.dataset.state = 'error';
    }
  }

  async function take(side, file) {
    const read = ++state.reads[side];
    document.body.dataset.state = 'working';
    try {
      const image = await qvmocImages.readImage(new Uint8Array(await file.arrayBuffer()));
      if (read !== state.reads[side]) return;
      state.images[side] = image;
      state.names[side] = file.name;
      run();
    } catch (e) {
      setStatus(file.name + ': ' + e.message, true);
      document.body.dataset.state = 'error';
    }
  }

  function wire(side) {
    const panel = $('panel-' + side);
    panel.append($('panel').content.cloneNode(true));
    panel.querySelector('h2').textContent = panel.dataset.title;
    const drop = panel.querySelector('.drop'), input = panel.querySelector('input[type=file]');
    input.id = 'file-' + side;
    buildLayerSwitches(panel);
    input.addEventListener('change', () => input.files[0] && take(side, input.files[0]));
    drop.addEventListener('dragover', (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      if (e.dataTransfer.files[0]) take(side, e.dataTransfer.files[0]);
    });
  }

  wire('a');
  wire('b');
  $('level').addEventListener('change', run);
  qvmoc.load().then(
    (lib) => {
      state.lib = lib;
      setStatus('pick an enrolment image and a verification image');
      document.body.dataset.state = 'ready';
      run();
    },
    (e) => {
      setStatus('the library did not load: ' + e.message, true);
      document.body.dataset.state = 'error';
    });
})();

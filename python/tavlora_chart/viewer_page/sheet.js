// ---- the sheet: the chart as the module draws it ----
// Every position comes from the layout embedded by tavlora-chart: within a column, the
// drawing's time axis is linear (y = y0 + time_height * (top_time - t) + margin_y), so placing a
// time and reading a time back are exact inversions of the drawing's own map.
//
// The drawing comes as text in pieces: its definitions, the picture without its columns (the
// frame), and each column. Each becomes an image of its own, made when it comes near the view:
// the browser paints an image once per size, so playing moves only the playhead over them.
const L = data.layout;
const cols = L.columns;
const lanesWidth = L.lane_count * L.lane_width;
const SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"';
// Colours for the drawing in the dark theme, laid over the readable theme.
const DARK_DRAWING =
  "<style>.background,.meta{fill:#1c252b}.lane{fill:#263238}.lane-line{stroke:#455a64}" +
  ".beat-line{stroke:#2e3b42}.bar-line{stroke:#546e7a}.title,.subtitle,.bar-count-text,.lyric-text,.skill-score" +
  "{fill:#eceff1}.tick-text{fill:#90a4ae}.tick-line{stroke:#607d8b}.meta-line{stroke:#455a64}" +
  ".bar-count-flag{stroke:#607d8b}.skill-duration{fill:#37474f}.skill-perfect{fill:#455a64}" +
  ".skill-great{fill:#546e7a}.fever-duration{fill:#263238}</style>";
// Columns kept as images at once; those farthest from the view are let go past it.
const MAX_IMAGES = 40;
// The note symbols are drawn once, at this many pixels a unit (times the screen's own density),
// into one raster; columns show them from it. Drawn thousands of times as the drawing defines
// them (clipped pieces of nested artwork), they would cost a browser several times the rest of
// a column.
const SYMBOL_SCALE = 2.5;
const SPRITE_WIDTH = 2048;

function blockText(el) {
  if (!el) return "";
  if (el.dataset.encoding !== "base64") return el.textContent;
  const raw = atob(el.textContent);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

// The definitions with every symbol that no other symbol uses (the notes as columns place them)
// drawn from one raster of them all; the other definitions stay. Resolves to the definitions'
// text, or to null where the raster cannot be made (the columns then use the drawing's own).
function rasterDefinitions(defsText) {
  // The style sheet stays out of the parsed copy: the page's policy allows no style there.
  const styleAt = defsText.indexOf("<style>");
  const styleEnd = defsText.indexOf("</style>", styleAt);
  const style = styleAt >= 0 && styleEnd >= 0 ? defsText.slice(styleAt, styleEnd + 8) : "";
  const rest = style ? defsText.slice(0, styleAt) + defsText.slice(styleEnd + 8) : defsText;
  const doc = new DOMParser().parseFromString(SVG_OPEN + ">" + rest + "</svg>", "image/svg+xml");
  const defs = doc.documentElement.firstElementChild;
  if (doc.querySelector("parsererror") || !defs || defs.localName !== "defs") return Promise.resolve(null);
  const used = new Set();
  for (const el of defs.querySelectorAll("symbol *")) {
    const ref = el.getAttribute("href") || el.getAttributeNS("http://www.w3.org/1999/xlink", "href") || "";
    if (ref[0] === "#") used.add(ref.slice(1));
  }
  const scale = SYMBOL_SCALE * Math.min(2, Math.max(1, window.devicePixelRatio || 1));
  const placed = [];
  let x = 0;
  let y = 0;
  let row = 0;
  for (const symbol of defs.querySelectorAll("symbol[id][viewBox]")) {
    if (used.has(symbol.id)) continue;
    const box = symbol.getAttribute("viewBox").trim().split(/[\s,]+/).map(Number);
    const w = Math.ceil(box[2] * scale);
    const h = Math.ceil(box[3] * scale);
    if (box.length !== 4 || !box.every(Number.isFinite) || !(w > 0) || !(h > 0) || w > SPRITE_WIDTH) continue;
    if (x + w > SPRITE_WIDTH) {
      x = 0;
      y += row + 2;
      row = 0;
    }
    placed.push({ symbol: symbol, box: box, x: x, y: y, w: w, h: h });
    x += w + 2;
    row = Math.max(row, h);
  }
  const height = y + row;
  if (!placed.length || height > 16384) return Promise.resolve(null);
  const uses = placed.map((p) => '<use href="#' + p.symbol.id + '" x="' + p.x + '" y="' + p.y + '" width="' + p.w +
    '" height="' + p.h + '"/>');
  const sprite = new Image();
  sprite.src = URL.createObjectURL(new Blob([SVG_OPEN + ' width="' + SPRITE_WIDTH + '" height="' + height + '">',
    defsText, uses.join(""), "</svg>"], { type: "image/svg+xml" }));
  return sprite.decode().then(() => {
    URL.revokeObjectURL(sprite.src);
    const canvas = document.createElement("canvas");
    canvas.width = SPRITE_WIDTH;
    canvas.height = height;
    canvas.getContext("2d").drawImage(sprite, 0, 0);
    // At once: a callback would wait behind the rest of the page being read.
    return canvas.toDataURL("image/png");
  }).then((url) => {
    const ns = "http://www.w3.org/2000/svg";
    const img = doc.createElementNS(ns, "image");
    img.id = "tv-symbols";
    img.setAttribute("href", url);
    img.setAttribute("width", String(SPRITE_WIDTH));
    img.setAttribute("height", String(height));
    img.setAttribute("preserveAspectRatio", "none");
    defs.prepend(img);
    for (const p of placed) {
      // The raster in the symbol's own units, moved so that this symbol's piece fills its box.
      const a = p.box[2] / p.w;
      const d = p.box[3] / p.h;
      const use = doc.createElementNS(ns, "use");
      use.setAttribute("href", "#tv-symbols");
      use.setAttribute("transform", "matrix(" + [a, 0, 0, d, p.box[0] - p.x * a, p.box[1] - p.y * d].join(" ") + ")");
      p.symbol.replaceChildren(use);
    }
    const text = new XMLSerializer().serializeToString(defs);
    const open = text.indexOf(">") + 1;
    return text.slice(0, open) + style + text.slice(open);
  }).catch(() => null);
}

// Shapes as a column's text holds them: one element, empty or holding text only.
const SHAPE = /<(\w+)([^>]*?)(?:\/>|>[^<]*<\/\1>)/g;
const ATTR_Y = / y="([^"]*)"/;
const ATTR_Y1 = / y1="([^"]*)"/;
const ATTR_Y2 = / y2="([^"]*)"/;
const ATTR_HEIGHT = / height="([^"]*)"/;
const ATTR_D = / d="([^"]*)"/;
const PLAIN_PATH = /^[MLCZz0-9\s,.eE+-]*$/;
const NUMBER = /[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g;
// Room for what a shape draws beyond the points it names: a label's letters, a rotated label.
const SHAPE_REACH = 64;

function attrNumber(attrs, pattern) {
  const m = pattern.exec(attrs);
  return m ? Number(m[1]) : NaN;
}

// Whether a shape of a column can show within rows [top, bottom]; true where that is unclear.
function shapeShows(tag, attrs, top, bottom) {
  let a;
  let b;
  if (tag === "line") {
    const y1 = attrNumber(attrs, ATTR_Y1);
    const y2 = attrNumber(attrs, ATTR_Y2);
    a = Math.min(y1, y2);
    b = Math.max(y1, y2);
  } else if (tag === "path") {
    // Absolute moves, lines and curves only: a curve lies within its points.
    const d = ATTR_D.exec(attrs);
    if (!d || !PLAIN_PATH.test(d[1])) return true;
    const ys = (d[1].match(NUMBER) || []).filter((_, k) => k % 2 === 1).map(Number);
    if (!ys.length) return true;
    a = Math.min.apply(null, ys);
    b = Math.max.apply(null, ys);
  } else {
    a = attrNumber(attrs, ATTR_Y);
    const h = attrNumber(attrs, ATTR_HEIGHT);
    b = a + (h > 0 ? h : 0);
  }
  if (!Number.isFinite(a) || !Number.isFinite(b)) return true;
  return b >= top - SHAPE_REACH && a <= bottom + SHAPE_REACH;
}

// A column's text with only the shapes that can show within rows [top, bottom] of it, or null
// where the text is not the flat list of shapes this knows.
function columnPart(text, top, bottom) {
  const open = text.indexOf(">") + 1;
  const close = text.lastIndexOf("</svg>");
  if (!text.startsWith("<svg ") || close < open) return null;
  const kept = [text.slice(0, open)];
  let at = open;
  SHAPE.lastIndex = open;
  for (let m; at < close && (m = SHAPE.exec(text)); at = SHAPE.lastIndex) {
    if (m.index !== at) return null;
    if (shapeShows(m[1], m[2], top, bottom)) kept.push(m[0]);
  }
  if (at !== close) return null;
  kept.push(text.slice(close));
  return kept.join("");
}

const sheet = {
  box: $("tv-chart"),
  el: $("tv-sheet"),
  zoom: 1,
  dark: false,
  defs: "",
  pieces: [], // the text of each column, as it arrives
  images: [], // each column's image, or null
  waiting: {}, // columns whose images wait for the note symbols
  // Until the page is ready, only the part of each column in view is made: a fraction of the
  // work of the whole. The whole columns follow at once, each in place of its part.
  firstScreen: true,
  parts: {}, // column index: the image of its part in view, or the promise of it
  frame: null,
  queue: Promise.resolve(),
  decoding: 0,

  // Picks up the blocks that the page holds so far (more come after the script).
  collect() {
    if (!this.defs) {
      this.defs = blockText($("tv-defs"));
      this.rasterDefs = this.defs ? rasterDefinitions(this.defs).then((text) => {
        if (text) this.defs = text;
      }) : Promise.resolve();
    }
    if (this.frameText === undefined && $("tv-frame")) this.frameText = blockText($("tv-frame"));
    for (const el of document.querySelectorAll("script.tv-column")) {
      const i = Number(el.dataset.index);
      if (this.pieces[i] === undefined) this.pieces[i] = blockText(el);
      el.remove();
    }
  },
  document(parts) {
    return URL.createObjectURL(new Blob(parts, { type: "image/svg+xml" }));
  },
  theme() {
    return this.dark ? DARK_DRAWING : "";
  },
  makeFrame() {
    if (this.frame || this.frameText === undefined) return;
    const img = new Image();
    img.alt = "";
    img.decoding = "async";
    // The frame is the drawing's own document: the theme's colours go in after its root tag.
    const at = this.frameText.indexOf(">") + 1;
    img.src = this.document([this.frameText.slice(0, at), this.theme(), this.frameText.slice(at)]);
    img.dataset.frame = "";
    this.frame = img;
    this.place(img, { x: 0, y: 0, width: L.width, height: L.height });
    this.el.prepend(img);
  },
  // The image of column i, made if its text is here (once the note symbols are drawn); a
  // promise of it being decoded.
  column(i) {
    if (this.images[i]) return this.images[i].tvReady;
    if (this.waiting[i]) return this.waiting[i];
    this.waiting[i] = this.rasterDefs.then(() => {
      delete this.waiting[i];
      return this.makeColumn(i);
    });
    return this.waiting[i];
  },
  makeColumn(i) {
    const c = cols[i];
    if (this.images[i]) return this.images[i].tvReady;
    if (!this.drawable(i)) return Promise.resolve();
    const img = this.image(c, this.pieces[i], 0, c.height);
    img.dataset.column = String(i);
    this.images[i] = img;
    img.tvReady.then(() => this.dropPart(i));
    this.trim();
    return img.tvReady;
  },
  drawable(i) {
    return this.pieces[i] !== undefined && cols[i].width > 0 && cols[i].height > 0;
  },
  // An image of rows [top, bottom) of column c (its own coordinates) from its text.
  image(c, text, top, bottom) {
    const box = { x: c.x, y: c.y + top, width: c.width, height: bottom - top };
    const open = SVG_OPEN + ' width="' + box.width + '" height="' + box.height + '" viewBox="' +
      box.x + " " + box.y + " " + box.width + " " + box.height + '">';
    const img = new Image();
    img.alt = "";
    img.decoding = "async";
    img.src = this.document([open, this.defs, this.theme(), text, "</svg>"]);
    img.tvBox = box;
    this.place(img, box);
    this.el.append(img);
    img.tvReady = img.decode().catch(() => {});
    return img;
  },
  // The image of the part of column i in view (half a screen more above and below); the
  // promise of it being decoded.
  part(i) {
    if (this.images[i]) return this.images[i].tvReady;
    if (this.parts[i]) return this.parts[i].tvReady || this.parts[i];
    this.parts[i] = this.rasterDefs.then(() => {
      const c = cols[i];
      if (!this.firstScreen || this.images[i] || !this.drawable(i)) return this.column(i);
      const z = this.zoom;
      const h = this.box.clientHeight / z;
      const from = (this.box.scrollTop - this.el.offsetTop) / z - c.y - h / 2;
      const top = Math.max(0, Math.floor(from));
      const bottom = Math.min(c.height, Math.ceil(from + 2 * h));
      const text = bottom - top < c.height * 0.6 ? columnPart(this.pieces[i], top, bottom) : null;
      if (text === null) return this.column(i);
      const img = this.image(c, text, top, bottom);
      img.dataset.part = String(i);
      this.parts[i] = img;
      return img.tvReady;
    });
    return this.parts[i];
  },
  dropPart(i) {
    const img = this.parts[i];
    delete this.parts[i];
    if (img instanceof Image) {
      URL.revokeObjectURL(img.src);
      img.remove();
    }
  },
  drop(i) {
    const img = this.images[i];
    if (!img) return;
    URL.revokeObjectURL(img.src);
    img.remove();
    this.images[i] = null;
  },
  // Past MAX_IMAGES, the columns farthest from the view are let go (and made again if needed).
  trim() {
    const made = [];
    this.images.forEach((img, i) => img && made.push(i));
    if (made.length <= MAX_IMAGES) return;
    const [lo, hi] = this.visibleColumns(0);
    const centre = (lo + hi) / 2;
    made.sort((a, b) => Math.abs(b - centre) - Math.abs(a - centre));
    for (const i of made.slice(0, made.length - MAX_IMAGES)) if (i < lo || i > hi) this.drop(i);
  },
  place(img, c) {
    const z = this.zoom;
    img.style.left = c.x * z + "px";
    img.style.top = c.y * z + "px";
    img.style.width = c.width * z + "px";
    img.style.height = c.height * z + "px";
  },
  // The columns within `margin` screens of the view, as [first, last].
  visibleColumns(margin) {
    const z = this.zoom;
    const left = (this.box.scrollLeft - this.el.offsetLeft) / z;
    const w = this.box.clientWidth / z;
    let lo = cols.length;
    let hi = -1;
    for (let i = 0; i < cols.length; i++) {
      const c = cols[i];
      if (c.x + c.width >= left - margin * w && c.x <= left + w * (1 + margin)) {
        lo = Math.min(lo, i);
        hi = Math.max(hi, i);
      }
    }
    return [lo, hi];
  },
  // Makes the images of the columns in view, then those next to it and the one the playhead
  // goes to next; the promise is of those in view being decoded.
  fill() {
    this.collect();
    this.makeFrame();
    const [lo, hi] = this.visibleColumns(0);
    const shown = [];
    for (let i = lo; i <= hi; i++) shown.push(this.firstScreen ? this.part(i) : this.column(i));
    if (this.firstScreen) return Promise.all(shown);
    return Promise.all(shown).then(() => {
      const [mlo, mhi] = this.visibleColumns(0.5);
      for (let i = mlo; i <= mhi; i++) this.column(i);
      const p = place(clock.time());
      if (p && p.column + 1 < cols.length) this.column(p.column + 1);
    });
  },
  // While nothing plays, the rest of the columns are made one at a time, so that any place
  // shows at once later.
  idle() {
    if (this.firstScreen || clock.playing || this.decoding || this.images.filter(Boolean).length >= MAX_IMAGES) return;
    const next = this.pieces.findIndex((p, k) => p !== undefined && !this.images[k]);
    if (next < 0) return;
    this.decoding++;
    this.column(next).then(() => this.decoding--);
  },
  setZoom(z) {
    this.zoom = z;
    this.el.style.width = L.width * z + "px";
    this.el.style.height = L.height * z + "px";
    if (this.frame) this.place(this.frame, { x: 0, y: 0, width: L.width, height: L.height });
    this.images.forEach((img) => img && this.place(img, img.tvBox));
    for (const img of Object.values(this.parts)) if (img instanceof Image) this.place(img, img.tvBox);
  },
  // Makes every image anew, for the other theme.
  setDark(dark) {
    if (dark === this.dark) return;
    this.dark = dark;
    if (this.frame) {
      URL.revokeObjectURL(this.frame.src);
      this.frame.remove();
      this.frame = null;
    }
    this.images.forEach((img, i) => img && this.drop(i));
    Object.keys(this.parts).forEach((i) => this.dropPart(i));
    this.fill();
  },
};

// ---- time and place ----

// The column that shows time t: the first whose top lies above t (a shared edge belongs
// to the upper column), the last one past the end.
function columnIndex(t) {
  let lo = 0;
  let hi = cols.length - 1;
  // top_time grows column by column on any chart whose tempo is positive; elsewhere, a walk.
  if (!topsAscending) {
    for (let i = 0; i < cols.length; i++) if (t < cols[i].top_time) return i;
    return cols.length - 1;
  }
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t < cols[mid].top_time) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}
const topsAscending = cols.every((c, i) => i === 0 || cols[i - 1].top_time <= c.top_time);

function place(t) {
  if (!cols.length) return null;
  const i = columnIndex(t);
  const c = cols[i];
  const tc = Math.min(Math.max(t, c.bottom_time), c.top_time);
  return { column: i, x: c.x + L.margin_x, y: c.y + L.time_height * (c.top_time - tc) + L.margin_y };
}

function noteY(c, n) {
  return c.y + L.time_height * (c.top_time - n.t) + L.margin_y;
}

// A point of the picture (page pixels) as a time: the exact time of a note head under
// it, else the time that the column's axis gives there.
function timeAtPoint(x, y) {
  for (const c of cols) {
    if (x < c.x || x >= c.x + c.width || y < c.y || y > c.y + c.height) continue;
    let best = null;
    let bestDistance = Infinity;
    for (const n of hitNotes) {
      if (n.t < c.bottom_time - 0.5 || n.t > c.top_time + 0.5) continue;
      const left = c.x + L.margin_x + (n.lane - 2) * L.lane_width;
      const right = left + n.width * L.lane_width;
      const d = Math.abs(noteY(c, n) - y);
      if (x >= left - 2 && x <= right + 2 && d <= L.note_size * 0.75 && d < bestDistance) {
        best = n;
        bestDistance = d;
      }
    }
    if (best) return { time: best.t, note: best };
    const t = c.top_time - (y - c.y - L.margin_y) / L.time_height;
    return { time: Math.min(Math.max(t, c.bottom_time), c.top_time), note: null };
  }
  return null;
}

// ---- the playhead and loop marks: moved by transforms only ----

const playhead = document.createElement("div");
playhead.className = "tv-playhead";
sheet.el.append(playhead);
const loopMarks = [0, 1].map(() => {
  const m = document.createElement("div");
  m.className = "tv-loop-mark";
  m.hidden = true;
  sheet.el.append(m);
  return m;
});

function showPlayhead(t) {
  const p = place(t);
  if (!p) return null;
  const z = sheet.zoom;
  playhead.style.width = lanesWidth * z + "px";
  playhead.style.transform = "translate(" + p.x * z + "px," + p.y * z + "px)";
  playhead.dataset.column = String(p.column);
  playhead.dataset.x = String(p.x);
  playhead.dataset.y = String(p.y);
  return p;
}

function showLoopMarks() {
  const loop = clock.loop;
  [loop.a, loop.b].forEach((t, k) => {
    const m = loopMarks[k];
    const p = t === null ? null : place(t);
    m.hidden = !p;
    if (!p) return;
    const z = sheet.zoom;
    m.style.width = lanesWidth * z + "px";
    m.style.transform = "translate(" + p.x * z + "px," + p.y * z + "px)";
  });
}

// Scrolls the chart so that the playhead is in view: its column centred, the playhead in the
// lower part of the view (time runs upward). While playing, the view glides with it.
function reveal(always, t) {
  const p = place(t === undefined ? clock.time() : t);
  if (!p) return;
  const box = sheet.box;
  const z = sheet.zoom;
  const c = cols[p.column];
  const cx = sheet.el.offsetLeft + (c.x + c.width / 2) * z - box.scrollLeft;
  const cy = sheet.el.offsetTop + p.y * z - box.scrollTop;
  const w = box.clientWidth;
  const h = box.clientHeight;
  if (always || cx < w * 0.1 || cx > w * 0.9) box.scrollLeft += cx - w / 2;
  if (always || (clock.playing && follow) || cy < h * 0.15 || cy > h * 0.85) {
    box.scrollTop += Math.round(cy - h * 0.65);
  }
}

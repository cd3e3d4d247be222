// ---- the page: header, controls, strip and keys ----
const chartBox = sheet.box;
const strip = $("tv-density");
const NS = "http://www.w3.org/2000/svg";
// Bin k of the strip counts the notes of [start + k w, start + (k + 1) w): w is one second, or
// more on a chart so long that there would be too many bins.
const binSeconds = data.density.bin_seconds;
const stripStart = Math.min(data.density.start, clock.start);
const stripSeconds = Math.max(1, clock.end - stripStart);
let follow = true;
let view = "sheet";

// ---- text ----

function clockText(t) {
  const sign = t < 0 ? "-" : "";
  const tenths = Math.floor(Math.abs(t) * 10 + 1e-6);
  const m = Math.floor(tenths / 600);
  const s = (tenths % 600) / 10;
  return sign + m + ":" + (s < 10 ? "0" : "") + s.toFixed(1);
}

function facts() {
  const f = data.facts;
  $("tv-title").textContent = f.title;
  const credits = [];
  if (f.artist) credits.push(f.artist);
  if (f.designer) credits.push("chart by " + f.designer);
  $("tv-credits").textContent = credits.join(" \u00b7 ");
  // The same facts as `tavlora-chart info` prints, under the same labels.
  const list = $("tv-facts");
  for (const item of f.headline) {
    const li = document.createElement("li");
    li.dataset.fact = item.key;
    li.dataset.value = JSON.stringify(item.value);
    const b = document.createElement("b");
    b.textContent = item.text;
    li.append(item.label + " ", b);
    list.append(li);
  }
  $("tv-total").textContent = clockText(f.duration || 0);
}

// Bar position at time t from the pieces of constant tempo.
function barAt(t) {
  const segs = data.segments;
  let s = segs[0];
  for (const x of segs) if (x.time <= t) s = x;
  return { bar: s.bar + (t - s.time) / s.bar_seconds, beats: s.beats };
}

function barText(t) {
  if (t < 0) return "before bar 0";
  const { bar, beats } = barAt(t);
  const whole = Math.floor(bar + 1e-9);
  const beat = Math.max(0, (bar - whole) * beats) + 1;
  return "bar " + whole + " \u00b7 beat " + beat.toFixed(2);
}

function note(text) {
  $("tv-audio-note").textContent = text;
}

function showPlaying() {
  const playing = clock.playing;
  const button = $("tv-play");
  button.textContent = playing ? "\u275a\u275a" : "\u25b6";
  button.setAttribute("aria-label", playing ? "Pause" : "Play");
}

// ---- the strip ----

const marker = document.createElementNS(NS, "line");
const loopBand = document.createElementNS(NS, "rect");

function drawStrip() {
  const bins = data.density.counts;
  const peak = bins.reduce((a, b) => Math.max(a, b), 1);
  strip.setAttribute("viewBox", stripStart + " 0 " + stripSeconds + " 100");
  loopBand.setAttribute("class", "tv-loop-band");
  loopBand.setAttribute("y", "0");
  loopBand.setAttribute("height", "100");
  loopBand.setAttribute("width", "0");
  strip.append(loopBand);
  let path = "";
  let peakPath = "";
  bins.forEach((n, i) => {
    if (!n) return;
    const h = (n / peak) * 96;
    const w = 0.92 * binSeconds;
    const d = "M" + (data.density.start + i * binSeconds) + " 100h" + w + "v" + -h + "h" + -w + "z";
    if (n === peak) peakPath += d;
    else path += d;
  });
  for (const [cls, d] of [["tv-bin", path], ["tv-peak", peakPath]]) {
    const p = document.createElementNS(NS, "path");
    p.setAttribute("class", cls);
    p.setAttribute("d", d);
    strip.append(p);
  }
  marker.id = "tv-density-marker";
  marker.setAttribute("y1", "0");
  marker.setAttribute("y2", "100");
  marker.setAttribute("vector-effect", "non-scaling-stroke");
  strip.append(marker);
}

function stripTime(clientX) {
  const r = strip.getBoundingClientRect();
  if (r.width <= 0) return null;
  const f = Math.min(Math.max((clientX - r.left) / r.width, 0), 1);
  return clock.clamp(stripStart + f * stripSeconds);
}

// ---- drawing a frame ----

let lastShown = NaN;
let lastStrip = NaN;
function draw(force) {
  const t = clock.time();
  if (!force && t === lastShown) return;
  lastShown = t;
  if (view === "sheet") {
    showPlayhead(t);
    if (follow && (clock.playing || force)) reveal(false, t);
  } else {
    lanes.draw(t);
  }
  // The strip's marker moves a pixel at most every few frames: it is set only then.
  const m = Math.min(Math.max(t, stripStart), stripStart + stripSeconds);
  if (force || Math.abs(m - lastStrip) > stripSeconds / 2000) {
    lastStrip = m;
    marker.setAttribute("x1", String(m));
    marker.setAttribute("x2", String(m));
  }
  $("tv-time").textContent = clockText(t);
  $("tv-bar").textContent = barText(t);
}

let filling = false;
function frame() {
  clock.tick();
  sounds.plan();
  draw(false);
  if (view === "sheet" && !filling) {
    // New columns come into view: their images are made (most are made already).
    filling = true;
    sheet.fill().then(() => (filling = false));
  }
  if (!clock.playing) sheet.idle();
  requestAnimationFrame(frame);
}

// ---- controls ----

function toggle() {
  if (clock.playing) clock.pause();
  else clock.play();
}

function setSpeed(r) {
  r = Math.min(Math.max(Math.round(r * 20) / 20, 0.5), 2);
  clock.setRate(r);
  $("tv-speed").value = String(r);
  $("tv-speed-out").textContent = r.toFixed(2) + "\u00d7";
}

function setZoom(z, recentre) {
  sheet.setZoom(Math.min(Math.max(z, 0.1), 4));
  $("tv-zoom").textContent = Math.round(sheet.zoom * 100) + "%";
  showLoopMarks();
  draw(true);
  if (recentre) reveal(true);
}

function fitZoom() {
  return Math.min(chartBox.clientWidth / L.width, chartBox.clientHeight / L.height);
}

const bars = data.bars;
function stepBar(direction) {
  const t = clock.time();
  const times = bars.times;
  if (direction > 0) {
    const next = times.find((b) => b > t + 1e-6);
    clock.seek(next === undefined ? clock.end : next);
  } else {
    let prev = clock.start;
    for (const b of times) if (b < t - 0.05) prev = b;
    clock.seek(prev);
  }
}

// Bar #n as the picture numbers it: its exact time, worked out when the page was written.
function jumpToBar(n) {
  const k = n - bars.first;
  if (!Number.isInteger(n) || k < 0 || k >= bars.times.length) return false;
  clock.seek(bars.times[k]);
  return true;
}

// ---- the offset: music against the chart, kept in the address's fragment ----

function offsetText(s) {
  return (Math.round(s * 1000) / 1000).toFixed(3);
}

function showOffset() {
  const text = offsetText(clock.offset);
  $("tv-offset").textContent = text + " s";
  $("tv-offset-line").textContent = "#WAVEOFFSET " + text;
  $("tv-offset-option").textContent = "--audio-offset " + text;
}

function setOffset(s) {
  s = Math.round(s * 1000) / 1000;
  if (!Number.isFinite(s)) return;
  clock.setOffset(s);
  showOffset();
  const fragment = s === data.audio.offset ? "" : "#offset=" + offsetText(s);
  try {
    history.replaceState(null, "", location.pathname + location.search + fragment);
  } catch (e) {
    /* a page that cannot keep it: the value stays for this visit */
  }
}

function offsetFromFragment() {
  const m = /^#offset=(-?[0-9]+(?:\.[0-9]+)?)$/.exec(location.hash);
  return m ? Number(m[1]) : null;
}

// ---- the loop ----

function showLoop() {
  const { a, b, on } = clock.loop;
  const parts = [];
  if (a !== null) parts.push("A " + clockText(a));
  if (b !== null) parts.push("B " + clockText(b));
  $("tv-loop-out").textContent = parts.join(" \u2013 ");
  $("tv-loop").checked = on;
  const band = a !== null && b !== null && b > a;
  loopBand.setAttribute("x", String(band ? a : 0));
  loopBand.setAttribute("width", String(band ? b - a : 0));
  showLoopMarks();
}

function setLoop(a, b, on) {
  const loop = clock.loop;
  if (a !== undefined) loop.a = a === null ? null : clock.clamp(a);
  if (b !== undefined) loop.b = b === null ? null : clock.clamp(b);
  if (loop.a !== null && loop.b !== null && loop.b < loop.a) [loop.a, loop.b] = [loop.b, loop.a];
  if (on !== undefined) loop.on = on && loop.a !== null && loop.b !== null && loop.b > loop.a;
  showLoop();
  clock.anchor(clock.time()); // the music and the clicks stop at the new B
}

// ---- view and theme ----

function setView(v) {
  view = v === "lanes" ? "lanes" : "sheet";
  const lanesShown = view === "lanes";
  lanes.shown = lanesShown;
  lanes.canvas.hidden = !lanesShown;
  sheet.el.hidden = lanesShown;
  chartBox.classList.toggle("tv-lane-view", lanesShown);
  $("tv-view").setAttribute("aria-pressed", String(lanesShown));
  if (lanesShown) chartBox.scrollTo(0, 0);
  draw(true);
  if (!lanesShown) reveal(true);
}

const darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let themeChoice = null; // null: follow the system
function applyTheme() {
  const dark = themeChoice === null ? !!(darkQuery && darkQuery.matches) : themeChoice === "dark";
  document.documentElement.dataset.theme = dark ? "dark" : "light";
  $("tv-theme").textContent = dark ? "light" : "dark";
  sheet.setDark(dark);
  draw(true);
}
if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener("change", applyTheme);

// ---- input ----

// A click seeks; a drag with the mouse scrolls the picture instead.
let drag = null;
chartBox.addEventListener("pointerdown", (e) => {
  // Only on the picture: the container's scroll bars keep their own dragging.
  if (view !== "sheet" || e.pointerType !== "mouse" || e.button !== 0 || !sheet.el.contains(e.target)) return;
  drag = { x: e.clientX, y: e.clientY, left: chartBox.scrollLeft, top: chartBox.scrollTop, moved: false };
});
window.addEventListener("pointermove", (e) => {
  if (!drag) return;
  const dx = e.clientX - drag.x;
  const dy = e.clientY - drag.y;
  if (!drag.moved && Math.hypot(dx, dy) < 5) return;
  drag.moved = true;
  chartBox.classList.add("tv-dragging");
  chartBox.scrollLeft = drag.left - dx;
  chartBox.scrollTop = drag.top - dy;
});
window.addEventListener("pointerup", () => {
  chartBox.classList.remove("tv-dragging");
  if (drag && drag.moved) setTimeout(() => (drag = null), 0);
  else drag = null;
});

sheet.el.addEventListener("click", (e) => {
  if (drag && drag.moved) return;
  const r = sheet.el.getBoundingClientRect();
  const hit = timeAtPoint((e.clientX - r.left) / sheet.zoom, (e.clientY - r.top) / sheet.zoom);
  if (hit) clock.seek(hit.time);
});

// On the strip: a click seeks, a drag marks a loop from where it started to where it ends.
let stripDrag = null;
const stripBox = $("tv-strip");
stripBox.addEventListener("pointerdown", (e) => {
  if (e.button !== 0) return;
  stripDrag = { x: e.clientX, t: stripTime(e.clientX) };
  stripBox.setPointerCapture(e.pointerId);
});
stripBox.addEventListener("pointermove", (e) => {
  if (!stripDrag || Math.abs(e.clientX - stripDrag.x) < 5) return;
  stripDrag.moved = true;
  setLoop(stripDrag.t, stripTime(e.clientX));
});
stripBox.addEventListener("pointerup", (e) => {
  if (!stripDrag) return;
  const t = stripTime(e.clientX);
  if (stripDrag.moved) {
    setLoop(stripDrag.t, t, true);
    clock.seek(clock.loop.a);
  } else if (t !== null) {
    clock.seek(t);
  }
  stripDrag = null;
});

chartBox.addEventListener(
  "wheel",
  (e) => {
    if (!e.ctrlKey || view !== "sheet") return;
    e.preventDefault();
    setZoom(sheet.zoom * (e.deltaY < 0 ? 1.1 : 1 / 1.1), true);
  },
  { passive: false }
);

function wire(id, type, f) {
  $(id).addEventListener(type, f);
}
wire("tv-play", "click", toggle);
wire("tv-speed", "input", (e) => setSpeed(Number(e.target.value)));
wire("tv-volume", "input", (e) => {
  music.volume = Number(e.target.value);
  if (music.gain) music.gain.gain.value = music.volume;
});
wire("tv-zoom-in", "click", () => setZoom(sheet.zoom * 1.25, true));
wire("tv-zoom-out", "click", () => setZoom(sheet.zoom / 1.25, true));
wire("tv-zoom-fit", "click", () => setZoom(Math.abs(sheet.zoom - 1) < 1e-9 ? fitZoom() : 1, true));
wire("tv-follow", "change", (e) => {
  follow = e.target.checked;
  if (follow) reveal(true);
});
wire("tv-view", "click", () => setView(view === "sheet" ? "lanes" : "sheet"));
wire("tv-hits", "change", (e) => setSounds("hits", e.target.checked));
wire("tv-metronome", "change", (e) => setSounds("metronome", e.target.checked));
wire("tv-click-volume", "input", (e) => sounds.setVolume(Number(e.target.value)));
for (const [id, step] of [["tv-offset-down10", -0.01], ["tv-offset-down", -0.001], ["tv-offset-up", 0.001],
  ["tv-offset-up10", 0.01]]) {
  wire(id, "click", () => setOffset(clock.offset + step));
}
wire("tv-loop-a", "click", () => setLoop(clock.time()));
wire("tv-loop-b", "click", () => setLoop(undefined, clock.time(), true));
wire("tv-loop", "change", (e) => setLoop(undefined, undefined, e.target.checked));
wire("tv-jump", "submit", (e) => {
  e.preventDefault();
  const input = $("tv-jump-bar");
  const ok = input.value.trim() !== "" && jumpToBar(Number(input.value));
  input.setCustomValidity(ok ? "" : "no bar #" + input.value);
  if (ok) chartBox.focus({ preventScroll: true });
  else input.reportValidity();
});
wire("tv-theme", "click", () => {
  themeChoice = document.documentElement.dataset.theme === "dark" ? "light" : "dark";
  applyTheme();
});
wire("tv-fold", "click", () => {
  const open = document.body.classList.toggle("tv-unfolded");
  $("tv-fold").setAttribute("aria-expanded", String(open));
});

function setSounds(which, on) {
  sounds[which] = on;
  $(which === "hits" ? "tv-hits" : "tv-metronome").checked = on;
  if (on && clock.ctx && clock.ctx.state !== "running" && clock.playing) clock.ctx.resume().catch(() => {});
  sounds.reset();
}

document.addEventListener("keydown", (e) => {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  const target = e.target;
  if (target && (target.tagName === "INPUT" && target.type !== "checkbox" && target.type !== "range")) return;
  let handled = true;
  switch (e.key) {
    case " ":
      toggle();
      break;
    case "ArrowLeft":
      clock.seek(clock.time() - (e.shiftKey ? 1 : 5));
      break;
    case "ArrowRight":
      clock.seek(clock.time() + (e.shiftKey ? 1 : 5));
      break;
    case "ArrowUp":
      stepBar(1);
      break;
    case "ArrowDown":
      stepBar(-1);
      break;
    case "+":
    case "=":
      setSpeed(clock.rate + 0.25);
      break;
    case "-":
    case "_":
      setSpeed(clock.rate - 0.25);
      break;
    case "]":
      setZoom(sheet.zoom * 1.25, true);
      break;
    case "[":
      setZoom(sheet.zoom / 1.25, true);
      break;
    case "0":
      setZoom(Math.abs(sheet.zoom - 1) < 1e-9 ? fitZoom() : 1, true);
      break;
    case "PageDown":
    case "PageUp": {
      const sign = e.key === "PageDown" ? 1 : -1;
      if (e.shiftKey) chartBox.scrollBy({ left: sign * chartBox.clientWidth * 0.8 });
      else chartBox.scrollBy({ top: sign * chartBox.clientHeight * 0.8 });
      break;
    }
    case "f":
      follow = !follow;
      $("tv-follow").checked = follow;
      break;
    case "h":
      setSounds("hits", !sounds.hits);
      break;
    case "m":
      setSounds("metronome", !sounds.metronome);
      break;
    case ",":
      setOffset(clock.offset - 0.001);
      break;
    case ".":
      setOffset(clock.offset + 0.001);
      break;
    case "<":
      setOffset(clock.offset - 0.01);
      break;
    case ">":
      setOffset(clock.offset + 0.01);
      break;
    case "a":
      setLoop(clock.time());
      break;
    case "b":
      setLoop(undefined, clock.time(), true);
      break;
    case "l":
      setLoop(undefined, undefined, !clock.loop.on);
      break;
    case "g":
      $("tv-jump-bar").focus();
      $("tv-jump-bar").select();
      break;
    case "v":
      setView(view === "sheet" ? "lanes" : "sheet");
      break;
    case "t":
      $("tv-theme").click();
      break;
    default:
      handled = false;
  }
  if (handled) e.preventDefault();
});

window.addEventListener("resize", () => draw(true));

clock.changed.push(() => {
  showPlaying();
  draw(true);
});

// ---- start ----

sheet.collect(); // first: the note symbols' raster is made while the rest is set up
facts();
drawStrip();
const fromFragment = offsetFromFragment();
if (fromFragment !== null) clock.offset = fromFragment;
showOffset();
if ($("tv-music")) {
  note(data.audio.note + " (decoding)");
  $("tv-volume").disabled = false;
} else {
  note(data.audio.note);
  $("tv-volume").disabled = true;
}
sheet.setZoom(1);
applyTheme();
draw(true);
reveal(true);
chartBox.focus({ preventScroll: true });

// Ready: the header, the controls and the first screen of the chart drawn, and play can start.
// The rest of the columns and the music come after the script; the music decodes on its own.
let readyAt = null;
sheet.fill().then(() =>
  requestAnimationFrame(() => {
    readyAt = performance.now();
    sheet.firstScreen = false; // the whole columns now, each in place of its part
    document.documentElement.dataset.ready = "";
    api.readyAt = readyAt;
    document.dispatchEvent(new Event("tavlora-ready"));
  })
);
document.addEventListener("DOMContentLoaded", () => {
  sheet.collect();
  sheet.fill();
  decodeMusic((failure) => {
    if (failure) {
      note(failure + "; playing with a silent clock");
      $("tv-volume").disabled = true;
    } else {
      const offset = clock.offset;
      note(data.audio.note + (offset ? " (bar 0 at " + offsetText(offset) + " s)" : ""));
    }
  });
});
requestAnimationFrame(frame);

// For scripts and tests: the clock, and where the page puts a time.
const api = {
  readyAt: null,
  time: () => clock.time(),
  seek: (t) => clock.seek(t),
  play: () => clock.play(),
  pause: () => clock.pause(),
  playing: () => clock.playing,
  start: () => clock.start,
  end: () => clock.end,
  place: place,
  setZoom: (z) => setZoom(z, true),
  fitZoom: fitZoom,
  zoom: () => sheet.zoom,
  setRate: (r) => setSpeed(r),
  offset: () => clock.offset,
  setOffset: setOffset,
  music: () => music.state,
  musicScheduled: () => music.scheduled,
  anchor: () => ({ base: clock.base, since: clock.since, rate: clock.rate, onContext: clock.onContext }),
  shown: () => lastShown,
  contextRunning: () => clock.onContext,
  setSounds: setSounds,
  clicks: () => sounds.log.slice(),
  loop: () => Object.assign({}, clock.loop),
  setLoop: (a, b, on) => setLoop(a, b, on),
  jumpToBar: jumpToBar,
  setView: setView,
  view: () => view,
  laneNote: (i) => lanes.noteAt(i),
  notes: () => notes.map((n) => ({ t: n.t, kind: n.kind, mark: n.mark, critical: n.critical })),
};
window.tavloraViewer = api;

"use strict";
// The chart player. Every position comes from the layout embedded by tavlora-chart: within a
// column, the drawing's time axis is linear (y = y0 + time_height × (top_time − t) + margin_y),
// so placing a time and reading a time back are exact inversions of the drawing's own map.
(function () {
  const data = JSON.parse(document.getElementById("tv-data").textContent);
  const L = data.layout;
  const cols = L.columns;
  // The notes one can click (those marked on the time ruler), as columns of their times (each
  // time once, the notes by its index) and lanes.
  const N = data.notes;
  const notes = N.at.map((k, i) => ({ t: N.times[k], lane: N.lane[i], width: N.width[i] }));
  const NS = "http://www.w3.org/2000/svg";
  const $ = (id) => document.getElementById(id);
  const chartBox = $("tv-chart");
  const svg = chartBox.querySelector("svg");
  const strip = $("tv-density");
  const lanesWidth = L.lane_count * L.lane_width;
  const end = data.end;
  // Bin k of the strip counts the notes of [start + k w, start + (k + 1) w): w is one second, or
  // more on a chart so long that there would be too many bins.
  const binSeconds = data.density.bin_seconds;
  const stripStart = data.density.start;
  const stripSeconds = Math.max(1, data.density.counts.length * binSeconds);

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

  // ---- time and place ----

  // The column that shows time t: the first whose top lies above t (a shared edge belongs
  // to the upper column), the last one past the end.
  function columnIndex(t) {
    for (let i = 0; i < cols.length; i++) if (t < cols[i].top_time) return i;
    return cols.length - 1;
  }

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
      for (const n of notes) {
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

  // ---- clock ----

  const audio = $("tv-audio");
  const clock = {
    audio: audio,
    offset: data.audio.offset,
    rate: 1,
    playing: false,
    base: 0,
    since: 0,
    time() {
      if (this.audio) return this.audio.currentTime - this.offset;
      if (!this.playing) return this.base;
      return this.base + ((performance.now() - this.since) / 1000) * this.rate;
    },
    seek(t) {
      if (this.audio) {
        const d = this.audio.duration;
        let a = Math.max(0, t + this.offset);
        if (Number.isFinite(d)) a = Math.min(a, d);
        this.audio.currentTime = a;
      } else {
        this.base = Math.min(Math.max(t, 0), end);
        this.since = performance.now();
      }
      draw(true);
    },
    play() {
      if (this.audio) {
        if (this.audio.ended) this.audio.currentTime = Math.max(0, this.offset);
        const p = this.audio.play();
        if (p && p.catch) p.catch((e) => note("press play to start the music (" + e.name + ")"));
      } else {
        if (this.base >= end) this.base = 0;
        this.since = performance.now();
        this.playing = true;
      }
      showPlaying();
    },
    pause() {
      if (this.audio) {
        this.audio.pause();
      } else {
        this.base = this.time();
        this.playing = false;
      }
      showPlaying();
    },
    isPlaying() {
      return this.audio ? !this.audio.paused && !this.audio.ended : this.playing;
    },
    setRate(r) {
      if (!this.audio && this.playing) {
        this.base = this.time();
        this.since = performance.now();
      }
      this.rate = r;
      if (this.audio) this.audio.playbackRate = r;
    },
    // The music cannot play: go on from the same place without it.
    dropAudio(reason) {
      const t = this.audio ? this.audio.currentTime - this.offset : 0;
      this.audio = null;
      this.base = Math.min(Math.max(t, 0), end);
      this.playing = false;
      $("tv-volume").disabled = true;
      note(reason + "; playing with a silent clock");
      showPlaying();
    },
  };

  function note(text) {
    $("tv-audio-note").textContent = text;
  }

  function showPlaying() {
    const playing = clock.isPlaying();
    const button = $("tv-play");
    button.innerHTML = playing ? "&#10074;&#10074;" : "&#9654;";
    button.setAttribute("aria-label", playing ? "Pause" : "Play");
  }

  // ---- picture ----

  let zoom = 1;
  let follow = true;

  // Zooms; with `recentre`, the view then centres on the playhead again.
  function setZoom(z, recentre) {
    zoom = Math.min(Math.max(z, 0.1), 4);
    svg.style.width = L.width * zoom + "px";
    svg.style.height = L.height * zoom + "px";
    $("tv-zoom").textContent = Math.round(zoom * 100) + "%";
    if (recentre) reveal(true);
  }

  function fitZoom() {
    return Math.min(chartBox.clientWidth / L.width, chartBox.clientHeight / L.height);
  }

  const head = document.createElementNS(NS, "g");
  head.id = "tv-playhead-group";
  const band = document.createElementNS(NS, "rect");
  band.id = "tv-playhead-band";
  const line = document.createElementNS(NS, "line");
  line.id = "tv-playhead";
  head.append(band, line);
  svg.append(head);

  const marker = document.createElementNS(NS, "line");

  function drawStrip() {
    const bins = data.density.counts;
    const peak = bins.reduce((a, b) => Math.max(a, b), 1);
    strip.setAttribute("viewBox", stripStart + " 0 " + stripSeconds + " 100");
    let path = "";
    let peakPath = "";
    bins.forEach((n, i) => {
      if (!n) return;
      const h = (n / peak) * 96;
      const w = 0.92 * binSeconds;
      const d = "M" + (stripStart + i * binSeconds) + " 100h" + w + "v" + -h + "h" + -w + "z";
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

  // Scrolls the chart so that the playhead is in view: its column centred, the playhead in
  // the lower part of the view (time runs upward).
  function reveal(always) {
    const p = place(clock.time());
    if (!p) return;
    const box = chartBox.getBoundingClientRect();
    const svgBox = svg.getBoundingClientRect();
    const c = cols[p.column];
    const cx = svgBox.left + (c.x + c.width / 2) * zoom - box.left;
    const cy = svgBox.top + p.y * zoom - box.top;
    const w = chartBox.clientWidth;
    const h = chartBox.clientHeight;
    if (always || cx < w * 0.1 || cx > w * 0.9) chartBox.scrollLeft += cx - w / 2;
    if (always || cy < h * 0.15 || cy > h * 0.85) chartBox.scrollTop += cy - h * 0.65;
  }

  let lastShown = NaN;
  function draw(force) {
    const t = clock.time();
    if (!force && t === lastShown) return;
    lastShown = t;
    const p = place(t);
    if (p) {
      line.setAttribute("x1", String(p.x - 6));
      line.setAttribute("x2", String(p.x + lanesWidth + 6));
      line.setAttribute("y1", String(p.y));
      line.setAttribute("y2", String(p.y));
      line.dataset.column = String(p.column);
      band.setAttribute("x", String(p.x));
      band.setAttribute("y", String(p.y - 6));
      band.setAttribute("width", String(lanesWidth));
      band.setAttribute("height", "12");
    }
    const m = Math.min(Math.max(t, stripStart), stripStart + stripSeconds);
    marker.setAttribute("x1", String(m));
    marker.setAttribute("x2", String(m));
    $("tv-time").textContent = clockText(t);
    $("tv-bar").textContent = barText(t);
    if (follow && (clock.isPlaying() || force)) reveal(false);
  }

  function frame() {
    if (!clock.audio && clock.playing && clock.time() >= end) {
      clock.base = end;
      clock.playing = false;
      showPlaying();
    }
    draw(false);
    requestAnimationFrame(frame);
  }

  // ---- input ----

  function toggle() {
    if (clock.isPlaying()) clock.pause();
    else clock.play();
  }

  function setSpeed(r) {
    r = Math.min(Math.max(Math.round(r * 20) / 20, 0.5), 2);
    clock.setRate(r);
    $("tv-speed").value = String(r);
    $("tv-speed-out").textContent = r.toFixed(2) + "\u00d7";
  }

  function stepBar(direction) {
    const t = clock.time();
    const bars = data.bar_times;
    if (direction > 0) {
      const next = bars.find((b) => b > t + 1e-6);
      clock.seek(next === undefined ? end : next);
    } else {
      let prev = 0;
      for (const b of bars) if (b < t - 0.05) prev = b;
      clock.seek(prev);
    }
  }

  // A click seeks; a drag with the mouse scrolls the picture instead.
  let drag = null;
  chartBox.addEventListener("pointerdown", (e) => {
    // Only on the picture: the container's scroll bars keep their own dragging.
    if (e.pointerType !== "mouse" || e.button !== 0 || !svg.contains(e.target)) return;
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

  svg.addEventListener("click", (e) => {
    if (drag && drag.moved) return;
    const ctm = svg.getScreenCTM();
    if (!ctm) return;
    const pt = new DOMPoint(e.clientX, e.clientY).matrixTransform(ctm.inverse());
    const hit = timeAtPoint(pt.x, pt.y);
    if (hit) clock.seek(hit.time);
  });

  $("tv-density").parentElement.addEventListener("click", (e) => {
    const r = strip.getBoundingClientRect();
    if (r.width <= 0) return;
    const f = Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1);
    clock.seek(Math.min(stripStart + f * stripSeconds, end));
  });

  chartBox.addEventListener(
    "wheel",
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setZoom(zoom * (e.deltaY < 0 ? 1.1 : 1 / 1.1), true);
    },
    { passive: false }
  );

  $("tv-play").addEventListener("click", toggle);
  $("tv-speed").addEventListener("input", (e) => setSpeed(Number(e.target.value)));
  $("tv-volume").addEventListener("input", (e) => {
    if (clock.audio) clock.audio.volume = Number(e.target.value);
  });
  $("tv-zoom-in").addEventListener("click", () => setZoom(zoom * 1.25, true));
  $("tv-zoom-out").addEventListener("click", () => setZoom(zoom / 1.25, true));
  $("tv-zoom-fit").addEventListener("click", () => setZoom(Math.abs(zoom - 1) < 1e-9 ? fitZoom() : 1, true));
  $("tv-follow").addEventListener("change", (e) => {
    follow = e.target.checked;
    if (follow) reveal(true);
  });

  document.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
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
        setZoom(zoom * 1.25, true);
        break;
      case "[":
        setZoom(zoom / 1.25, true);
        break;
      case "0":
        setZoom(Math.abs(zoom - 1) < 1e-9 ? fitZoom() : 1, true);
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
      default:
        handled = false;
    }
    if (handled) e.preventDefault();
  });

  if (audio) {
    audio.volume = Number($("tv-volume").value);
    for (const type of ["play", "pause", "ended"]) audio.addEventListener(type, showPlaying);
    for (const type of ["seeked", "timeupdate"]) audio.addEventListener(type, () => draw(false));
    audio.addEventListener("error", () => clock.dropAudio("the music could not be played"));
    audio.addEventListener("loadedmetadata", () => {
      if (audio.currentTime < clock.offset) audio.currentTime = Math.max(0, clock.offset);
    });
  } else {
    $("tv-volume").disabled = true;
  }
  note(data.audio.note + (audio && clock.offset ? " (bar 0 at " + clock.offset + " s)" : ""));

  // ---- start ----

  svg.setAttribute("viewBox", "0 0 " + L.width + " " + L.height);
  facts();
  drawStrip();
  setZoom(1, false);
  if (audio && clock.offset > 0) audio.currentTime = clock.offset;
  draw(true);
  reveal(true);
  chartBox.focus({ preventScroll: true });
  requestAnimationFrame(frame);

  // For scripts and tests: the clock, and where the page puts a time.
  window.tavloraViewer = {
    time: () => clock.time(),
    seek: (t) => clock.seek(t),
    play: () => clock.play(),
    pause: () => clock.pause(),
    place: place,
    setZoom: (z) => setZoom(z, true),
    zoom: () => zoom,
    usingAudio: () => clock.audio !== null,
  };
})();

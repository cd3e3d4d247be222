// ---- the lane view: the chart as a player sees it ----
// Notes come down the lanes in perspective to the judgement line, each reaching it at its own
// time. How far a note is from the line is how much scrolling is left until its time: the
// integral of the chart's scroll speed from now to the note (speed changes included).
const SCROLL_WINDOW = 1.6; // scroll seconds shown between the judgement line and the far end
const FAR_SCALE = 0.22; // size of the far end against the judgement line
const LANE_COUNT = 12; // lanes 2 to 13

// The scroll position at chart time t: pieces of constant speed, speed 1 before the first.
const scroll = (function () {
  const changes = data.speeds
    .filter((s) => Number.isFinite(s[0]) && Number.isFinite(s[1]))
    .sort((x, y) => x[0] - y[0]);
  const times = changes.map((s) => s[0]);
  const speeds = changes.map((s) => s[1]);
  const at = [];
  let acc = 0;
  for (let i = 0; i < changes.length; i++) {
    if (i > 0) acc += (times[i] - times[i - 1]) * speeds[i - 1];
    at.push(acc);
  }
  return function (t) {
    if (!times.length || t < times[0]) return t - (times.length ? times[0] : 0);
    let lo = 0;
    let hi = times.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (times[mid] <= t) lo = mid;
      else hi = mid - 1;
    }
    return at[lo] + (t - times[lo]) * speeds[lo];
  };
})();

// The notes by time, and the pieces of slide and guide bodies between a chain's points; made
// when the lane view is first shown.
let byTime = null;
let bodies = null;
function laneNotes() {
  byTime = notes.map((n, i) => i).sort((a, b) => notes[a].t - notes[b].t);
  bodies = chainBodies();
}
function chainBodies() {
  const chains = new Map();
  for (const n of notes) {
    if (n.chain < 0) continue;
    if (!chains.has(n.chain)) chains.set(n.chain, []);
    chains.get(n.chain).push(n);
  }
  const out = [];
  for (const points of chains.values()) {
    for (let k = 0; k + 1 < points.length; k++) {
      const p = points[k];
      const q = points[k + 1];
      const guide = p.kind.startsWith("guide");
      out.push({ p: p, q: q, guide: guide, critical: p.critical, lo: Math.min(p.t, q.t), hi: Math.max(p.t, q.t) });
    }
  }
  return out;
}
// Notes this many seconds ahead are the farthest looked at: a slow scroll speed shows notes
// from far ahead, and the work of a frame stays bounded.
const LOOK_AHEAD_SECONDS = 30;

const lanes = {
  canvas: $("tv-lanes"),
  shown: false,
  size: { w: 0, h: 0, ratio: 1 },
  last: null, // what the last frame showed: {time, judgeY}

  resize() {
    const box = sheet.box;
    const ratio = window.devicePixelRatio || 1;
    const w = box.clientWidth;
    const h = box.clientHeight;
    if (w === this.size.w && h === this.size.h && ratio === this.size.ratio) return;
    this.size = { w: w, h: h, ratio: ratio };
    this.canvas.width = Math.max(1, Math.round(w * ratio));
    this.canvas.height = Math.max(1, Math.round(h * ratio));
  },
  geometry() {
    const { w, h } = this.size;
    const judgeY = Math.round(h * 0.86);
    const farY = Math.round(h * 0.04);
    const laneW = Math.min((w * 0.92) / LANE_COUNT, (h * 1.1) / LANE_COUNT);
    return { w: w, h: h, judgeY: judgeY, farY: farY, laneW: laneW, cx: w / 2 };
  },
  // Scale at depth z (0 at the judgement line, 1 at the far end) and its height on screen.
  scale(z) {
    return 1 / (1 + ((1 - FAR_SCALE) / FAR_SCALE) * z);
  },
  y(g, z) {
    return g.farY + ((g.judgeY - g.farY) * (this.scale(z) - FAR_SCALE)) / (1 - FAR_SCALE);
  },
  x(g, lane, z) {
    return g.cx + (lane - 2 - LANE_COUNT / 2) * g.laneW * this.scale(z);
  },
  // Depth of chart time t seen at time now: scroll seconds ahead over the window's length.
  depth(t, nowScroll) {
    return (scroll(t) - nowScroll) / SCROLL_WINDOW;
  },
  draw(t) {
    if (!this.shown) return;
    if (!byTime) laneNotes();
    this.resize();
    const ctx = this.canvas.getContext("2d");
    const g = this.geometry();
    const dark = sheet.dark;
    ctx.setTransform(this.size.ratio, 0, 0, this.size.ratio, 0, 0);
    ctx.fillStyle = dark ? "#0b1013" : "#1f2a30";
    ctx.fillRect(0, 0, g.w, g.h);
    const now = scroll(t);
    // The lanes.
    ctx.fillStyle = dark ? "#162026" : "#263238";
    this.quad(ctx, g, 2, 2 + LANE_COUNT, 0, 1);
    ctx.strokeStyle = "#455a64";
    ctx.lineWidth = 1;
    for (let k = 0; k <= LANE_COUNT; k++) {
      ctx.beginPath();
      ctx.moveTo(this.x(g, 2 + k, 0), g.judgeY + 40);
      ctx.lineTo(this.x(g, 2 + k, 1), g.farY);
      ctx.stroke();
    }
    // Bodies, then heads over them.
    for (const b of bodies) {
      if (b.hi < t - 1 || b.lo > t + LOOK_AHEAD_SECONDS) continue;
      this.body(ctx, g, b, now);
    }
    let i = lowerBoundBy(byTime, (k) => notes[k].t, t - 1);
    for (; i < byTime.length && notes[byTime[i]].t <= t + LOOK_AHEAD_SECONDS; i++) {
      const n = notes[byTime[i]];
      const z = this.depth(n.t, now);
      if (z < -0.04 || z > 1) continue;
      this.head(ctx, g, n, z);
    }
    // The judgement line.
    ctx.fillStyle = "#ff5252";
    ctx.fillRect(this.x(g, 2, 0) - 8, g.judgeY - 2, LANE_COUNT * g.laneW + 16, 4);
    this.last = { time: t, judgeY: g.judgeY };
  },
  quad(ctx, g, left, right, z0, z1) {
    ctx.beginPath();
    ctx.moveTo(this.x(g, left, z0), this.y(g, z0));
    ctx.lineTo(this.x(g, right, z0), this.y(g, z0));
    ctx.lineTo(this.x(g, right, z1), this.y(g, z1));
    ctx.lineTo(this.x(g, left, z1), this.y(g, z1));
    ctx.closePath();
    ctx.fill();
  },
  body(ctx, g, b, now) {
    const { p, q } = b;
    const steps = 8;
    const left = [];
    const right = [];
    for (let s = 0; s <= steps; s++) {
      const f = s / steps;
      const t = p.t + (q.t - p.t) * f;
      const z = Math.min(Math.max(this.depth(t, now), 0), 1);
      const lane = p.lane + (q.lane - p.lane) * f;
      const width = p.width + (q.width - p.width) * f;
      left.push([this.x(g, lane, z), this.y(g, z)]);
      right.push([this.x(g, lane + width, z), this.y(g, z)]);
    }
    ctx.fillStyle = b.guide ? "#80cbc433" : b.critical ? "#ffd54f66" : "#81c78466";
    ctx.beginPath();
    left.forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    for (let k = right.length - 1; k >= 0; k--) ctx.lineTo(right[k][0], right[k][1]);
    ctx.closePath();
    ctx.fill();
  },
  head(ctx, g, n, z) {
    if (n.kind === "hidden" || n.mark === 0) return; // nothing to hit, nothing drawn
    const s = this.scale(Math.max(z, 0));
    const y = this.y(g, Math.max(z, 0));
    const x0 = this.x(g, n.lane, z) + 2 * s;
    const x1 = this.x(g, n.lane + n.width, z) - 2 * s;
    const h = Math.max(3, g.laneW * 0.45 * s);
    let colour = "#4fc3f7";
    if (n.kind.startsWith("slide") || n.kind.startsWith("guide")) colour = "#66bb6a";
    if (n.kind === "flick" || n.direction) colour = "#f06292";
    if (n.critical) colour = "#ffca28";
    if (n.mark === 1) {
      // A short mark: a trace or a relay, drawn as a diamond.
      const cx = (x0 + x1) / 2;
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.moveTo(cx, y - h * 0.6);
      ctx.lineTo(cx + h * 0.6, y);
      ctx.lineTo(cx, y + h * 0.6);
      ctx.lineTo(cx - h * 0.6, y);
      ctx.closePath();
      ctx.fill();
    } else {
      ctx.fillStyle = colour;
      ctx.fillRect(x0, y - h / 2, Math.max(1, x1 - x0), h);
      ctx.fillStyle = "#ffffffaa";
      ctx.fillRect(x0, y - h / 2, Math.max(1, x1 - x0), Math.max(1, h * 0.2));
    }
    if (n.direction) {
      // The flick's arrow above the head.
      const cx = (x0 + x1) / 2;
      const dx = n.direction === 2 ? -1 : n.direction === 3 ? 1 : 0;
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.moveTo(cx + dx * h, y - h * 2);
      ctx.lineTo(cx + h, y - h * 0.7);
      ctx.lineTo(cx - h, y - h * 0.7);
      ctx.closePath();
      ctx.fill();
    }
  },
  // Where a note is in the last frame drawn: its height on screen (CSS pixels) and its depth.
  noteAt(index) {
    if (!this.last) return null;
    const n = notes[index];
    const g = this.geometry();
    const z = this.depth(n.t, scroll(this.last.time));
    return { time: this.last.time, z: z, y: this.y(g, z), judgeY: g.judgeY, scroll: scroll(n.t) - scroll(this.last.time) };
  },
};

function lowerBoundBy(list, key, t) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(list[mid]) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

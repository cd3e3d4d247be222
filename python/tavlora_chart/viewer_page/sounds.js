// ---- notes, hit sounds and the metronome ----
// The notes, as the page writes them: one small number tells kind, critical, mark and arrow.
const N = data.notes;
const KINDS = data.kinds;
const notes = N.at.map((k, i) => {
  const code = N.code[i];
  return {
    t: N.times[k],
    at: k,
    lane: N.lane[i],
    width: N.width[i],
    kind: KINDS[code & 15],
    critical: (code & 16) !== 0,
    mark: (code >> 5) & 3, // 0 none, 1 short, 2 long
    direction: (code >> 7) & 3, // 0 none, 1 up, 2 up left, 3 up right
    chain: N.chain[i],
  };
});
// The notes a player hits: those with a mark on the time ruler.
const hitNotes = notes.filter((n) => n.mark !== 0);

// One click per time that a player hits, in time order: critical where any note then is,
// else a flick's where any note then is a flick.
const hitTimes = (function () {
  const sound = new Map();
  for (const n of hitNotes) {
    const kind = n.critical ? 2 : n.kind === "flick" || n.direction ? 1 : 0;
    sound.set(n.t, Math.max(sound.get(n.t) || 0, kind));
  }
  return [...sound.entries()].map(([t, kind]) => ({ t: t, kind: kind })).sort((x, y) => x.t - y.t);
})();

// The beats between chart times t0 and t1 (at most `cap`), from the pieces of constant tempo
// and measure: [time, first beat of its bar].
function beatsBetween(t0, t1, cap) {
  const segs = data.segments;
  const out = [];
  for (let i = 0; i < segs.length && out.length < cap; i++) {
    const s = segs[i];
    const from = i === 0 ? -Infinity : s.time;
    const to = i + 1 < segs.length ? segs[i + 1].time : Infinity;
    if (!(s.bar_seconds > 0) || !Number.isFinite(s.bar_seconds) || !(s.beats > 0)) continue;
    const lo = Math.max(t0, from);
    const hi = Math.min(t1, to);
    if (!(lo < hi)) continue;
    // Beat k of bar m lies at bar m + k / beats.
    const p = s.bar + (lo - s.time) / s.bar_seconds;
    let m = Math.floor(p);
    let k = Math.ceil((p - m) * s.beats - 1e-9);
    while (out.length < cap) {
      if (k >= s.beats) {
        m += 1;
        k = 0;
      }
      const t = s.time + (m + k / s.beats - s.bar) * s.bar_seconds;
      if (t >= hi) break;
      if (t >= lo) out.push([t, k === 0]);
      k += 1;
    }
  }
  return out;
}

// Seconds of audio context time planned ahead, and how often the plan is renewed.
const LOOKAHEAD = 0.25;
const PLAN_EVERY_MS = 40;
// Clicks closer together than this are not sounded: a chart's tempo can make beats far
// faster than any ear follows, and the plan stays bounded.
const MIN_BEAT_SECONDS = 0.03;
const MAX_PER_PLAN = 256;

const sounds = {
  hits: false,
  metronome: false,
  volume: 0.6,
  gain: null,
  buffers: null,
  pending: [], // nodes scheduled and not yet heard
  log: [], // the last clicks scheduled, {t, when, kind}, for tests
  plannedTo: -Infinity, // chart time up to which clicks are planned

  ensure() {
    if (this.gain || !clock.ctx) return;
    const ctx = clock.ctx;
    this.gain = ctx.createGain();
    this.gain.gain.value = this.volume;
    this.gain.connect(ctx.destination);
    this.buffers = {
      tap: click(ctx, 1760, 0.035, 0),
      flick: click(ctx, 2900, 0.05, -1900),
      critical: click(ctx, 2640, 0.045, 0, 3960),
      beat: click(ctx, 1000, 0.025, 0),
      bar: click(ctx, 1500, 0.03, 0),
    };
  },
  reset() {
    for (const node of this.pending) {
      try {
        node.stop();
      } catch (e) {
        /* already over */
      }
    }
    this.pending = [];
    this.plannedTo = clock.base;
  },
  // Schedules the clicks of the chart time that the next LOOKAHEAD seconds play.
  plan() {
    if (!clock.playing || !clock.onContext || !(this.hits || this.metronome)) return;
    this.ensure();
    const ctx = clock.ctx;
    let to = clock.timeAt(ctx.currentTime + LOOKAHEAD);
    const loop = clock.loop;
    if (loop.on && loop.a !== null && loop.b !== null && loop.b > loop.a && clock.base < loop.b) to = Math.min(to, loop.b);
    to = Math.min(to, clock.end);
    const from = this.plannedTo;
    if (!(to > from)) return;
    this.pending = this.pending.filter((node) => node.tvWhen > ctx.currentTime);
    let count = 0;
    if (this.hits) {
      let i = lowerBound(hitTimes, from);
      for (; i < hitTimes.length && hitTimes[i].t < to && count < MAX_PER_PLAN; i++, count++) {
        const h = hitTimes[i];
        this.sound(["tap", "flick", "critical"][h.kind], h.t);
      }
    }
    if (this.metronome) {
      let last = -Infinity;
      for (const [t, first] of beatsBetween(from, to, MAX_PER_PLAN)) {
        if ((t - last) / clock.rate < MIN_BEAT_SECONDS) continue;
        last = t;
        this.sound(first ? "bar" : "beat", t);
      }
    }
    this.plannedTo = to;
  },
  sound(kind, t) {
    const ctx = clock.ctx;
    const when = clock.contextTimeOf(t);
    if (when < ctx.currentTime) return; // its moment has passed
    const node = ctx.createBufferSource();
    node.buffer = this.buffers[kind];
    node.connect(this.gain);
    node.start(when);
    node.tvWhen = when;
    this.pending.push(node);
    this.log.push({ t: t, when: when, kind: kind });
    if (this.log.length > 512) this.log.splice(0, 256);
  },
  setVolume(v) {
    this.volume = v;
    if (this.gain) this.gain.gain.value = v;
  },
};

clock.changed.push(() => sounds.reset());
setInterval(() => sounds.plan(), PLAN_EVERY_MS);

function lowerBound(list, t) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].t < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A short click: a decaying tone (with an overtone, or sweeping by `sweep` Hz over its length).
function click(ctx, hz, seconds, sweep, overtone) {
  const rate = ctx.sampleRate;
  const n = Math.max(1, Math.round(seconds * rate));
  const buffer = ctx.createBuffer(1, n, rate);
  const out = buffer.getChannelData(0);
  let phase = 0;
  let phase2 = 0;
  for (let i = 0; i < n; i++) {
    const x = i / n;
    const f = hz + sweep * x;
    phase += (2 * Math.PI * f) / rate;
    let v = Math.sin(phase);
    if (overtone) {
      phase2 += (2 * Math.PI * overtone) / rate;
      v = 0.6 * v + 0.4 * Math.sin(phase2);
    }
    const attack = Math.min(1, i / (0.002 * rate));
    out[i] = 0.8 * v * attack * Math.pow(1 - x, 3);
  }
  return buffer;
}

// ---- the chart's clock ----
// The chart's time runs from data.start to data.end whatever the music covers. While playing,
// chart time = base + (now - since) * rate, where `now` is the audio context's clock when it
// runs, so that the music and the clicks scheduled on it land where the clock says, and the
// page's own clock otherwise. The music is one more thing scheduled on that clock: it joins
// where the chart reaches its offset and leaves where it ends.
const data = JSON.parse(document.getElementById("tv-data").textContent);
const $ = (id) => document.getElementById(id);
const AudioContextClass = window.AudioContext || window.webkitAudioContext;
// Seconds between asking the audio context for a start and the start: nothing scheduled on it
// may lie in its past.
const START_LEAD = 0.03;

const clock = {
  start: data.start,
  end: data.end,
  offset: data.audio.offset,
  rate: 1,
  playing: false,
  base: data.start,
  since: 0,
  onContext: false, // whether `since` is on the audio context's clock
  ctx: null,
  loop: { a: null, b: null, on: false },
  changed: [], // called whenever the mapping from clock to chart time changes

  now() {
    return this.onContext ? contextNow(this.ctx) : performance.now() / 1000;
  },
  // The chart time being heard.
  time() {
    if (!this.playing) return this.base;
    return this.base + Math.max(0, this.now() - this.since) * this.rate;
  },
  // The chart time at a time of the audio context (valid while playing on it).
  timeAt(contextTime) {
    return this.base + (contextTime - this.since) * this.rate;
  },
  // The audio context time at which the chart reaches t (valid while playing on it).
  contextTimeOf(t) {
    return this.since + (t - this.base) / this.rate;
  },
  clamp(t) {
    return Math.min(Math.max(t, this.start), this.end);
  },
  running() {
    return this.ctx !== null && this.ctx.state === "running";
  },
  // Starts the mapping anew from chart time t.
  anchor(t) {
    this.base = this.clamp(t);
    this.onContext = this.playing && this.running();
    this.since = this.onContext ? this.ctx.currentTime + START_LEAD : performance.now() / 1000;
    for (const f of this.changed) f();
  },
  seek(t) {
    this.anchor(Number.isFinite(t) ? t : this.start);
  },
  play() {
    if (this.playing) return;
    let t = this.base;
    if (t >= this.end) t = this.loop.on && this.loop.a !== null ? this.loop.a : this.start;
    this.playing = true;
    if (this.ctx && this.ctx.state !== "running") {
      // Resumes on a user's gesture; until it runs, the page's own clock carries the time.
      this.ctx.resume().catch(() => {});
    }
    this.anchor(t);
  },
  pause() {
    if (!this.playing) return;
    const t = this.time();
    this.playing = false;
    this.anchor(t);
  },
  setRate(r) {
    const t = this.time();
    this.rate = r;
    this.anchor(t);
  },
  setOffset(s) {
    this.offset = s;
    this.anchor(this.time());
  },
  // Called every frame: the end of the chart, and the loop.
  tick() {
    if (!this.playing) return;
    const t = this.time();
    const loop = this.loop;
    if (loop.on && loop.a !== null && loop.b !== null && loop.b > loop.a && t >= loop.b) this.anchor(loop.a);
    else if (t >= this.end) {
      this.playing = false;
      this.anchor(this.end);
    }
  },
};

// The time of the audio context that is being heard now: its output's time, carried forward
// by the page's clock between the context's updates (which come every few milliseconds).
function contextNow(ctx) {
  const ts = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
  if (ts && ts.performanceTime > 0 && ts.contextTime > 0) {
    return ts.contextTime + Math.max(0, performance.now() - ts.performanceTime) / 1000;
  }
  return ctx.currentTime;
}

if (AudioContextClass) {
  try {
    clock.ctx = new AudioContextClass();
    clock.ctx.addEventListener("statechange", () => {
      // From one clock to the other: the chart goes on from where it is.
      if (clock.playing && clock.onContext !== clock.running()) clock.anchor(clock.time());
    });
  } catch (e) {
    clock.ctx = null;
  }
}

// ---- the music ----
// Decoded in the background from the page's own data; until it is, and where it does not
// reach, the silent clock plays on.
const music = {
  buffer: null,
  node: null,
  gain: null,
  volume: 0.8,
  state: "none", // none, decoding, ready, failed
  scheduled: null, // {when, from, rate}: what the music node was asked to do, for tests

  schedule() {
    if (this.node) {
      try {
        this.node.stop();
      } catch (e) {
        /* not started */
      }
      this.node.disconnect();
      this.node = null;
    }
    this.scheduled = null;
    if (!this.buffer || !clock.playing || !clock.onContext) return;
    const ctx = clock.ctx;
    // Chart time t plays the music at t + offset.
    let from = clock.base + clock.offset;
    let when = clock.since;
    if (from < 0) {
      when = clock.contextTimeOf(-clock.offset);
      from = 0;
    }
    if (from >= this.buffer.duration) return;
    const node = ctx.createBufferSource();
    node.buffer = this.buffer;
    node.playbackRate.value = clock.rate;
    node.connect(this.gain);
    node.start(when, from);
    const loop = clock.loop;
    if (loop.on && loop.b !== null && loop.a !== null && loop.b > loop.a && loop.b > clock.base) {
      node.stop(clock.contextTimeOf(loop.b));
    }
    this.node = node;
    this.scheduled = { when: when, from: from, rate: clock.rate };
  },
};

clock.changed.push(() => music.schedule());

function decodeMusic(onDone) {
  const block = $("tv-music");
  if (!block) return;
  if (!clock.ctx) {
    music.state = "failed";
    onDone("this browser cannot play the music");
    return;
  }
  music.state = "decoding";
  const text = block.textContent;
  block.remove(); // its text is held until decoded, then let go
  music.gain = clock.ctx.createGain();
  music.gain.gain.value = music.volume;
  music.gain.connect(clock.ctx.destination);
  fetch("data:" + block.dataset.type + ";base64," + text)
    .then((r) => r.arrayBuffer())
    .then((bytes) => clock.ctx.decodeAudioData(bytes))
    .then((buffer) => {
      music.buffer = buffer;
      music.state = "ready";
      music.schedule();
      onDone(null);
    })
    .catch((e) => {
      music.state = "failed";
      onDone("the music could not be played (" + (e && e.name ? e.name : "error") + ")");
    });
}

#!/usr/bin/env python3
"""The chart player's page in headless Chromium: how soon it is ready to play, and the time
between frames while it plays and follows the playhead.

The charts: the bundled example, and two made by bench/gen_charts.py in the shape of the longest
real charts (dense slides, a scroll speed change every few beats): one of 1 minute and one of
3.5 minutes (about 1,700 notes, 1,500 speed changes). Each page carries music as long as the
chart (a generated 16-bit WAV, about 9 MB for 3.5 minutes, as large as a real song's MP3).

- ready: from the start of the navigation to the moment the page marks itself ready (the header,
  the controls and the first screen of the chart drawn; play can start). A page of an older build,
  which marks nothing, counts as ready when its script has run and the next frame is drawn.
  The median of --loads loads. Target: 1.5 s.
- frames: the intervals between animation frames over --seconds of play from 10 s in, following
  the playhead, at 100 % zoom and at the zoom that fits the chart into the window; and in the lane
  view where the page has one. Median and 95th percentile. Target: 20 ms and 40 ms.

    python3 bench/bench_viewer.py [--loads 3] [--seconds 6] [--package DIR]

--package DIR writes the pages with the tavlora_chart package found in DIR first on the path (an
older build), for a before and after. Needs Playwright and Debian's chromium, as the tests do.
"""

from __future__ import annotations

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_charts import shaped_chart  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
READY_SECONDS = 1.5
FRAME_MEDIAN_MS = 20
FRAME_P95_MS = 40
VIEWPORT = {"width": 1280, "height": 800}

# Resolves with the navigation-relative time at which the page is ready to play.
READY = """() => new Promise(done => {
    const marked = () => document.documentElement.dataset.ready !== undefined;
    const check = () => {
        if (marked()) return done(window.tavloraViewer.readyAt);
        if (window.tavloraViewer && document.documentElement.dataset.ready === undefined
            && !('readyAt' in window.tavloraViewer)) {
            // An older page: ready once its script ran and the next frame is drawn.
            return requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
        }
        setTimeout(check, 5);
    };
    check();
})"""

# Plays for `seconds` from 10 s (or the middle of a shorter chart), following, and returns the
# intervals between animation frames in milliseconds.
FRAMES = """async ([seconds, fit, lanes]) => {
    const v = window.tavloraViewer;
    if (lanes) v.setView('lanes');
    if (fit) v.setZoom(v.fitZoom ? v.fitZoom() : 0.3);
    v.seek(Math.min(10, v.end ? v.end() / 2 : 5));
    await new Promise(r => setTimeout(r, 300));
    v.play();
    const stamps = [];
    await new Promise(done => {
        const start = performance.now();
        const step = now => {
            stamps.push(now);
            if (now - start < seconds * 1000) requestAnimationFrame(step); else done();
        };
        requestAnimationFrame(step);
    });
    v.pause();
    return stamps.slice(1).map((t, i) => t - stamps[i]);
}"""


def write_wav(path: Path, seconds: float, rate: int = 22050) -> None:
    """A quiet tone, 16-bit mono."""
    period = [int(3000 * (1 if (i * 2 * 440 // rate) % 2 else -1)) for i in range(rate)]
    second = struct.pack(f"<{rate}h", *period)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        for _ in range(int(seconds) + 1):
            w.writeframes(second)


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--loads", type=int, default=3)
    p.add_argument("--seconds", type=float, default=6.0)
    p.add_argument("--package", metavar="DIR", help="the tavlora_chart package to write the pages with")
    p.add_argument("--only", help="run only the chart of this name (example, 1min, 3.5min)")
    args = p.parse_args()
    from playwright.sync_api import sync_playwright

    env = dict(os.environ)
    if args.package:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [args.package, env.get("PYTHONPATH")]))
    with tempfile.TemporaryDirectory() as tmp, sync_playwright() as pw:
        folder = Path(tmp)
        charts = {"example": None, "1min": shaped_chart(60), "3.5min": shaped_chart(210)}
        if args.only:
            charts = {args.only: charts[args.only]}
        browser = pw.chromium.launch(executable_path=CHROMIUM, args=["--autoplay-policy=no-user-gesture-required"])
        for name, text in charts.items():
            seconds = 30.0
            chart_args: list[str] = []
            if text is not None:
                (folder / f"{name}.sus").write_text(text, encoding="utf-8")
                chart_args = [str(folder / f"{name}.sus")]
                seconds = {"1min": 62.0, "3.5min": 212.0}[name]
            write_wav(folder / f"{name}.wav", seconds)
            page = folder / f"{name}.html"
            subprocess.run([sys.executable, "-m", "tavlora_chart", "view", *chart_args, "--audio",
                            str(folder / f"{name}.wav"), "-o", str(page)], env=env, check=True,
                           stdout=subprocess.DEVNULL, cwd=folder)
            print(f"{name} (page {page.stat().st_size / 1e6:.1f} MB)")
            ready = []
            for _ in range(args.loads):
                context = browser.new_context(viewport=VIEWPORT)
                tab = context.new_page()
                tab.goto(page.as_uri(), wait_until="commit")
                ready.append(tab.evaluate(READY) / 1000)
                context.close()
            print(f"  ready to play             {statistics.median(ready):6.2f} s  "
                  f"(of {', '.join(f'{r:.2f}' for r in ready)})  target {READY_SECONDS} s")
            context = browser.new_context(viewport=VIEWPORT)
            tab = context.new_page()
            tab.goto(page.as_uri())
            tab.evaluate(READY)
            has_lanes = tab.evaluate("typeof window.tavloraViewer.setView === 'function'")
            runs = [("playing, following, 100%", False, False), ("playing, following, fit", True, False)]
            if has_lanes:
                runs.append(("lane view", False, True))
            for label, fit, lanes in runs:
                intervals = tab.evaluate(FRAMES, [args.seconds, fit, lanes])
                if fit:
                    tab.evaluate("window.tavloraViewer.setZoom(1)")
                print(f"  frames, {label:<26} median {statistics.median(intervals):6.1f} ms  "
                      f"p95 {percentile(intervals, 95):6.1f} ms  max {max(intervals):6.1f} ms  "
                      f"({len(intervals)} frames)  target {FRAME_MEDIAN_MS} / {FRAME_P95_MS} ms")
            context.close()
        browser.close()


if __name__ == "__main__":
    main()

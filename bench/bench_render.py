#!/usr/bin/env python3
"""Render speed from Python, beside the cost of writing the same bytes once.

For 20 generated real-size charts (about 4,000 notes each, seeds 1..20) it times
`Drawing().svg(score)` alone and a whole read + render from the SUS text, and prints the
p50/p95 per chart, the MB/s of SVG, and the ratio of the render to `bytearray(out)` (one
copy of the output) measured in the same run.

    python3 bench/bench_render.py [--charts 20] [--repeat 5]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
import tavlora_scores_rs as t  # noqa: E402

NOTES = 4000


def best_of(call, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    k = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[k]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--charts", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=5, help="best of this many runs per chart")
    args = parser.parse_args()

    drawing = t.Drawing()
    render_s, whole_s, copy_s, sizes = [], [], [], []
    for seed in range(1, args.charts + 1):
        text = gen_charts.sus_chart(NOTES, seed)
        score = t.Score.from_str(text)
        out = drawing.svg(score)
        sizes.append(len(out.encode("utf-8")))
        render_s.append(best_of(lambda: drawing.svg(score), args.repeat))
        whole_s.append(best_of(lambda: drawing.svg(t.Score.from_str(text)), args.repeat))
        copy_s.append(best_of(lambda: bytearray(out, "utf-8"), args.repeat))

    mb = statistics.mean(sizes) / 1e6
    print(f"{args.charts} charts of {NOTES} note steps, SVG {mb:.3f} MB on average (best of {args.repeat})")
    for name, times in (("svg() alone", render_s), ("read + render", whole_s), ("bytearray(out)", copy_s)):
        p50, p95 = percentile(times, 50), percentile(times, 95)
        print(f"{name:>15}: p50 {p50 * 1e3:7.3f} ms  p95 {p95 * 1e3:7.3f} ms  {mb / p50:8.1f} MB/s at p50")
    ratios = [r / c for r, c in zip(render_s, copy_s)]
    print(f"svg() / bytearray(out): median {statistics.median(ratios):.1f}x (target <= 5x)")


if __name__ == "__main__":
    main()

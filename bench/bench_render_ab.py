#!/usr/bin/env python3
"""svg() of two builds of the module, timed alternately in one process.

Both builds draw the same generated real-size charts (about 4,000 notes each); for every chart
and round the two are timed one after the other (best of three each), so both see the same
load on a shared machine. Prints each build's p50 and the median of the per-pair ratios
new / base. Which build runs first swaps every round. The two documents are checked equal first.

    python3 bench/bench_render_ab.py --base DIR_WITH_OLD_MODULE [--new DIR] [--charts 6] [--rounds 10]

Without --new the module installed in the running interpreter is the new one.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
from ab_calls import load  # noqa: E402

NOTES = 4000


def best_of_three(call) -> float:
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", required=True)
    parser.add_argument("--new")
    parser.add_argument("--charts", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    base, new = load(args.base), load(args.new)
    pairs = []
    for seed in range(1, args.charts + 1):
        text = gen_charts.sus_chart(NOTES, seed)
        score_b, score_n = base.Score.from_str(text), new.Score.from_str(text)
        drawing_b, drawing_n = base.Drawing(), new.Drawing()
        if drawing_b.svg(score_b) != drawing_n.svg(score_n):
            sys.exit(f"chart {seed}: the two builds draw different documents")
        pairs.append((lambda d=drawing_b, s=score_b: d.svg(s), lambda d=drawing_n, s=score_n: d.svg(s)))

    base_s, new_s, ratios = [], [], []
    for r in range(args.rounds):
        for call_b, call_n in pairs:
            if r % 2 == 0:
                tb = best_of_three(call_b)
                tn = best_of_three(call_n)
            else:
                tn = best_of_three(call_n)
                tb = best_of_three(call_b)
            base_s.append(tb)
            new_s.append(tn)
            ratios.append(tn / tb)
    print(f"{args.charts} charts x {args.rounds} rounds, svg() p50: base {statistics.median(base_s) * 1e3:.3f} ms, "
          f"new {statistics.median(new_s) * 1e3:.3f} ms; new / base median {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()

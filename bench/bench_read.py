#!/usr/bin/env python3
"""Reading throughput of the two chart formats, from Python, end to end.

Generates a SUS chart and a chart JSON document of the same size (bench/gen_charts.py),
then times Score.from_str and Score.from_json on their text (reading, assembly and the new
Python object), next to a plain line count of the same text measured in the same run as a
yardstick for the machine's speed at that moment (the JSON text is a single line, but the
count still scans every byte).

    python3 bench/bench_read.py [--notes 5000] [--seed 1] [--density 20] [--repeat 200]
"""

from __future__ import annotations

import argparse
import importlib
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402


def import_module():
    # The module may be being reinstalled by someone else: try again for a while.
    for attempt in range(30):
        try:
            return importlib.import_module("tavlora_scores_rs")
        except ImportError:
            if attempt == 29:
                raise
            time.sleep(2)


def median_seconds(call, text: str, repeat: int) -> float:
    call(text)  # warm-up
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call(text)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def line_count(text: str) -> int:
    return text.count("\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--density", type=int, default=20, help="notes per measure")
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()

    t = import_module()
    sus = gen_charts.sus_chart(args.notes, args.seed, args.density)
    doc = json.dumps(gen_charts.chart_json(args.notes, args.seed, args.density))

    print(f"module: {t.__file__}")
    print(f"{'format':<6} {'bytes':>9} {'lines':>7} {'notes':>6} {'read ms':>8} {'read MB/s':>10} {'count MB/s':>11}")
    for name, text, read in (("SUS", sus, t.Score.from_str), ("JSON", doc, t.Score.from_json)):
        size = len(text.encode("utf-8"))
        notes = read(text).note_count()
        read_s = median_seconds(read, text, args.repeat)
        count_s = median_seconds(line_count, text, args.repeat)
        print(
            f"{name:<6} {size:>9} {line_count(text):>7} {notes:>6} {read_s * 1e3:>8.3f}"
            f" {size / read_s / 1e6:>10.1f} {size / count_s / 1e6:>11.1f}"
        )


if __name__ == "__main__":
    main()

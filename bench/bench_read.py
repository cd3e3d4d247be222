#!/usr/bin/env python3
"""Reading throughput of the two chart formats, from Python, end to end.

Generates SUS and chart JSON documents (bench/gen_charts.py): one of real density (20 notes a
measure) and, over the same 250 measures, three of 2, 8 and 32 notes a measure (1x, 4x, 16x:
reading should grow linearly with the notes). It times Score.from_str and Score.from_json on
their text (reading, assembly and the new Python object). Beside each figure stands the
one-pass floor measured in the same run: a plain line count of the same text
(`text.count("\\n")`), which scans every byte once. The peak memory of a read beyond its input
is measured in a fresh process (the growth of its high-water mark while it reads the text it
has loaded) on the largest chart the generator makes.

    python3 bench/bench_read.py [--seed 1] [--repeat 50]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
import tavlora_scores_rs as t  # noqa: E402

MEASURES = 250
CHARTS = (("real", 20), ("1x", 2), ("4x", 8), ("16x", 32))

# Run in a fresh interpreter: loads the text, resets the high-water mark to the memory in use
# (decoding the file leaves a higher mark behind, which would hide a smaller read), reads, and
# prints the growth of the mark in KiB.
PEAK_CHILD = """
import sys
import tavlora_scores_rs as t

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

text = open(sys.argv[2], encoding="utf-8").read()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
score = (t.Score.from_str if sys.argv[1] == "SUS" else t.Score.from_json)(text)
print(status("VmHWM") - before)
"""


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


def peak_beyond_input(fmt: str, text: str) -> float:
    """Growth of the high-water mark while a fresh process reads the text it has loaded, in
    multiples of the input's size (the least of three runs)."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", encoding="utf-8", delete=False) as f:
        f.write(text)
    try:
        runs = [subprocess.run([sys.executable, "-c", PEAK_CHILD, fmt, f.name], capture_output=True,
                               text=True, check=True) for _ in range(3)]
        peak = min(int(r.stdout) for r in runs)
    finally:
        os.unlink(f.name)
    return peak * 1024 / len(text.encode("utf-8"))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=50)
    args = parser.parse_args()

    print(f"module: {t.__file__}")
    print(
        f"{'format':<6} {'density':>7} {'bytes':>9} {'notes':>6} {'read ms':>8} {'MB/s':>7} {'floor MB/s':>10}"
        f" {'x floor':>8} {'us/note':>8}"
    )
    for fmt in ("SUS", "JSON"):
        for label, density in CHARTS:
            notes = MEASURES * density
            if fmt == "SUS":
                text, read = gen_charts.sus_chart(notes, args.seed, density), t.Score.from_str
            else:
                text, read = json.dumps(gen_charts.chart_json(notes, args.seed, density)), t.Score.from_json
            size = len(text.encode("utf-8"))
            score = read(text)
            if score.event_count() > 200:
                raise SystemExit(f"{fmt} {label}: {score.event_count()} events; the chart did not read back")
            read_s = median_seconds(read, text, args.repeat)
            floor_s = median_seconds(line_count, text, args.repeat)
            per_note = read_s / score.note_count()
            print(
                f"{fmt:<6} {label:>7} {size:>9} {score.note_count():>6} {read_s * 1e3:>8.3f}"
                f" {size / read_s / 1e6:>7.1f} {size / floor_s / 1e6:>10.1f} {read_s / floor_s:>8.1f}"
                f" {per_note * 1e6:>8.3f}"
            )
    # The largest chart the generator makes, so that the growth stands out from the interpreter's.
    for fmt in ("SUS", "JSON"):
        notes, density = gen_charts.MAX_MEASURES * 30, 30
        if fmt == "SUS":
            text = gen_charts.sus_chart(notes, args.seed, density)
        else:
            text = json.dumps(gen_charts.chart_json(notes, args.seed, density))
        size = len(text.encode("utf-8"))
        print(f"peak memory of a {fmt} read beyond its {size} bytes of input: {peak_beyond_input(fmt, text):.1f}x the input")


if __name__ == "__main__":
    main()

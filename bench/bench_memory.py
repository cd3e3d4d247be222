#!/usr/bin/env python3
"""Peak memory of reading and drawing large charts, and the cost of refusing absurd ones.

Generates a SUS chart and a chart JSON document of about 10 MB each (bench/gen_charts.py; a
SUS chart cannot pass measure 999, so it stops at the largest chart the generator makes),
then, each in a fresh interpreter, reads it (Score.open) and draws it (Drawing.svg), and
reports the peak resident memory of the read above that of an interpreter that has only
imported the module, as a multiple of the input, and the growth of memory while it draws, as
a multiple of the output. Last it times the refusal of a
55-byte chart JSON whose one note lies a million bars out.

    python3 bench/bench_memory.py [--mb 10] [--keep DIR]

The same figures for any chart, whole process: /usr/bin/time -v python3 -c
"import tavlora_scores_rs as t; t.Drawing(t.Score.open('chart.sus')).svg()"
("Maximum resident set size").
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402

CHILD = r"""
import json, resource, sys, time
import tavlora_scores_rs as t

def peak():
    # VmHWM: the high-water mark of this process image (ru_maxrss would carry the parent's
    # over the fork).
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

def rss():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

path, draw = sys.argv[1], sys.argv[2] == "1"
result = {"import": peak()}
start = time.perf_counter()
score = t.Score.open(path)
result["read_s"] = time.perf_counter() - start
result["read"] = peak()
result["notes"] = score.note_count()
if draw:
    # The drawing's own growth: from the memory in use, the mark reset after the read.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    result["before_draw"] = rss()
    start = time.perf_counter()
    svg = None
    try:
        svg = t.Drawing(score).svg()
    except ValueError as e:
        result["refused"] = str(e)
    result["draw_s"] = time.perf_counter() - start
    # Taken before the sizes below: encoding the str makes a copy of the document.
    result["draw"] = peak()
    if svg is not None:
        result["svg_chars"] = len(svg)
        result["svg_kind"] = max(map(ord, svg[:4096] + svg[-4096:] + svg[len(svg) // 2:len(svg) // 2 + 65536]))
        result["svg_bytes"] = len(svg.encode("utf-8"))
print(json.dumps(result))
"""


def measure(path: str, draw: bool) -> dict:
    out = subprocess.run([sys.executable, "-c", CHILD, path, "1" if draw else "0"], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


# SUS measure numbers stop at 999, and the generator finds room for about 30 notes a measure:
# the largest chart it makes holds 30 x 999 notes.
MOST_NOTES = 30 * gen_charts.MAX_MEASURES


def density_for(notes: int) -> int:
    """Real density (20 a measure) while it fits, else 30."""
    return 20 if notes <= 20 * gen_charts.MAX_MEASURES else 30


def sized(make, target: int, start: int) -> tuple[str, int]:
    """The generator's text for the note count that gives about the target size, scaled from
    a first try at `start` notes."""
    size = len(make(start).encode())
    n = min(MOST_NOTES, max(1, round(start * target / size)))
    return make(n), n


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mb", type=float, default=10.0, help="size of the generated charts in MB (default 10)")
    parser.add_argument("--keep", help="write the charts into this folder instead of a temporary one")
    args = parser.parse_args()
    target = int(args.mb * 1e6)

    folder = args.keep or tempfile.mkdtemp(prefix="bench_memory_")
    os.makedirs(folder, exist_ok=True)
    sus, sus_notes = sized(lambda n: gen_charts.sus_chart(n, 1, density_for(n)), target, 19000)
    doc, json_notes = sized(lambda n: json.dumps(gen_charts.chart_json(n, 1, density_for(n))), target, 2000)
    # The SUS text of the chart drawn from the JSON's notes.
    small_sus = gen_charts.sus_chart(json_notes, 1, density_for(json_notes))
    charts = [
        (f"SUS, {sus_notes} note steps", "big.sus", sus),
        (f"chart JSON, {json_notes} notes", "big.json", doc),
        (f"SUS, {json_notes} note steps", "same.sus", small_sus),
    ]
    for label, name, text in charts:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        size = os.path.getsize(path)
        r = measure(path, True)
        base = r["import"]
        read_peak = r["read"] - base
        print(f"{label}: {size / 1e6:.1f} MB, {r['notes']} notes")
        print(f"  read: {r['read_s']:.2f} s, peak {read_peak / 1e6:.1f} MB above the import"
              f" = {read_peak / size:.1f} x the input")
        if "refused" in r:
            print(f"  draw: refused in {r['draw_s']:.2f} s: {r['refused']}")
        else:
            out = r["svg_bytes"]
            width = 1 if r["svg_kind"] < 256 else 2 if r["svg_kind"] < 65536 else 4
            draw_peak = r["draw"] - r["before_draw"]
            print(f"  draw: {r['draw_s']:.2f} s, {out / 1e6:.1f} MB of SVG ({width} bytes a character in the str);"
                  f" memory grows by {draw_peak / 1e6:.1f} MB = {draw_peak / out:.2f} x the UTF-8 bytes,"
                  f" {draw_peak / (r['svg_chars'] * width):.2f} x the str")

    far = os.path.join(folder, "far.json")
    with open(far, "w") as f:
        f.write('{"NoteList":[{"ticks":1919998080,"category":0,"id":1}]}')
    import tavlora_scores_rs as t

    times = []
    for _ in range(5):
        start = time.perf_counter()
        try:
            t.score_to_svg(far)
        except ValueError as e:
            message = str(e)
        times.append(time.perf_counter() - start)
    times.sort()
    print(f"55-byte chart JSON, one note at tick 1919998080: refused in {times[2] * 1e3:.2f} ms (median of 5): {message}")


if __name__ == "__main__":
    main()

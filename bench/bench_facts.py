#!/usr/bin/env python3
"""Score.facts() and Score.notes() on a dense chart of 480,000 notes.

The chart is written here: 1,000 measures of 480 notes each, packed as an editor packs a dense
chart, many steps to a SUS line (about 2 bytes a note, 1 MB in all): taps on eleven lanes on
grids of 24 to 64 steps (plain, critical, trace and hidden), a line of flicks, a slide of 40
points and a guide of 40 points in every measure, with tempo, measure-length and speed changes.
Each call is timed on a freshly read score (so its timing is built and its caches are empty, as
for a tool that reads a chart once), as the median of several runs, wall time and the process's
CPU time; on a shared machine the CPU time is the steadier figure. Beside each stands a floor
measured in the same run: one pass of the interpreter over a list of as many floats
(`max(times)`) for facts(), and making as many floats (`list(map(float, range(n)))`) for notes(),
which makes one object a note.

    python3 bench/bench_facts.py [--repeat 7]
"""

from __future__ import annotations

import argparse
import gc
import statistics
import time

import tavlora_scores_rs as t

MEASURES = 1000
B36 = "0123456789abcdefghijklmnopqrstuvwxyz"
GRIDS = (32, 48, 24, 48, 32, 16, 32, 32, 24, 32, 44)  # tap steps a measure on lanes 2..12: 364 taps
TAP_CODES = "1111211151116111117111"  # mostly plain; critical, trace, critical trace, hidden


def dense_chart(measures: int = MEASURES, grids: tuple[int, ...] = GRIDS) -> str:
    lines = ['#TITLE "dense"', "#BPM01: 150", "#BPM02: 174", "#BPM03: 96.5", "#00002: 4"]
    lines += [f"#{m:03d}08:{('01', '02', '03')[m // 50 % 3]}" for m in range(0, measures, 50)]
    lines += [f"#{m:03d}02: {(4, 3, 7)[m // 120 % 3]}" for m in range(120, measures, 120)]
    lines.append('#TIL00: "' + ", ".join(f"{m}'0:{(1.0, 1.5, 0.75)[m // 40 % 3]}" for m in range(0, measures, 40)) + '"')
    for m in range(measures):
        for k, grid in enumerate(grids):
            steps = "".join(TAP_CODES[(m + k + i) % len(TAP_CODES)] + "1" for i in range(grid))
            lines.append(f"#{m:03d}1{B36[2 + k]}:{steps}")
        lines.append(f"#{m:03d}5d:" + "".join(("11", "31", "41")[i % 3] for i in range(36)))
        channel = B36[m % 36]
        # Slides two lanes wide and guides three, so that no tap merges into their points.
        points = ["1", *"3" * 19, "5", *"3" * 18, "2"]
        lines.append(f"#{m:03d}3c{channel}:" + "".join(code + "2" for code in points))
        lines.append(f"#{m:03d}9a{channel}:" + "".join(code + "3" for code in points))
    return "\n".join(lines) + "\n"


def timed(call, fresh, repeat: int) -> tuple[float, float]:
    """Median wall and CPU seconds of call(fresh()), fresh() and the result's release untimed."""
    wall, cpu = [], []
    for _ in range(repeat):
        arg = fresh()
        gc.collect()
        w, c = time.perf_counter(), time.process_time()
        result = call(arg)
        wall.append(time.perf_counter() - w)
        cpu.append(time.process_time() - c)
        del result
    return statistics.median(wall), statistics.median(cpu)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    text = dense_chart()
    score = t.Score.from_str(text)
    n = score.note_count()
    print(f"module: {t.__file__}")
    print(f"chart: {len(text.encode())} bytes, {n} notes, {score.event_count()} events")
    floats = [0.5 * i for i in range(n)]
    rows = (
        ("facts()", lambda s: s.facts(), 50, lambda: max(floats), "max of n floats"),
        ("notes()", lambda s: s.notes(), 300, lambda: list(map(float, range(n))), "n new floats"),
    )
    print(f"{'call':<8} {'wall ms':>8} {'cpu ms':>7} {'target ms':>9} {'floor ms':>8}  floor")
    for name, call, target, floor, floor_name in rows:
        wall, cpu = timed(call, lambda: t.Score.from_str(text), args.repeat)
        floor_wall, _ = timed(lambda _: floor(), lambda: None, args.repeat)
        print(f"{name:<8} {wall * 1e3:>8.1f} {cpu * 1e3:>7.1f} {target:>9} {floor_wall * 1e3:>8.1f}  {floor_name}")


if __name__ == "__main__":
    main()

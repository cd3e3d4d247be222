#!/usr/bin/env python3
"""The command line's default picture beside --plain and the module's own drawing, per chart.

Writes 90 real-size charts (5 copies each of 18 generated charts of 1 to 5 minutes) into a
folder and times, in one run:

- the module in this process: `Drawing().svg(score)` for every chart, written to a file (the
  charts are read beforehand and not timed);
- `tavlora-chart DIR -o OUT --plain -j N` and the default `tavlora-chart DIR -o OUT -j N`, for
  N = 1 and 2, each in a process of its own.

Each figure is the median of several runs: wall time, and CPU time (user + system) of this
process for the module, of the command and its workers (RUSAGE_CHILDREN) for the command; on a
shared machine the CPU time is the steadier figure. It prints the CPU time per chart, the
ratios that matter (the default to --plain, --plain to the module) and the bytes written.

    python3 bench/bench_default_picture.py [--runs 5]

Another build is timed with PYTHONPATH pointing at it (its module and its tavlora_chart).
"""

from __future__ import annotations

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
import tavlora_scores_rs as t  # noqa: E402

CHARTS = 18
COPIES = 5
SECONDS_PER_MEASURE = 1.6  # 150 BPM in 4/4, the generator's main tempo


def write_charts(folder: str) -> list[str]:
    """5 copies of 18 charts from 1 to 5 minutes, 20 to 36 notes a measure."""
    paths = []
    for i in range(CHARTS):
        minutes = 1 + 4 * i / (CHARTS - 1)
        measures = round(minutes * 60 / SECONDS_PER_MEASURE)
        density = 20 + i * 16 // (CHARTS - 1)
        text = gen_charts.sus_chart(measures * density, seed=i + 1, density=density)
        for copy in range(COPIES):
            path = os.path.join(folder, f"chart{i:02d}-{copy}.sus")
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
            paths.append(path)
    return paths


def cpu(who: int) -> float:
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def folder_bytes(folder: str) -> int:
    return sum(entry.stat().st_size for entry in os.scandir(folder))


def module_run(scores: list[tuple[str, t.Score]], out: str) -> tuple[float, float]:
    """Wall and CPU seconds of drawing and writing every chart in this process."""
    drawing = t.Drawing()
    wall, used = time.perf_counter(), cpu(resource.RUSAGE_SELF)
    for name, score in scores:
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(drawing.svg(score))
    return time.perf_counter() - wall, cpu(resource.RUSAGE_SELF) - used


def command_run(charts: str, out: str, args: list[str]) -> tuple[float, float]:
    """Wall and CPU seconds of one command, its workers included."""
    wall, used = time.perf_counter(), cpu(resource.RUSAGE_CHILDREN)
    subprocess.run([sys.executable, "-m", "tavlora_chart", charts, "-o", out, *args], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - wall, cpu(resource.RUSAGE_CHILDREN) - used


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each, the median is shown (default 5)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-picture-") as top:
        charts = os.path.join(top, "charts")
        os.mkdir(charts)
        paths = write_charts(charts)
        scores = [(os.path.basename(p)[:-4] + ".svg", t.Score.open(p)) for p in paths]
        n = len(paths)

        runs: dict[str, list[tuple[float, float]]] = {}
        sizes: dict[str, int] = {}
        kinds = [("module", None), ("--plain -j 1", ["--plain", "-j", "1"]), ("default -j 1", ["-j", "1"]),
                 ("--plain -j 2", ["--plain", "-j", "2"]), ("default -j 2", ["-j", "2"])]
        # Interleaved, so that a slow spell of the machine falls on every kind alike.
        for _ in range(args.runs):
            for name, command in kinds:
                out = os.path.join(top, "out")
                os.mkdir(out)
                result = module_run(scores, out) if command is None else command_run(charts, out, command)
                runs.setdefault(name, []).append(result)
                sizes[name] = folder_bytes(out)
                shutil.rmtree(out)

    print(f"{n} charts ({CHARTS} charts of 1 to 5 minutes, {COPIES} copies each), median of {args.runs} runs")
    print(f"{'':14} {'wall s':>8} {'CPU s':>8} {'CPU ms/chart':>13} {'MB written':>11}")
    median_cpu = {}
    for name, _ in kinds:
        wall = statistics.median(w for w, _ in runs[name])
        used = statistics.median(c for _, c in runs[name])
        median_cpu[name] = used
        print(f"{name:14} {wall:8.2f} {used:8.2f} {1000 * used / n:13.2f} {sizes[name] / 1e6:11.1f}")
    for jobs in ("1", "2"):
        default, plain = median_cpu[f"default -j {jobs}"], median_cpu[f"--plain -j {jobs}"]
        print(f"-j {jobs}: CPU default / --plain = {default / plain:.2f} (target <= 1.3); "
              f"--plain / module = {plain / median_cpu['module']:.2f} (target <= 1.3)")
    print(f"size: default / --plain = {sizes['default -j 1'] / sizes['--plain -j 1']:.3f} (target <= 1.1)")


if __name__ == "__main__":
    main()

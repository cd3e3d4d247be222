#!/usr/bin/env python3
"""tavlora-chart similar on a catalogue: 5,000 generated charts (half SUS, half chart JSON) of
which 50 are near-copies of others, made with the trivial changes of bench/near_copies.py (a
constant offset, a mirror, every note a flick or critical, widths changed by one, alone or
together). Prints the time to generate the catalogue (cached in a temporary folder and reused),
the time of the whole `tavlora-chart similar` run, how many of the planted pairs it found and
how many other pairs it listed, and beside it the time of comparing every pair of 500 charts
exactly.

    python3 bench/bench_similar.py [--charts 5000] [--copies 50] [--notes 1000] [--all-pairs 500]
"""

from __future__ import annotations

import argparse
import functools
import itertools
import json
import multiprocessing
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import gen_charts  # noqa: E402
from near_copies import CHANGES, near_copy  # noqa: E402

from tavlora_chart import similarity  # noqa: E402
from tavlora_chart.chart_notes import load  # noqa: E402


def _write_original(folder: Path, notes: int, seed: int) -> None:
    """Chart number seed, SUS for odd seeds and chart JSON for even ones; kept when already
    written (a file appears only whole), so that an interrupted run goes on where it stopped."""
    path = folder / (f"chart{seed:05}.sus" if seed % 2 else f"chart{seed:05}.json")
    if path.exists():
        return
    text = gen_charts.sus_chart(notes, seed) if seed % 2 else json.dumps(gen_charts.chart_json(notes, seed))
    partial = path.with_name(path.name + ".part")
    partial.write_text(text, encoding="utf-8")
    partial.rename(path)


def catalogue(folder: Path, charts: int, copies: int, notes: int) -> tuple[set[frozenset[str]], float]:
    """Writes the catalogue once; returns the planted pairs and the seconds spent generating."""
    plan = folder.with_name(folder.name + ".planted")  # beside: the folder holds charts only
    if plan.exists():
        return {frozenset(p) for p in json.loads(plan.read_text())}, 0.0
    start = time.perf_counter()
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(2024)
    originals = charts - copies
    with multiprocessing.Pool() as pool:
        pool.map(functools.partial(_write_original, folder, notes), range(1, originals + 1), chunksize=16)
    planted = []
    sources = rng.sample(range(2, originals + 1, 2), copies)  # the JSON ones
    for k, seed in enumerate(sources):
        changes = rng.sample(sorted(CHANGES), rng.randint(1, len(CHANGES)))
        doc = near_copy(json.loads((folder / f"chart{seed:05}.json").read_text()), changes)
        name = f"copy{k:03}-{'-'.join(changes)}.json"
        (folder / name).write_text(json.dumps(doc))
        planted.append([f"chart{seed:05}.json", name])
    plan.write_text(json.dumps(planted))
    return {frozenset(p) for p in planted}, time.perf_counter() - start


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--charts", type=int, default=5000)
    p.add_argument("--copies", type=int, default=50)
    p.add_argument("--notes", type=int, default=1000, help="notes per generated chart (default 1000)")
    p.add_argument("--all-pairs", type=int, default=500, help="charts compared pair by pair (default 500; 0: none)")
    args = p.parse_args()

    folder = Path(tempfile.gettempdir()) / f"tavlora_similar_{args.charts}_{args.copies}_{args.notes}"
    planted, generating = catalogue(folder, args.charts, args.copies, args.notes)
    print(f"catalogue: {args.charts} charts of {args.notes} notes, {args.copies} near-copies, in {folder}")
    print(f"  generated in {generating:.1f} s on {os.cpu_count()} cores" if generating else "  reused from the cache")

    start = time.perf_counter()
    run = subprocess.run([sys.executable, "-m", "tavlora_chart", "similar", str(folder)],
                         capture_output=True, text=True, check=True)
    whole = time.perf_counter() - start
    *lines, summary = run.stdout.splitlines()
    listed = {frozenset(line.split()[1:3]) for line in lines}
    found, false = len(listed & planted), len(listed - planted)
    print(f"tavlora-chart similar: {whole:.1f} s for the whole run; {found} of {len(planted)} planted pairs "
          f"found, {false} other pairs listed")
    print(f"  it said: {summary}")
    if not args.all_pairs:
        return

    sample = sorted(folder.iterdir())[: args.all_pairs]
    profiles = [similarity.profile(load(str(path)).notes) for path in sample]
    start = time.perf_counter()
    pairs = 0
    for x, y in itertools.combinations(profiles, 2):
        similarity.figures(x, y)
        pairs += 1
    exact = time.perf_counter() - start
    print(f"exact comparison of every pair of {len(profiles)} charts: {pairs} pairs in {exact:.1f} s "
          f"({exact / pairs * 1000:.2f} ms a pair; all pairs of {args.charts} would take about "
          f"{exact / pairs * args.charts * (args.charts - 1) / 2 / 3600:.1f} h)")


if __name__ == "__main__":
    main()

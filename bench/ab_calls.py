#!/usr/bin/env python3
"""The small calls of two builds of the module, timed alternately in one process.

Loads both builds (each a folder holding the module `tavlora_scores_rs`) under the module's own
name, and times every call of bench_calls.py and the yardstick `(1).bit_length()` for each
build in turn, round after round; each figure is the best round. On a shared, busy machine the
two builds see the same conditions, which separate runs do not.

    python3 bench/ab_calls.py --base DIR_WITH_OLD_MODULE [--new DIR_WITH_NEW_MODULE] [--rounds 60]

Without --new the module installed in the running interpreter is the new one.
"""

from __future__ import annotations

import argparse
import glob
import importlib.machinery
import importlib.util
import os
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
from bench_calls import CALLS, YARDSTICK  # noqa: E402


def load(folder: str | None):
    if folder is None:
        spec = importlib.util.find_spec("tavlora_scores_rs")
        path = spec.origin
    else:
        path = glob.glob(os.path.join(folder, "tavlora_scores_rs*.so"))[0]
    loader = importlib.machinery.ExtensionFileLoader("tavlora_scores_rs", path)
    spec = importlib.util.spec_from_file_location("tavlora_scores_rs", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", required=True)
    parser.add_argument("--new")
    parser.add_argument("--notes", type=int, default=4000)
    parser.add_argument("--number", type=int, default=20_000)
    parser.add_argument("--rounds", type=int, default=60)
    args = parser.parse_args()

    text = gen_charts.sus_chart(args.notes, 1)
    builds = {"base": load(args.base), "new": load(args.new)}
    envs = {name: {"t": t, "score": t.Score.from_str(text), "half": t.Fraction(3, 2)} for name, t in builds.items()}
    statements = [stmt for stmt, _ in CALLS] + [YARDSTICK]
    best: dict[tuple[str, str], float] = {}
    for _ in range(args.rounds):
        for stmt in statements:
            for name, env in envs.items():
                seconds = timeit.timeit(stmt, globals=env, number=args.number) / args.number
                best[stmt, name] = min(best.get((stmt, name), seconds), seconds)
    yardstick = min(best[YARDSTICK, name] for name in envs)
    print(f"yardstick {YARDSTICK}: {yardstick * 1e9:.1f} ns")
    print(f"{'call':<32} {'base ns':>8} {'ratio':>6} {'new ns':>8} {'ratio':>6}")
    for stmt, label in CALLS:
        base, new = best[stmt, "base"], best[stmt, "new"]
        print(f"{label:<32} {base * 1e9:>8.1f} {base / yardstick:>6.2f} {new * 1e9:>8.1f} {new / yardstick:>6.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The cost of small calls into the module, each as a ratio to a builtin call of the same shape.

Each call is timed with timeit in the same run as its yardstick, `(1).bit_length()`, and
reported as call time / yardstick time, so the figure holds on a fast or a slow machine.

    python3 bench/bench_calls.py [--notes 4000] [--number 200000] [--repeat 7]
"""

from __future__ import annotations

import argparse
import os
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_charts  # noqa: E402
import tavlora_scores_rs as t  # noqa: E402

YARDSTICK = "(1).bit_length()"
CALLS = [
    ('score.get_time("3/2")', "get_time with a text"),
    ("score.get_time(2)", "get_time with an int"),
    ("score.get_time(half)", "get_time with a Fraction"),
    ("score.get_bar_by_time(10.0)", "get_bar_by_time"),
    ("score.note_count()", "note_count"),
    ("score.get_event(2)", "get_event"),
    ("t.Fraction(3, 2)", "Fraction(3, 2)"),
]


def best(stmt: str, env: dict, number: int, repeat: int) -> float:
    return min(timeit.repeat(stmt, globals=env, number=number, repeat=repeat)) / number


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", type=int, default=4000)
    parser.add_argument("--number", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    score = t.Score.from_str(gen_charts.sus_chart(args.notes, 1))
    env = {"t": t, "score": score, "half": t.Fraction(3, 2)}
    print(f"module: {t.__file__}")
    print(f"chart: {score.note_count()} notes, {score.event_count()} events")
    print(f"{'call':<32} {'ns':>8} {'yardstick ns':>13} {'ratio':>7}")
    for stmt, label in CALLS:
        # Yardstick and call alternate, so both see the same machine.
        call = best(stmt, env, args.number, args.repeat)
        base = best(YARDSTICK, env, args.number, args.repeat)
        print(f"{label:<32} {call * 1e9:>8.1f} {base * 1e9:>13.1f} {call / base:>7.2f}")


if __name__ == "__main__":
    main()

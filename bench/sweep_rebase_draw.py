#!/usr/bin/env python3
"""Rebases charts over a grid of offsets and tempos and draws every result.

Charts: the bundled example and generated charts (SUS, the same SUS with skill and fever
markers in its first measures, and chart JSON; see gen_charts.py). Each is rebased with one
tempo event at bar 0 for every offset from -2 s to +5 s in steps of 0.1 s and every tempo from
60 to 240 (--tempo-step), then drawn with skill highlights off, and on with music metadata and
a lyric, and laid out. Counts the renderings and layouts and every failure by its message. A
drawing that ends in the internal failure is a fault: the script then exits with status 1.
Rebases that fail are counted apart (nothing is drawn of them).

With --base DIR the same sweep also runs on the build in DIR (its own interpreter) and every
SVG and layout is compared: where the base build drew something the two must be identical.

    python3 bench/sweep_rebase_draw.py [--charts 2] [--notes 1500] [--tempo-step 5] [--base DIR]
"""

from __future__ import annotations

import argparse
import collections
import hashlib
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import gen_charts  # noqa: E402

EXAMPLE = os.path.join(ROOT, "python", "tavlora_chart", "examples", "example.sus")
OFFSETS = [i / 10 for i in range(-20, 51)]
# Skill and fever markers in the first measures: a positive offset moves them before bar 0,
# where bar positions keep long denominators.
EARLY_MARKERS = "\n#00010:10101010\n#0011f:01000200\n#00210:0010\n#0021f:1000\n"
MUSIC = {"fever_end_time": 95.5, "fever_score": 0.25, "skill_score_solo": [0.8, 1.0],
         "skill_score_multi": [0.8, 1.2]}


def attempt(call):
    """("ok", result) when the call returns; ("internal", text) for the internal failure (a
    BaseException that is no Exception); ("refused", text) for a refused bound (ValueError)."""
    try:
        return "ok", call()
    except ValueError as e:
        return "refused", str(e)
    except Exception:
        raise
    except BaseException as e:
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        return "internal", str(e)


def chart_texts(count: int, notes: int):
    with open(EXAMPLE, encoding="utf-8") as f:
        yield "example.sus", f.read()
    for seed in range(1, count + 1):
        text = gen_charts.sus_chart(notes, seed)
        yield f"generated {seed} SUS", text
        yield f"generated {seed} SUS, early markers", text + EARLY_MARKERS
        yield f"generated {seed} JSON", json.dumps(gen_charts.chart_json(notes, seed))


def tempos(step: float) -> list[float]:
    out = []
    while 60 + len(out) * step <= 240 + 1e-9:
        out.append(round(60 + len(out) * step, 6))
    return out


def digest(value) -> str:
    text = value if isinstance(value, str) else json.dumps(value, sort_keys=True, default=str)
    return hashlib.sha256(text.encode()).hexdigest()


def sweep(args) -> dict[str, tuple[str, str]]:
    """Outcome of every rebase, rendering and layout by name: (kind, digest or message)."""
    import tavlora_scores_rs as t

    drawings = {"off": t.Drawing(), "on": t.Drawing(skill=True, music_meta=MUSIC)}
    lyric = t.Lyric.load("\n".join(f"{b}: la/la//la" for b in range(0, 200, 3)))
    out = {}
    for chart, text in chart_texts(args.charts, args.notes):
        score = t.Score.from_str(text)
        for offset in OFFSETS:
            for bpm in tempos(args.tempo_step):
                name = f"{chart}, offset {offset}, {bpm} BPM"
                rebase = t.Rebase.from_json(json.dumps({"offset": offset, "events": [{"bar": 0, "bpm": bpm}]}))
                kind, new = attempt(lambda: rebase.apply(score))
                out[f"{name}: rebase"] = (kind, "" if kind == "ok" else new)
                if kind != "ok":
                    continue
                calls = {"svg, skill off": lambda: drawings["off"].svg(new),
                         "svg, skill on": lambda: drawings["on"].svg(new, lyric),
                         "layout": lambda: drawings["off"].layout(new)}
                for what, call in calls.items():
                    kind, result = attempt(call)
                    out[f"{name}: {what}"] = (kind, digest(result) if kind == "ok" else result)
    return out


def run_build(module_dir: str, args) -> dict[str, tuple[str, str]]:
    env = dict(os.environ)
    env["PYTHONPATH"] = module_dir + os.pathsep + env.get("PYTHONPATH", "")
    command = [sys.executable, os.path.abspath(__file__), "--dump", "--charts", str(args.charts), "--notes",
               str(args.notes), "--tempo-step", str(args.tempo_step)]
    result = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return {name: tuple(v) for name, v in json.loads(result.stdout).items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--charts", type=int, default=2, help="generated charts of each kind (default 2)")
    parser.add_argument("--notes", type=int, default=1500, help="notes per generated chart (default 1500)")
    parser.add_argument("--tempo-step", type=float, default=5.0, help="tempo step in BPM (default 5)")
    parser.add_argument("--base", help="directory of another build to compare every output with")
    parser.add_argument("--dump", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.dump:
        print(json.dumps(sweep(args)))
        return

    started = time.perf_counter()
    outcomes = sweep(args)
    kinds = collections.Counter()
    failures = collections.Counter()
    for name, (kind, text) in outcomes.items():
        what = name.rsplit(": ", 1)[1]
        kinds[(what, kind)] += 1
        if kind != "ok":
            failures[(what, kind, text)] += 1
    charts = 1 + 3 * args.charts
    print(f"{charts} charts x {len(OFFSETS)} offsets x {len(tempos(args.tempo_step))} tempos "
          f"in {time.perf_counter() - started:.1f} s")
    for what in ("rebase", "svg, skill off", "svg, skill on", "layout"):
        print(f"  {what}: {kinds[(what, 'ok')]} done")
    for (what, kind, text), n in sorted(failures.items()):
        print(f"  {what}: {n} x {kind}: {text}")
    drawing_failures = sum(n for (what, kind, _), n in failures.items() if kind == "internal" and what != "rebase")
    print(f"internal failures while drawing: {drawing_failures}")

    differ = 0
    if args.base:
        base = run_build(args.base, args)
        same = mended = 0
        for name, (kind, value) in base.items():
            mine = outcomes.get(name)
            if kind != "internal" or name.endswith(": rebase"):
                if mine == (kind, value):
                    same += 1
                else:
                    differ += 1
                    print(f"  differs from the base build: {name}")
            elif mine is not None and mine[0] == "ok":
                mended += 1
        print(f"against {args.base}: {same} outcomes identical, {differ} differ, "
              f"{mended} drawn here where the base build failed")
    sys.exit(1 if drawing_failures or differ else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""tavlora-chart info and view as whole processes on large charts, against their targets.

The charts are written here:
- dense: the 480,000-note chart of bench_facts.py (1,000 measures, about 1 MB). `info` on it has
  a target of 1 s. The drawing refuses this chart (1,000 bars of 480 notes exceed its bound of
  column visits), so `view` on it stops at once with one error line;
- drawable: as many notes (484,000) in as many bytes, in 250 measures, which the drawing
  accepts: `view` on it has a target of 2 s and 400 MB;
- realistic: a chart of the repo's generator (bench/gen_charts.py), 39,000 note steps.

Each command runs as a child process, --repeat times; the figures are the median wall and CPU
seconds (user + system; on a shared machine the steadier one) and the largest peak resident
memory, from the kernel's account of the finished child (wait4). Beside `view` stands the
module's floor, measured in the same run: a child that only opens the chart and asks the module
for what the page is made of: the layout without notes, the notes' fields, the facts and the
drawing's UTF-8.

    python3 bench/bench_cli.py [--repeat 3] [--base DIR]

--base DIR runs the same commands with the package and module found in DIR first on the path
(an older build), for a before and after.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_facts import GRIDS, dense_chart  # noqa: E402
from gen_charts import sus_chart  # noqa: E402

INFO_SECONDS = 1.0
VIEW_SECONDS = 2.0
VIEW_MB = 400

FLOOR = """
import sys, tavlora_scores_rs as t
s = t.Score.open(sys.argv[1])
d = t.Drawing(s, note_host="urn:x", note_asset_extension="svg")
d.page_layout(); s.note_columns(["time", "lane", "width", "kind", "critical", "mark", "direction", "chain"])
s.facts(); d.picture()
"""


def drawable_chart() -> str:
    """As many notes as the dense chart, in a quarter of its measures: 250 of about 1,900 notes."""
    return dense_chart(250, tuple(5 * grid for grid in GRIDS))


# Started from a small process of its own: a child forked from this one would count this
# process's memory (the charts it wrote) as its own peak.
LAUNCHER = """
import json, os, subprocess, sys, time
args, cwd = json.loads(sys.argv[1])
start = time.perf_counter()
child = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
child.returncode = 0  # reaped above
print(json.dumps([time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024,
                  os.waitstatus_to_exitcode(status)]))
"""


def measured(args: list[str], env: dict[str, str], cwd: Path) -> tuple[float, float, float, int]:
    """Wall and CPU seconds, peak MB and exit status of one child process."""
    out = subprocess.run([sys.executable, "-c", LAUNCHER, json.dumps([args, str(cwd)])], env=env,
                         capture_output=True, text=True, check=True).stdout
    wall, cpu, peak, code = json.loads(out)
    return wall, cpu, peak, code


def row(name: str, runs: list[tuple[float, float, float, int]], target: str = "") -> None:
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs)
    peak = max(r[2] for r in runs)
    codes = sorted({r[3] for r in runs})
    print(f"  {name:<34} {wall:6.2f} s wall {cpu:6.2f} s cpu {peak:7.0f} MB  exit {codes}  {target}")


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--base", metavar="DIR", help="a build to run instead of the installed one")
    args = p.parse_args()
    env = dict(os.environ)
    if args.base:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [args.base, env.get("PYTHONPATH")]))
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        charts = {"dense": dense_chart(), "drawable": drawable_chart(), "realistic": sus_chart(39000, 1, 40)}
        for name, text in charts.items():
            (folder / f"{name}.sus").write_text(text, encoding="utf-8")
        cli = [sys.executable, "-m", "tavlora_chart"]
        for name in charts:
            size = (folder / f"{name}.sus").stat().st_size
            print(f"{name}.sus ({size / 1e6:.2f} MB)")
            chart = f"{name}.sus"
            info = [measured([*cli, "info", chart], env, folder) for _ in range(args.repeat)]
            row("info", info, f"target {INFO_SECONDS:g} s" if name == "dense" else "")
            view = [measured([*cli, "view", chart, "-o", f"{name}.html"], env, folder) for _ in range(args.repeat)]
            page = folder / f"{name}.html"
            pages = f", page {page.stat().st_size / 1e6:.0f} MB" if page.exists() else ", no page"
            row("view", view, f"target {VIEW_SECONDS:g} s, {VIEW_MB} MB{pages}" if name == "drawable" else pages[2:])
            if page.exists():
                page.unlink()
            floor = [measured([sys.executable, "-c", FLOOR, chart], env, folder) for _ in range(args.repeat)]
            row("floor: the module's part", floor)


if __name__ == "__main__":
    main()

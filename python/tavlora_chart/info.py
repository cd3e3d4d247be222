"""tavlora-chart info: the facts of charts, as readable blocks or JSON lines."""

from __future__ import annotations

import argparse
from pathlib import Path
from typing import Any

import tavlora_scores_rs as scores

from tavlora_chart import chart_facts, errors
from tavlora_chart.charts import expand
from tavlora_chart.output import write_stdout
from tavlora_chart.safe_text import json_line, printable

PROG = f"{errors.PROG} info"
# Speed changes and markers listed in the text before "… N more"; a long chart has thousands.
LISTED = 10
FORMATS = {"json": "chart JSON", "sus": "SUS"}


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Print the facts of charts (.sus or chart JSON): format; metadata; level, tempo range, "
        "duration, notes by kind, critical and hit notes, the peak notes per second (what the page of "
        "'tavlora-chart view' shows in its header); the first and last note times; tempo changes; speed "
        "changes; skill and fever markers. Times are seconds from bar 0 on the drawing's clock. The "
        "duration is the time of the last note. The hit notes are those a player hits: the ones marked "
        "on the time ruler. The peak is the most hit notes in any one second [t, t + 1), with the time "
        "t of the first of them.",
    )
    p.add_argument("charts", nargs="+", metavar="CHART",
                   help="chart file, or a folder whose .sus and .json files are described")
    p.add_argument("--json", action="store_true",
                   help="one JSON object per chart and line, every line with the same keys")
    p.add_argument("--all", action="store_true",
                   help=f"list every speed change and marker (the text lists the first {LISTED}; "
                   "--json lists them all)")
    return p


def facts(chart: str) -> dict[str, Any]:
    """The facts of one chart as a JSON-ready dictionary."""
    score = scores.Score.open(chart)
    # The reader's own choice, from the name and the text that Score.open has just read whole.
    text = Path(chart).read_bytes().decode("utf-8", "replace")
    return {
        "chart": chart,
        "format": FORMATS[scores.Score.format_of(text, chart)],
        "meta": chart_facts.meta(score),
        **chart_facts.summary(score),
    }


def _listed(lines: list[str], items: list[str], everything: bool) -> None:
    shown = items if everything else items[:LISTED]
    lines.extend(f"    {item}" for item in shown)
    if len(shown) < len(items):
        lines.append(f"    … {len(items) - len(shown)} more (--all)")


def describe(f: dict[str, Any], everything: bool = False) -> str:
    """One readable block of facts; everything lists every speed change and marker."""
    lines = [f["chart"], f"  format: {f['format']}"]
    for name, value in f["meta"].items():
        if value is not None:
            lines.append(f"  {name}: {value}")
    lines += [f"  {item.label}: {item.text}" for item in chart_facts.headline(f)]
    seconds = chart_facts.seconds
    lines.append(f"  first note: {seconds(f['first_note'])}, last note: {seconds(f['last_note'])}")
    lines.append(f"  BPM changes: {len(f['bpm_changes'])}")
    _listed(lines, [f"{chart_facts.tempo(c['bpm'])} BPM at bar {c['bar']} ({seconds(c['time'])})"
                    for c in f["bpm_changes"]], everything)
    lines.append(f"  speed changes: {len(f['speed_changes'])}")
    _listed(lines, [f"{'-' if c['speed'] is None else format(c['speed'], 'g')}x at bar {c['bar']} "
                    f"({seconds(c['time'])})" for c in f["speed_changes"]], everything)
    lines.append(f"  markers: {len(f['markers'])}")
    _listed(lines, [f"{m['text']} at bar {m['bar']} ({seconds(m['time'])})" for m in f["markers"]], everything)
    # Every text a chart gave (its name, metadata, markers) is shown, never acted on by a terminal.
    return "".join(printable(line) + "\n" for line in lines)


def _describe_all(args: argparse.Namespace) -> int:
    charts, unreadable = expand(args.charts)
    failed = len(unreadable)
    for entry, reason in unreadable:
        errors.error(f"{entry}: {reason}")
    first = True
    for chart in charts:
        try:
            found = facts(chart)
        except BaseException as e:
            errors.error(f"{chart}: {errors.error_text(e)}")
            failed += 1
            continue
        # Standard output gone is a CliError: the run ends there, with one error line.
        if args.json:
            write_stdout(json_line(found) + "\n")
        else:
            write_stdout(("" if first else "\n") + describe(found, args.all))
        first = False
    return 1 if failed else 0


def main(argv: list[str]) -> int:
    return errors.run_reported(_describe_all, _parser().parse_args(argv))

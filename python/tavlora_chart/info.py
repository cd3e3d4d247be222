"""tavlora-chart info: the facts of charts, as readable blocks or JSON lines."""

from __future__ import annotations

import argparse
from fractions import Fraction
from pathlib import Path
from typing import Any

import tavlora_scores_rs as scores

from tavlora_chart import errors
from tavlora_chart.charts import expand
from tavlora_chart.output import write_stdout
from tavlora_chart.safe_text import json_line, printable

PROG = f"{errors.PROG} info"
META_FIELDS = ("title", "subtitle", "artist", "genre", "designer", "difficulty", "playlevel", "songid", "wave",
               "waveoffset", "jacket", "background", "movie", "movieoffset", "basebpm")
NOTE_KINDS = ("total", "taps", "flicks", "traces", "hidden", "slides", "slide_points", "relay_points", "guides",
              "guide_points", "critical")
DEFAULT_BPM = 120.0
# Speed changes and markers listed in the text before "… N more"; a long chart has thousands.
LISTED = 10
_WHITE_SPACE = " \t\n\r\x0b\x0c\x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009" \
    "\u200a\u2028\u2029\u202f\u205f\u3000"


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Print the facts of charts (.sus or chart JSON): format; metadata; duration; the "
        "first and last note times; notes by kind; tempo changes and the tempo range; speed changes; "
        "skill and fever markers; the peak notes per second. Times are seconds from bar 0 as the "
        "module times them. The duration is the time of the last note. The peak is the most notes "
        "in any one second [t, t + 1), with the time t of its first note. A slide or guide is counted "
        "by its start point.",
    )
    p.add_argument("charts", nargs="+", metavar="CHART",
                   help="chart file, or a folder whose .sus and .json files are described")
    p.add_argument("--json", action="store_true",
                   help="one JSON object per chart and line, every line with the same keys")
    p.add_argument("--all", action="store_true",
                   help=f"list every speed change and marker (the text lists the first {LISTED}; "
                   "--json lists them all)")
    return p


def is_json_chart(path: str, text: str) -> bool:
    """Which reader the module picks for a chart file: a .json name, else text that looks like JSON."""
    name = Path(path).name
    dot = name.rfind(".")
    if dot > 0 and name[dot + 1 :].lower() == "json":
        return True
    return text.lstrip(_WHITE_SPACE)[:1] in ("{", "[")


def _fraction(value: Any) -> Fraction:
    return Fraction(value.numerator, value.denominator)


def bar_text(bar: Fraction) -> str:
    """A bar position as exact text: 8, 27/4, -1/2."""
    return str(bar.numerator) if bar.denominator == 1 else f"{bar.numerator}/{bar.denominator}"


def _number(value: Fraction | float) -> float | int:
    if isinstance(value, Fraction) and value.denominator == 1:
        return value.numerator
    return float(value)


def peak(times: list[Fraction]) -> tuple[int, Fraction] | None:
    """The most notes within one second [t, t + 1), and the first such t (a note's time)."""
    if not times:
        return None
    ordered = sorted(times)
    best, at, j = 0, ordered[0], 0
    for i, start in enumerate(ordered):
        while j < len(ordered) and ordered[j] < start + 1:
            j += 1
        if j - i > best:
            best, at = j - i, start
    return best, at


def facts(chart: str) -> tuple[dict[str, Any], str | None]:
    """The facts of one chart as a JSON-ready dictionary, and a warning, if any."""
    score = scores.Score.open(chart)
    text = Path(chart).read_text(encoding="utf-8")
    json_chart = is_json_chart(chart, text)
    cache: dict[Fraction, Fraction] = {}

    def time_of(bar: Fraction) -> Fraction:
        if bar not in cache:
            cache[bar] = _fraction(score.get_time(scores.Fraction(bar.numerator, bar.denominator)))
        return cache[bar]

    def at(bar: Fraction) -> dict[str, Any]:
        return {"bar": bar_text(bar), "time": float(time_of(bar))}

    meta = score.meta
    result: dict[str, Any] = {
        "chart": chart,
        "format": "chart JSON" if json_chart else "SUS",
        "meta": {name: getattr(meta, name) for name in META_FIELDS},
    }

    warning = None
    total = score.note_count()
    try:
        drawn = scores.Drawing(score).layout()["notes"]
    except ValueError as e:  # a chart too long to draw; its other facts still stand
        warning = f"the notes could not be sorted by kind ({e}); their kinds, times and peak are left out"
        unknown: dict[str, int | None] = {name: None for name in NOTE_KINDS}
        unknown["total"] = total
        result.update(duration=None, first_note=None, last_note=None, notes=unknown)
        times: list[Fraction] = []
    else:
        kinds = dict.fromkeys(NOTE_KINDS, 0)
        kinds["total"] = total
        for note in drawn:
            kind, code = note["kind"], note["note_type"]
            if kind == "tap":
                kinds["traces" if code in (5, 6) else "hidden" if code in (7, 8) else "taps"] += 1
            elif kind == "directional":
                kinds["flicks"] += 1
            else:  # a point of a slide or of a guide; a chain is counted at its start point
                kinds[f"{kind}_points"] += 1
                kinds[f"{kind}s"] += code == 1
                kinds["relay_points"] += kind == "slide" and code in (3, 5)
            kinds["critical"] += note["critical"]
        times = [time_of(_fraction(note["bar"])) for note in drawn]
        first = min(times) if times else None
        last = max(times) if times else None
        result.update(
            duration=float(last) if last is not None else None,
            first_note=float(first) if first is not None else None,
            last_note=float(last) if last is not None else None,
            notes=kinds,
        )

    events = score.events()
    bpm_changes = [dict(at(_fraction(e.bar)), bpm=_number(_fraction(e.bpm)))
                   for e in events if e.bpm is not None and _fraction(e.bpm) != 0]
    tempos = [c["bpm"] for c in bpm_changes] or [DEFAULT_BPM]
    result["bpm_changes"] = bpm_changes
    result["bpm_range"] = [min(tempos), max(tempos)]
    result["speed_changes"] = [dict(at(_fraction(e.bar)), speed=e.speed) for e in events if e.speed]
    result["markers"] = [dict(at(_fraction(e.bar)), text=e.text) for e in events if e.text]
    found = peak(times)
    result["peak_notes_per_second"] = None if found is None else {"notes": found[0], "at": float(found[1])}
    return result, warning


def _seconds(value: float | None) -> str:
    return "-" if value is None else f"{value:.3f} s"


def _count(n: int, what: str) -> str:
    return f"{n} {what}" if n == 1 else f"{n} {what}s"


def _bpm(value: float | int) -> str:
    return f"{value:g}"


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
    lines.append(f"  duration: {_seconds(f['duration'])} (the time of the last note)")
    lines.append(f"  first note: {_seconds(f['first_note'])}, last note: {_seconds(f['last_note'])}")
    n = f["notes"]
    lines.append(f"  notes: {n['total']}")
    if n["taps"] is not None:
        lines.append(f"    {_count(n['taps'], 'tap')}, {_count(n['flicks'], 'flick')}, {_count(n['traces'], 'trace')}, "
                     f"{_count(n['hidden'], 'hidden tap')}")
        lines.append(f"    {_count(n['slide_points'], 'slide point')} in {_count(n['slides'], 'slide')} "
                     f"({_count(n['relay_points'], 'relay point')})")
        lines.append(f"    {_count(n['guide_points'], 'guide point')} in {_count(n['guides'], 'guide')}")
        lines.append(f"    {n['critical']} critical")
    low, high = f["bpm_range"]
    tempo = _bpm(low) if low == high else f"{_bpm(low)} to {_bpm(high)}"
    lines.append(f"  BPM: {tempo}")
    for change in f["bpm_changes"]:
        lines.append(f"    {_bpm(change['bpm'])} BPM at bar {change['bar']} ({_seconds(change['time'])})")
    lines.append(f"  speed changes: {len(f['speed_changes'])}")
    _listed(lines, [f"{c['speed']:g}x at bar {c['bar']} ({_seconds(c['time'])})" for c in f["speed_changes"]],
            everything)
    lines.append(f"  markers: {len(f['markers'])}")
    _listed(lines, [f"{m['text']} at bar {m['bar']} ({_seconds(m['time'])})" for m in f["markers"]], everything)
    top = f["peak_notes_per_second"]
    if top is not None:
        lines.append(f"  peak: {top['notes']} notes in one second, from {_seconds(top['at'])}")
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
            found, warning = facts(chart)
        except BaseException as e:
            errors.error(f"{chart}: {errors.error_text(e)}")
            failed += 1
            continue
        if warning is not None:
            errors.warn(f"{chart}: {warning}")
        # Standard output gone is a CliError: the run ends there, with one error line.
        if args.json:
            write_stdout(json_line(found) + "\n")
        else:
            write_stdout(("" if first else "\n") + describe(found, args.all))
        first = False
    return 1 if failed else 0


def main(argv: list[str]) -> int:
    return errors.run_reported(_describe_all, _parser().parse_args(argv))

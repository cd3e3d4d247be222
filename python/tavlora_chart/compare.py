"""tavlora-chart compare: two charts (or two versions of one) lined up note by note on the
chart's clock, with their tempo, measure and metadata changes and how alike they are."""

from __future__ import annotations

import argparse
import bisect
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Any, Callable, Iterator

from tavlora_chart import errors, similarity
from tavlora_chart.chart_facts import fraction_text as bar_text
from tavlora_chart.chart_facts import meta_fields
from tavlora_chart.chart_notes import TROUBLE, Chart, Note, describe, fraction, lanes_text, load, run_command, where
from tavlora_chart.charts import check_chart
from tavlora_chart.output import write_stdout
from tavlora_chart.safe_text import json_line, printable

PROG = f"{errors.PROG} compare"
SAME, DIFFERENT = 0, 1
# Notes this close in time are at the same time (seconds).
SAME_TIME = 0.010
# Notes in overlapping lanes this close in time were moved in time.
MOVED_TIME = 0.050
# Candidates looked at for one note: a chart that piles thousands of notes onto one moment must
# not make the matching quadratic.
MAX_CANDIDATES = 256
DEFAULT_BPM, DEFAULT_BEATS = Fraction(120), Fraction(4)
# Fields whose change makes a matched note "changed".
CHANGED_FIELDS = ("kind", "critical", "direction", "width")


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Line two charts up note by note on the chart's clock: notes at the same time (within 10 ms) "
        "in overlapping lanes match; of the rest, notes at the same time in other lanes were moved in lane, "
        "notes in overlapping lanes within 50 ms were moved in time, and the others are only in A or only in B. "
        "Also lists changed notes (kind, critical, flick direction, width), tempo and measure changes, "
        "metadata changes, and how alike the two are: rhythm (note times), pattern (lanes, mirrored too) and "
        "kinds, each from 0 to 1, after lining up a constant time offset.",
        epilog="Exit status as diff: 0 when the notes (at the same exact bars) and the tempo and measure maps "
        "are identical, 1 when they differ, 2 when a chart cannot be read.",
    )
    p.add_argument("a", metavar="A", help="chart file (.sus or chart JSON)")
    p.add_argument("b", metavar="B", help="chart file (.sus or chart JSON)")
    p.add_argument("--json", action="store_true", help="one JSON object with every difference")
    return p


# --- note matching ------------------------------------------------------------------------------


@dataclass
class Matching:
    same: list[tuple[Note, Note]] = field(default_factory=list)  # identical notes at identical bars
    changed: list[tuple[Note, Note, list[str]]] = field(default_factory=list)  # (a, b, the fields changed)
    moved: list[tuple[Note, Note, str]] = field(default_factory=list)  # (a, b, "lane" or "time")
    only_a: list[Note] = field(default_factory=list)
    only_b: list[Note] = field(default_factory=list)


def _identity(n: Note) -> tuple[Any, ...]:
    return (n.bar, n.lane, n.width, n.kind, n.critical, n.direction)


def _near(b_times: list[float], taken: list[bool], t: float, window: float) -> Iterator[int]:
    """Unmatched notes of B within window of t, nearest in time first."""
    lo = bisect.bisect_left(b_times, t - window)
    hi = bisect.bisect_right(b_times, t + window, lo, min(len(b_times), lo + MAX_CANDIDATES))
    return iter(sorted((j for j in range(lo, hi) if not taken[j]), key=lambda j: abs(b_times[j] - t)))


def match(a: list[Note], b: list[Note]) -> Matching:
    """Pairs the notes of A and B in passes; each pass takes, for each left-over note of A in
    time order, the best left-over note of B that the pass allows."""
    result = Matching()
    b_times = [n.time for n in b]
    taken_a, taken_b = [False] * len(a), [False] * len(b)

    # Identical notes first, so that a change nearby cannot take their partner.
    waiting: dict[tuple[Any, ...], list[int]] = {}
    for j in reversed(range(len(b))):
        waiting.setdefault(_identity(b[j]), []).append(j)
    for i, note in enumerate(a):
        queue = waiting.get(_identity(note))
        if queue:
            j = queue.pop()
            taken_a[i] = taken_b[j] = True
            result.same.append((note, b[j]))

    def run(window: float, allows: Callable[[Note, Note], bool], rank: Callable[[Note, Note], Any],
            keep: Callable[[Note, Note], None]) -> None:
        for i, note in enumerate(a):
            if taken_a[i]:
                continue
            found = [j for j in _near(b_times, taken_b, note.time, window) if allows(note, b[j])]
            if found:
                j = min(found, key=lambda j: rank(note, b[j]))
                taken_a[i] = taken_b[j] = True
                keep(note, b[j])

    def closeness(x: Note, y: Note) -> tuple[Any, ...]:
        return (abs(x.time - y.time), abs(x.lane - y.lane), abs(x.width - y.width), x.kind != y.kind)

    def matched(x: Note, y: Note) -> None:
        # At the same time in overlapping lanes: another lane is a move, another bar (within
        # the same 10 ms) a small shift in time, anything else a change.
        if x.lane != y.lane:
            result.moved.append((x, y, "lane"))
        elif x.bar != y.bar:
            result.moved.append((x, y, "time"))
        else:
            result.changed.append((x, y, changed_fields(x, y)))

    run(SAME_TIME, Note.overlaps, closeness, matched)
    run(SAME_TIME, lambda x, y: not x.overlaps(y), closeness, lambda x, y: result.moved.append((x, y, "lane")))
    run(MOVED_TIME, Note.overlaps, closeness, lambda x, y: result.moved.append((x, y, "time")))
    result.only_a = [n for n, t in zip(a, taken_a) if not t]
    result.only_b = [n for n, t in zip(b, taken_b) if not t]
    # The passes found them out of order: list them by time.
    result.changed.sort(key=lambda c: c[0].time)
    result.moved.sort(key=lambda m: m[0].time)
    return result


def changed_fields(x: Note, y: Note) -> list[str]:
    return [name for name in CHANGED_FIELDS if getattr(x, name) != getattr(y, name)]


# --- timing and metadata ----------------------------------------------------------------------


def timing_map(score: Any, what: str, default: Fraction) -> list[tuple[Fraction, Fraction]]:
    """Where the tempo (what="bpm") or the measure length (what="bar_length") in force changes,
    with the new value. A value of 0 changes nothing, as the timing ignores it; of several
    events at one bar the last holds."""
    at_bar: dict[Fraction, Fraction] = {}
    for event in score.events():  # in order of bar
        value = getattr(event, what)
        if value is not None and fraction(value) != 0:
            at_bar[fraction(event.bar)] = fraction(value)
    out: list[tuple[Fraction, Fraction]] = []
    current = default
    for bar, value in at_bar.items():
        if value != current:
            out.append((bar, value))
            current = value
    return out


def _map_diff(a: list[tuple[Fraction, Fraction]], b: list[tuple[Fraction, Fraction]]) -> tuple[list[Any], list[Any]]:
    return [x for x in a if x not in b], [x for x in b if x not in a]


def _number(value: Fraction) -> str:
    return str(value.numerator) if value.denominator == 1 else f"{float(value):g}"


# --- the report -------------------------------------------------------------------------------


def _note_json(n: Note) -> dict[str, Any]:
    return {"bar": bar_text(n.bar), "time": n.time, "lane": n.lane, "width": n.width, "kind": n.kind,
            "critical": n.critical, "direction": n.direction}


@dataclass
class Comparison:
    a: Chart
    b: Chart
    notes: Matching
    tempo: tuple[list[Any], list[Any]]
    measures: tuple[list[Any], list[Any]]
    meta: dict[str, tuple[Any, Any]]
    figures: similarity.Figures

    @property
    def identical(self) -> bool:
        """The same notes at the same exact bars, and the same tempo and measure maps."""
        n = self.notes
        return not (n.changed or n.moved or n.only_a or n.only_b or any(self.tempo) or any(self.measures))

    def as_json(self) -> dict[str, Any]:
        n = self.notes
        return {
            "a": self.a.path,
            "b": self.b.path,
            "identical": self.identical,
            "notes": {"a": len(self.a.notes), "b": len(self.b.notes), "same": len(n.same)},
            "only_in_a": [_note_json(x) for x in n.only_a],
            "only_in_b": [_note_json(y) for y in n.only_b],
            "moved": [{"a": _note_json(x), "b": _note_json(y), "in": how} for x, y, how in n.moved],
            "changed": [{"a": _note_json(x), "b": _note_json(y), "fields": f} for x, y, f in n.changed],
            "tempo": {"only_in_a": [{"bar": bar_text(bar), "bpm": float(v)} for bar, v in self.tempo[0]],
                      "only_in_b": [{"bar": bar_text(bar), "bpm": float(v)} for bar, v in self.tempo[1]]},
            "measures": {"only_in_a": [{"bar": bar_text(bar), "beats": float(v)} for bar, v in self.measures[0]],
                         "only_in_b": [{"bar": bar_text(bar), "beats": float(v)} for bar, v in self.measures[1]]},
            "meta": {name: {"a": x, "b": y} for name, (x, y) in self.meta.items()},
            "similarity": self.figures.as_dict(),
        }

    def text(self) -> str:
        n = self.notes
        lines = [f"A: {self.a.path}", f"B: {self.b.path}"]

        def section(title: str, items: list[str]) -> None:
            if items:
                lines.append(f"{title} ({len(items)}):")
                lines.extend(f"  {item}" for item in items)

        section("only in A", [f"{where(x)}: {describe(x)}" for x in n.only_a])
        section("only in B", [f"{where(y)}: {describe(y)}" for y in n.only_b])
        moved = []
        for x, y, how in n.moved:
            if how == "lane":
                to = lanes_text(y.lane, y.last_lane)
            else:
                to = f"bar {bar_text(y.bar)} ({y.time:.3f} s)" + (
                    "" if (x.lane, x.width) == (y.lane, y.width) else f", {lanes_text(y.lane, y.last_lane)}")
            kinds = describe(x) if describe(x) == describe(y) else f"{describe(x)} -> {describe(y)}"
            moved.append(f"{where(x)} -> {to}: {kinds}, in {how}")
        section("moved", moved)
        changed = []
        for x, y, _ in n.changed:
            to = describe(y) if x.width == y.width else f"{describe(y)}, {lanes_text(y.lane, y.last_lane)}"
            changed.append(f"{where(x)}: {describe(x)} -> {to}")
        section("changed", changed)
        for title, (gone, new), unit in (("tempo", self.tempo, "BPM"), ("measures", self.measures, "beats")):
            section(title, [f"- {_number(v)} {unit} at bar {bar_text(bar)}" for bar, v in gone]
                    + [f"+ {_number(v)} {unit} at bar {bar_text(bar)}" for bar, v in new])
        section("metadata", [f"{name}: {x!r} -> {y!r}" for name, (x, y) in self.meta.items()])
        lines.append(f"notes: {len(self.a.notes)} in A, {len(self.b.notes)} in B: {len(n.same)} the same, "
                     f"{len(n.changed)} changed, {len(n.moved)} moved, {len(n.only_a)} only in A, "
                     f"{len(n.only_b)} only in B")
        f = self.figures
        lines.append(f"similarity {f.similarity:.3f}: rhythm {f.rhythm:.3f}, pattern {f.pattern:.3f}"
                     f"{' (mirrored)' if f.mirrored else ''}, kinds {f.kinds:.3f}")
        lines.append("identical" if self.identical else "different")
        return "".join(printable(line) + "\n" for line in lines)


def compare(a: Chart, b: Chart) -> Comparison:
    meta = {}
    for name in meta_fields():
        x, y = getattr(a.score.meta, name), getattr(b.score.meta, name)
        if x != y:
            meta[name] = (x, y)
    return Comparison(
        a, b, match(a.notes, b.notes),
        _map_diff(timing_map(a.score, "bpm", DEFAULT_BPM), timing_map(b.score, "bpm", DEFAULT_BPM)),
        _map_diff(timing_map(a.score, "bar_length", DEFAULT_BEATS), timing_map(b.score, "bar_length", DEFAULT_BEATS)),
        meta,
        similarity.figures(similarity.profile(a.notes), similarity.profile(b.notes)),
    )


def main(argv: list[str]) -> int:
    return run_command(_run, _parser().parse_args(argv))


def _run(args: argparse.Namespace) -> int:
    charts = []
    for path in (args.a, args.b):
        try:
            check_chart(path)
            charts.append(load(path))
        except BaseException as e:
            errors.error(f"{path}: {errors.error_text(e)}")
            return TROUBLE
    result = compare(*charts)
    write_stdout(json_line(result.as_json()) + "\n" if args.json else result.text())
    return SAME if result.identical else DIFFERENT

"""tavlora-chart check: what a chart maker should look at before sharing a chart, as findings
with a stable code, a severity, the exact bar and time, the lanes and one line of explanation.

Every rule is one entry of RULES: its code, its severity, what it looks for (the --help text)
and the function that finds it. A rule's function takes the chart and yields its findings."""

from __future__ import annotations

import argparse
import bisect
import io
import math
from collections import Counter
from dataclasses import dataclass
from fractions import Fraction
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator
from urllib.parse import urlsplit

import mutagen

from tavlora_chart import errors
from tavlora_chart.chart_facts import fraction_text as bar_text
from tavlora_chart.chart_files import AUDIO, IMAGE, Kind, Refused, read_named
from tavlora_chart.chart_notes import (END_KINDS, FIRST_LANE, GUIDE_KINDS, LAST_LANE, SLIDE_KINDS, TROUBLE, Chart,
                                       Note, counted, describe, fraction, lanes_text, load, run_command)
from tavlora_chart.charts import expand
from tavlora_chart.output import write_stdout
from tavlora_chart.safe_text import json_line, printable

PROG = f"{errors.PROG} check"
CLEAN, FOUND = 0, 1
ERROR, WARNING, INFO = "error", "warning", "info"
SEVERITIES = (ERROR, WARNING, INFO)

# Notes in overlapping lanes closer than this are too close to play apart (seconds).
TOO_CLOSE = 0.010
# Time a player needs before the first note (seconds).
LEAD_IN = 1.0
MAX_BPM = 10_000
MAX_SPEED = 100.0
# How long a skill lasts (seconds), as the drawing's highlight shows it.
SKILL_SECONDS = 5.0
PLACEHOLDERS = frozenset({"?", "idk", "test", "untitled"})
DEFAULT_BPM, DEFAULT_BEATS = Fraction(120), Fraction(4)
# Held slides a tap is checked against: a chart that holds thousands at once stays cheap.
MAX_HELD = 64
TAP_KINDS = frozenset({"tap", "trace", "flick"})


@dataclass(frozen=True)
class Finding:
    code: str
    severity: str
    bar: Fraction | None  # None for what concerns the whole chart
    time: float | None
    lanes: tuple[int, int] | None  # first and last lane
    message: str

    def as_json(self, chart: str) -> dict[str, Any]:
        return {"chart": chart, "code": self.code, "severity": self.severity,
                "bar": None if self.bar is None else bar_text(self.bar), "time": self.time,
                "lanes": None if self.lanes is None else list(self.lanes), "message": self.message}

    def text(self) -> str:
        place = "" if self.bar is None else f"bar {bar_text(self.bar)} ({self.time:.3f} s)"
        if self.lanes is not None:
            place += f", {lanes_text(*self.lanes)}"
        return f"  {self.severity:<7} {self.code:<15} {place + ': ' if place else ''}{self.message}"


@dataclass(frozen=True)
class Spot:
    """What a rule found, before the rule's code and severity are put on it."""

    bar: Fraction | None
    time: float | None
    lanes: tuple[int, int] | None
    message: str


def at_note(note: Note, message: str, lanes: tuple[int, int] | None = None) -> Spot:
    return Spot(note.bar, note.time, lanes or (note.lane, note.last_lane), message)


def at_bar(chart: Chart, bar: Any, message: str) -> Spot:
    exact = fraction(bar)
    return Spot(exact, float(fraction(chart.score.get_time(bar))), None, message)


def _number(value: Fraction | float) -> str:
    if isinstance(value, Fraction):
        return str(value.numerator) if value.denominator == 1 else f"{float(value):g}"
    return f"{value:g}"


# --- the rules --------------------------------------------------------------------------------


def empty(chart: Chart) -> Iterator[Spot]:
    if not chart.notes:
        yield Spot(None, None, None, "the chart has no notes")


def _is_duplicate(x: Note, y: Note) -> bool:
    return (x.kind, x.bar, x.lane, x.width) == (y.kind, y.bar, y.lane, y.width)


def _played(chart: Chart) -> list[Note]:
    """The notes that take a place of their own: guide points are only drawn."""
    return [n for n in chart.notes if n.kind not in GUIDE_KINDS]


def overlap(chart: Chart) -> Iterator[Spot]:
    # Each note is reported once, beside the note at its time, left of it, that reaches furthest right.
    group: list[Note] = []
    for note in _played(chart) + [None]:  # type: ignore[list-item]
        if group and (note is None or note.time != group[0].time):
            by_lane = sorted(group, key=lambda n: n.lane)
            reach: Note | None = None  # of the notes so far, the one reaching furthest right
            for n in by_lane:
                if reach is not None and reach.overlaps(n) and not _is_duplicate(reach, n):
                    first, last = min(reach.lane, n.lane), max(reach.last_lane, n.last_lane)
                    yield at_note(n, f"a {describe(n)} overlaps a {describe(reach)} "
                                  f"({lanes_text(reach.lane, reach.last_lane)}) at the same time", (first, last))
                if reach is None or n.last_lane > reach.last_lane:
                    reach = n
            group = []
        if note is not None:
            group.append(note)


def too_close(chart: Chart) -> Iterator[Spot]:
    # For each lane, the last note at an earlier time that covers it.
    last: dict[int, Note] = {}
    pending: list[Note] = []
    for note in _played(chart) + [None]:  # type: ignore[list-item]
        if pending and (note is None or note.time != pending[0].time):
            for n in pending:
                for lane in range(max(n.lane, FIRST_LANE), min(n.last_lane, LAST_LANE) + 1):
                    last[lane] = n
            pending = []
        if note is None:
            break
        pending.append(note)
        before = [last[lane] for lane in range(max(note.lane, FIRST_LANE), min(note.last_lane, LAST_LANE) + 1)
                  if lane in last and note.time - last[lane].time < TOO_CLOSE]
        if before:
            other = max(before, key=lambda n: n.time)
            gap = (note.time - other.time) * 1000
            yield at_note(note, f"a {describe(note)} {gap:.1f} ms after a {describe(other)} at "
                          f"bar {bar_text(other.bar)} in overlapping lanes")


@dataclass(frozen=True)
class _Hold:
    start: Note
    end: Note

    def lanes_at(self, time: float) -> tuple[float, float]:
        """The lanes the slide covers at a time between its two points, [left, right)."""
        f = (time - self.start.time) / (self.end.time - self.start.time)
        left = self.start.lane + (self.end.lane - self.start.lane) * f
        right = self.start.lane + self.start.width + (
            self.end.lane + self.end.width - self.start.lane - self.start.width) * f
        return left, right


def _chains(chart: Chart) -> dict[int, list[Note]]:
    chains: dict[int, list[Note]] = {}
    for note in chart.notes:
        if note.chain is not None:
            chains.setdefault(note.chain, []).append(note)
    for points in chains.values():
        points.sort(key=lambda n: n.place or 0)
    return chains


def in_hold(chart: Chart) -> Iterator[Spot]:
    holds = sorted((_Hold(x, y) for points in _chains(chart).values() if points[0].kind in SLIDE_KINDS
                    for x, y in zip(points, points[1:]) if y.time > x.time), key=lambda h: h.start.time)
    held: list[_Hold] = []
    k = 0
    for note in chart.notes:
        if note.kind not in TAP_KINDS:
            continue
        while k < len(holds) and holds[k].start.time < note.time:
            held.append(holds[k])
            k += 1
        held = [h for h in held if h.end.time > note.time]
        for hold in held[-MAX_HELD:]:
            left, right = hold.lanes_at(note.time)
            if note.lane < right and left < note.lane + note.width:
                yield at_note(note, f"a {describe(note)} inside a slide held from bar {bar_text(hold.start.bar)}")
                break


def off_lanes(chart: Chart) -> Iterator[Spot]:
    for note in chart.notes:
        if note.width < 1:
            yield at_note(note, f"a {describe(note)} of width {note.width}")
        elif note.last_lane > LAST_LANE:
            yield at_note(note, f"a {describe(note)} reaching lane {note.last_lane}, past lane {LAST_LANE}")


def open_slide(chart: Chart) -> Iterator[Spot]:
    for points in _chains(chart).values():
        first, what = points[0], "guide" if points[0].kind in GUIDE_KINDS else "slide"
        if len(points) == 1:
            yield at_note(first, f"a {what} of a single point")
        elif points[-1].kind not in END_KINDS:
            yield at_note(first, f"a {what} with no end point: its last point is a "
                          f"{describe(points[-1])} at bar {bar_text(points[-1].bar)}")


def _timing(chart: Chart, what: str, name: str, unit: str, default: Fraction,
            beyond: int | None = None) -> Iterator[Spot]:
    """Tempos (what="bpm") or measure lengths (what="bar_length") the timing cannot play."""
    for event in chart.score.events():
        value = getattr(event, what)
        if value is None:
            continue
        value = fraction(value)
        if value == 0:
            # The timing ignores a 0 and keeps the value in force.
            keeps = fraction(getattr(chart.score.get_event(event.bar), what) or default)
            yield at_bar(chart, event.bar, f"a {name} of 0 {unit}, which the timing ignores: the {name} stays "
                         f"{_number(keeps)} {unit}")
        elif value < 0:
            yield at_bar(chart, event.bar, f"a {name} of {_number(value)} {unit}: time runs backwards")
        elif beyond is not None and value > beyond:
            yield at_bar(chart, event.bar, f"a {name} of {_number(value)} {unit}, beyond {beyond:,} {unit}")


def tempo(chart: Chart) -> Iterator[Spot]:
    return _timing(chart, "bpm", "tempo", "BPM", DEFAULT_BPM, MAX_BPM)


def bar_length(chart: Chart) -> Iterator[Spot]:
    return _timing(chart, "bar_length", "measure length", "beats", DEFAULT_BEATS)


def speed(chart: Chart) -> Iterator[Spot]:
    for event in chart.score.events():
        if event.speed is None:
            continue
        if not math.isfinite(event.speed):
            yield at_bar(chart, event.bar, f"a scroll speed of {event.speed}")
        elif abs(event.speed) > MAX_SPEED:
            yield at_bar(chart, event.bar, f"a scroll speed of {event.speed:g}x, beyond {MAX_SPEED:g}x")


def default_tempo(chart: Chart) -> Iterator[Spot]:
    events = chart.score.events()
    tempos = {fraction(e.bpm) for e in events if e.bpm is not None and fraction(e.bpm) != 0}
    beats = {fraction(e.bar_length) for e in events if e.bar_length is not None and fraction(e.bar_length) != 0}
    if tempos <= {DEFAULT_BPM} and beats <= {DEFAULT_BEATS} and chart.notes:
        yield Spot(None, None, None, "120 BPM and 4 beats to the bar throughout: probably not tempo-mapped")


def leading_silence(chart: Chart) -> Iterator[Spot]:
    if chart.notes and chart.notes[0].time < LEAD_IN:
        first = chart.notes[0]
        yield at_note(first, f"the first note plays {first.time:.3f} s after the start: "
                      f"give the player at least {LEAD_IN:g} s")


FEVER, SUPER_FEVER, SKILL = "FEVER CHANCE!", "SUPER FEVER!!", "SKILL"


def markers(chart: Chart) -> Iterator[Spot]:
    seen: set[str] = set()
    hits = [n.time for n in chart.notes if n.mark != "none"]
    for event in chart.score.events():
        text = event.text
        if text in (FEVER, SUPER_FEVER):
            if text in seen:
                yield at_bar(chart, event.bar, f"{text} again")
            elif text == FEVER and SUPER_FEVER in seen:
                yield at_bar(chart, event.bar, f"{FEVER} after {SUPER_FEVER}")
            elif text == SUPER_FEVER and FEVER not in seen:
                yield at_bar(chart, event.bar, f"{SUPER_FEVER} without a {FEVER} before it")
            seen.add(text)
        elif text == SKILL:
            start = float(fraction(chart.score.get_time(event.bar)))
            i = bisect.bisect_left(hits, start)
            if i == len(hits) or hits[i] > start + SKILL_SECONDS:
                yield at_bar(chart, event.bar, f"a skill with no note in its {SKILL_SECONDS:g} s")


def _blank(value: str | None) -> bool:
    return value is None or not value.strip()


def metadata(chart: Chart) -> Iterator[Spot]:
    # A chart JSON carries no artist or designer: only its title is asked for.
    fields = ("title",) if chart.format == "json" else ("title", "artist", "designer")
    meta = chart.score.meta
    for name in fields:
        value = getattr(meta, name)
        if _blank(value):
            yield Spot(None, None, None, f"no {name}")
        elif value.strip().lower() in PLACEHOLDERS:
            yield Spot(None, None, None, f"the {name} {value!r} is a placeholder")


def _named_file(chart: Chart, name: str, kind: Kind) -> bytes:
    """A file the chart names, read under the package's rules for them; raises Refused."""
    return read_named(Path(chart.path).parent, name, kind).data


def _is_url(name: str) -> bool:
    # One letter before the colon is a drive, not a scheme.
    return len(urlsplit(name).scheme) > 1


def music_missing(chart: Chart) -> Iterator[Spot]:
    name = chart.score.meta.wave
    if not _blank(name):
        try:
            _named_file(chart, name, AUDIO)
        except Refused as e:
            yield Spot(None, None, None, f"the music {name!r} cannot be used ({e})")


def jacket_missing(chart: Chart) -> Iterator[Spot]:
    name = chart.score.meta.jacket
    if not _blank(name) and not _is_url(name):
        try:
            _named_file(chart, name, IMAGE)
        except Refused as e:
            yield Spot(None, None, None, f"the jacket {name!r} cannot be used ({e})")


def wave_offset(chart: Chart) -> float:
    """The audio time at which bar 0 plays; text that is not a number counts as 0."""
    try:
        value = float((chart.score.meta.waveoffset or "").strip() or 0)
    except ValueError:
        return 0.0
    return value if math.isfinite(value) else 0.0


def music_seconds(data: bytes) -> float | None:
    """The length of the music from its headers (never decoding it); None when unknown."""
    try:
        audio = mutagen.File(io.BytesIO(data))
    except Exception:  # a broken header is mutagen's to find; it only means "unknown"
        return None
    length = getattr(getattr(audio, "info", None), "length", None)
    return float(length) if isinstance(length, (int, float)) and math.isfinite(length) and length > 0 else None


def after_music(chart: Chart) -> Iterator[Spot]:
    name = chart.score.meta.wave
    if _blank(name) or not chart.notes:
        return
    try:
        data = _named_file(chart, name, AUDIO)
    except Refused:
        return  # music-missing says why
    seconds = music_seconds(data)
    last = chart.notes[-1]
    # Chart time = audio time - offset: the music ends at its length less the offset.
    if seconds is not None and last.time > seconds - wave_offset(chart):
        yield at_note(last, f"the last note plays at {last.time:.3f} s, after the music ends at "
                      f"{seconds - wave_offset(chart):.3f} s ({name!r}, {seconds:.3f} s long, offset "
                      f"{wave_offset(chart):g} s)")


def duplicate(chart: Chart) -> Iterator[Spot]:
    seen: Counter[tuple[Any, ...]] = Counter()
    for note in chart.notes:
        key = (note.kind, note.bar, note.lane, note.width)
        seen[key] += 1
        if seen[key] == 2:
            yield at_note(note, f"a {describe(note)} written twice")


@dataclass(frozen=True)
class Rule:
    code: str
    severity: str
    what: str
    find: Callable[[Chart], Iterable[Spot]]


RULES = (
    Rule("empty", ERROR, "no notes", empty),
    Rule("overlap", ERROR, "two notes at the same time in overlapping lanes (guide points and duplicates aside)",
         overlap),
    Rule("too-close", WARNING, "two notes in overlapping lanes less than 10 ms apart", too_close),
    Rule("in-hold", INFO, "a tap or flick inside the lanes of a slide held at that moment", in_hold),
    Rule("off-lanes", ERROR, "a note reaching past lane 13, or of a width below 1", off_lanes),
    Rule("open-slide", ERROR, "a slide or guide with no end point, or of a single point", open_slide),
    Rule("tempo", ERROR, "a tempo of 0 or below, or beyond 10,000 BPM", tempo),
    Rule("bar-length", ERROR, "a measure length of 0 or below", bar_length),
    Rule("speed", WARNING, "a scroll speed that is not finite, or beyond 100x either way", speed),
    Rule("default-tempo", INFO, "120 BPM and 4/4 throughout: probably not tempo-mapped", default_tempo),
    Rule("leading-silence", WARNING, "the first note within 1 s of the start", leading_silence),
    Rule("markers", WARNING, "fever markers repeated or out of order, or a skill with no note in its 5 s", markers),
    Rule("metadata", WARNING, "title, artist or designer missing or a placeholder (?, idk, test, untitled); "
         "a chart JSON has only a title", metadata),
    Rule("music-missing", WARNING, "#WAVE names no audio file beside the chart", music_missing),
    Rule("jacket-missing", WARNING, "#JACKET names no image beside the chart (a URL is not looked up)",
         jacket_missing),
    Rule("after-music", WARNING, "the last note after the end of the music (wave offset applied)", after_music),
    Rule("duplicate", WARNING, "the same note twice: kind, bar, lane and width", duplicate),
)
CODES = {rule.code: rule for rule in RULES}


def check(chart: Chart, rules: Iterable[Rule] = RULES) -> list[Finding]:
    """The chart's findings, by time; those about the whole chart first."""
    found = [Finding(rule.code, rule.severity, s.bar, s.time, s.lanes, s.message)
             for rule in rules for s in rule.find(chart)]
    found.sort(key=lambda f: (f.time is not None, f.time or 0.0))
    return found


# --- the command ------------------------------------------------------------------------------


def _codes(text: str) -> list[str]:
    codes = [c.strip() for c in text.split(",") if c.strip()]
    unknown = [c for c in codes if c not in CODES]
    if unknown:
        raise argparse.ArgumentTypeError(f"unknown code {unknown[0]!r} (codes: {', '.join(CODES)})")
    return codes


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Check charts for what a chart maker should fix before sharing them. Each finding has a code, "
        "a severity, the bar and time, the lanes (numbered 2 to 13, as the module reads them) and one line of "
        "explanation; text output is grouped by chart and sorted by time.\n\ncodes:\n"
        + "\n".join(f"  {r.code:<16} {r.severity:<8} {r.what}" for r in RULES),
        epilog="Exit status: 0 when no chart has an error (nor a warning, with --strict), 1 when one has, "
        "2 when a chart cannot be read.",
    )
    p.add_argument("charts", nargs="+", metavar="CHART", help="chart file, or a folder whose .sus and .json "
                   "files are checked")
    p.add_argument("--json", action="store_true", help="one JSON object per finding and line")
    p.add_argument("--select", type=_codes, metavar="CODES", help="only these codes, separated by commas")
    p.add_argument("--ignore", type=_codes, metavar="CODES", default=[], help="leave out these codes")
    p.add_argument("--strict", action="store_true", help="warnings fail too")
    return p


def _run(args: argparse.Namespace) -> int:
    rules = [r for r in RULES if (args.select is None or r.code in args.select) and r.code not in args.ignore]
    charts, unreadable = expand(args.charts)
    trouble = bool(unreadable)
    for entry, reason in unreadable:
        errors.error(f"{entry}: {reason}")
    totals: Counter[str] = Counter()
    checked = 0
    for path in charts:
        try:
            findings = check(load(path), rules)
        except BaseException as e:
            errors.error(f"{path}: {errors.error_text(e)}")
            trouble = True
            continue
        checked += 1
        totals.update(f.severity for f in findings)
        if args.json:
            write_stdout("".join(json_line(f.as_json(path)) + "\n" for f in findings))
        else:
            lines = [path, *(f.text() for f in findings)] if findings else [path, "  no findings"]
            write_stdout("".join(printable(line) + "\n" for line in lines))
    if not args.json:
        write_stdout(f"{counted(checked, 'chart')} checked: {counted(totals[ERROR], ERROR)}, "
                     f"{counted(totals[WARNING], WARNING)}, {totals[INFO]} info\n")
    if trouble:
        return TROUBLE
    return FOUND if totals[ERROR] or (args.strict and totals[WARNING]) else CLEAN


def main(argv: list[str]) -> int:
    return run_command(_run, _parser().parse_args(argv))

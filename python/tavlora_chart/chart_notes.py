"""A chart's notes as plain records on the chart's clock, for the commands that look at charts
note by note (check, compare, similar). Every fact comes from the module's Score.notes()."""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Callable

import tavlora_scores_rs as scores

from tavlora_chart import errors
from tavlora_chart.chart_facts import fraction_text as bar_text

# Exit status of check, compare and similar when a chart cannot be read or the output not written.
TROUBLE = 2
# Lanes a note may cover, as the module numbers them.
FIRST_LANE, LAST_LANE = 2, 13
GUIDE_KINDS = frozenset({"guide_start", "guide_point", "guide_end"})
SLIDE_KINDS = frozenset({"slide_start", "slide_relay", "slide_end"})
END_KINDS = frozenset({"slide_end", "guide_end"})


def fraction(value: Any) -> Fraction:
    """The module's exact Fraction as Python's."""
    return Fraction(value.numerator, value.denominator)


@dataclass(frozen=True, slots=True)
class Note:
    time: float  # seconds on the drawing's clock
    bar: Fraction
    lane: int
    width: int
    kind: str
    critical: bool
    direction: str | None
    mark: str
    chain: int | None
    place: int | None

    @property
    def last_lane(self) -> int:
        return self.lane + self.width - 1

    def overlaps(self, other: Note) -> bool:
        """Whether the two cover a lane in common (a width below 1 covers none)."""
        return self.lane < other.lane + other.width and other.lane < self.lane + self.width

    @property
    def is_guide(self) -> bool:
        return self.kind in GUIDE_KINDS


def read_notes(score: Any) -> list[Note]:
    """The active notes, by time (ties in score order)."""
    notes = [
        Note(n.time, fraction(n.bar), n.lane, n.width, n.kind, n.critical, n.direction, n.mark, n.chain, n.place)
        for n in score.notes()
    ]
    notes.sort(key=lambda n: n.time)
    return notes


def lanes_text(first: int, last: int) -> str:
    return f"lane {first}" if first == last else f"lanes {first}-{last}"


def where(note: Note) -> str:
    """Where a note is, for a line of text: its bar, time and lanes."""
    return f"bar {bar_text(note.bar)} ({note.time:.3f} s), {lanes_text(note.lane, note.last_lane)}"


def counted(n: int, what: str) -> str:
    """"1 chart", "2 charts"."""
    return f"{n} {what}" if n == 1 else f"{n} {what}s"


def describe(note: Note) -> str:
    """A note's kind as a reader says it: "critical flick (up_left)"."""
    text = note.kind.replace("_", " ")
    if note.critical:
        text = "critical " + text
    if note.direction is not None:
        text += f" ({note.direction})"
    return text


# How many bytes of a chart decide its format: the first character that is not white space.
_FORMAT_PREFIX = 64 * 1024


@dataclass(frozen=True)
class Chart:
    path: str
    score: Any
    notes: list[Note]
    format: str  # "sus" or "json", the reader the module picked


def load(path: str) -> Chart:
    """A chart read by the module; raises what Score.open raises (the internal failure too)."""
    score = scores.Score.open(path)
    head = b""
    # Opened without waiting: a pipe that was read once must not be waited on again.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    with os.fdopen(fd, "rb") as f:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            head = f.read(_FORMAT_PREFIX)
    return Chart(path, score, read_notes(score), scores.Score.format_of(head.decode("utf-8", errors="ignore"), path))


def run_command(run: Callable[[Any], int], args: Any) -> int:
    """Runs check, compare or similar: what ends it early (standard output gone, a folder with
    no charts) is one error line and exit status TROUBLE."""
    try:
        return run(args)
    except errors.CliError as e:
        errors.error(str(e))
        return TROUBLE

"""Near-copies of a chart JSON document, made with the trivial changes that chart-sharing sites
name: a constant time offset, a mirror, every note made a flick or critical, widths changed by
one. Each change takes a document (as gen_charts.chart_json makes it) and returns a new one.

    from near_copies import CHANGES, near_copy
    copy = near_copy(chart_json(1000, 7), ("mirror", "flicks"))
"""

from __future__ import annotations

import copy
from typing import Any, Callable, Iterable

LANES = 12  # JSON lanes 0..11
TICKS_PER_BAR = 1920  # the first measure has four beats of 480 ticks
Document = dict[str, Any]


def _notes(doc: Document) -> list[dict[str, Any]]:
    return doc["chart"]["NoteList"]


def _playable(note: dict[str, Any]) -> bool:
    """Not a skill or fever marker (those lie outside lanes 0..11)."""
    return 0 <= note["laneStart"] <= note["laneEnd"] < LANES


def offset(doc: Document) -> None:
    """One empty measure before the chart: everything after tick 0 moves one bar later, so the
    tempo and measure lengths set at tick 0 still hold from the start."""
    for item in [*_notes(doc), *doc["chart"]["MusicScoreEventDataList"]]:
        if item["ticks"] > 0 or "laneStart" in item:
            item["ticks"] += TICKS_PER_BAR


def mirror(doc: Document) -> None:
    for note in _notes(doc):
        if _playable(note):
            note["laneStart"], note["laneEnd"] = LANES - 1 - note["laneEnd"], LANES - 1 - note["laneStart"]


def flicks(doc: Document) -> None:
    """Every tap and trace (a note of its own) made a flick."""
    for note in _notes(doc):
        if _playable(note) and note["category"] in (0, 4):
            note["category"] = 3 if note["category"] == 0 else 8


def critical(doc: Document) -> None:
    for note in _notes(doc):
        if _playable(note):
            note["type"] = 1


def widths(doc: Document) -> None:
    """Every note one lane wider, on the right when there is room, else on the left."""
    for note in _notes(doc):
        if _playable(note):
            if note["laneEnd"] < LANES - 1:
                note["laneEnd"] += 1
            else:
                note["laneStart"] -= 1


CHANGES: dict[str, Callable[[Document], None]] = {
    "offset": offset, "mirror": mirror, "flicks": flicks, "critical": critical, "widths": widths}


def near_copy(doc: Document, changes: Iterable[str]) -> Document:
    out = copy.deepcopy(doc)
    for name in changes:
        CHANGES[name](out)
    return out

"""A chart's facts as the commands show them: Score.facts() made ready for JSON, and the short
list of headline facts that `info` prints and the page's header shows, under the same names and
with the same texts."""

from __future__ import annotations

import functools
import re
from dataclasses import dataclass
from typing import Any

import tavlora_scores_rs as scores


def fraction_text(f: Any) -> str:
    """An exact fraction as text: 8, 27/4, -1/2."""
    return str(f.numerator) if f.denominator == 1 else f"{f.numerator}/{f.denominator}"


def number(f: Any) -> int | float:
    """An exact fraction as a JSON number: whole ones as integers."""
    return int(f.numerator) if f.denominator == 1 else f.numerator / f.denominator


@functools.lru_cache(maxsize=1)
def meta_fields() -> tuple[str, ...]:
    """The metadata fields, in the order the module defines them."""
    return tuple(name for name, value in vars(scores.Meta).items()
                 if not name.startswith("_") and type(value).__name__ == "getset_descriptor")


def meta(score: Any) -> dict[str, Any]:
    m = score.meta
    return {name: getattr(m, name) for name in meta_fields()}


# How the drawing reads a difficulty that it leaves out: a decimal number whose value is 0.
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def level(meta: Any) -> str | None:
    """The difficulty and play level as the picture's subtitle shows them: the difficulty in
    capitals, left out when it reads as the number 0."""
    shown = []
    difficulty = meta.difficulty
    if difficulty and not (_DECIMAL.fullmatch(difficulty) and float(difficulty) == 0):
        shown.append(difficulty.upper())
    if meta.playlevel:
        shown.append(meta.playlevel)
    return " ".join(shown) or None


def _at(event: dict[str, Any]) -> dict[str, Any]:
    return {"bar": fraction_text(event["bar"]), "time": event["time"]}


def summary(score: Any) -> dict[str, Any]:
    """The chart's facts, ready for JSON (bars as exact text, tempos as numbers), as the module
    works them out in one pass."""
    f = score.facts()
    return {
        "level": level(score.meta),
        "duration": f["duration"],
        "first_note": f["first_note"],
        "last_note": f["last_note"],
        "note_count": f["note_count"],
        "kinds": f["kinds"],
        "critical": f["critical"],
        "hit_notes": f["hit_notes"],
        "bpm_range": [number(b) for b in f["bpm_range"]],
        "bpm_changes": [dict(_at(e), bpm=number(e["bpm"])) for e in f["bpm_changes"]],
        "speed_changes": [dict(_at(e), speed=e["speed"]) for e in f["speed_changes"]],
        "markers": [dict(_at(e), text=e["text"]) for e in f["markers"]],
        "peak": f["peak"],
        "density": f["density"],
    }


def seconds(value: float | None) -> str:
    return "-" if value is None else f"{value:.3f} s"


def tempo(value: int | float) -> str:
    return f"{value:g}"


@dataclass(frozen=True)
class Headline:
    key: str  # of the summary, where its value is
    label: str
    text: str


def headline(facts: dict[str, Any]) -> list[Headline]:
    """The facts a reader looks at first, in order: what the page's header shows and `info`
    prints, the same texts under the same labels."""
    items = []
    if facts["level"] is not None:
        items.append(Headline("level", "level", facts["level"]))
    low, high = facts["bpm_range"]
    items.append(Headline("bpm_range", "BPM", tempo(low) if low == high else f"{tempo(low)} to {tempo(high)}"))
    items.append(Headline("duration", "duration", seconds(facts["duration"])))
    items.append(Headline("note_count", "notes", str(facts["note_count"])))
    kinds = ", ".join(f"{kind.replace('_', ' ')} {n}" for kind, n in facts["kinds"].items() if n)
    if kinds:
        items.append(Headline("kinds", "kinds", kinds))
    items.append(Headline("critical", "critical", str(facts["critical"])))
    items.append(Headline("hit_notes", "hit notes", str(facts["hit_notes"])))
    peak = facts["peak"]
    if peak is not None:
        items.append(Headline("peak", "peak", f"{peak['notes']} notes in one second, from {seconds(peak['at'])}"))
    return items

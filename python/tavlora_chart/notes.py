"""The notes of a chart, by kind, for `tavlora-chart info`.

The module answers for timing, metadata and events but does not hand out its notes, so this
reads the note lines of a chart (SUS steps, or the chart JSON's note list) and merges and links
them as the module's reader does: taps and flicks under other notes are merged into them,
slide and guide points are linked into chains, and notes outside the playable lanes are
markers, not notes. The caller checks the number of notes found against the module's
`note_count()`, so a disagreement is noticed instead of reported as fact."""

from __future__ import annotations

import json
import re
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

TAP, DIRECTIONAL, SLIDE = "tap", "directional", "slide"
PLAYABLE = range(2, 14)
INT64 = range(-(2**63), 2**63)


@dataclass
class Note:
    kind: str
    bar: Fraction
    lane: int
    width: int
    note_type: int
    channel: int = 0
    is_guide: bool = False
    tap: int | None = None
    directional: int | None = None
    next: int | None = None
    head: int | None = None


# --- SUS ----------------------------------------------------------------------------------------

# Unicode White_Space, which trims a line (str.strip would also take U+001C to U+001F).
_WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + \
    "\u2028\u2029\u202f\u205f\u3000"
_COMMAND = re.compile(r"^#(\w+)\s+(.*)$")
_DATA = re.compile(r"^#(\w+):\s*(.*)$")
_CHANNELS = [
    (re.compile(r"^(\d{3})02$"), None),
    (re.compile(r"^BPM(..)$"), None),
    (re.compile(r"^(\d{3})08$"), None),
    (re.compile(r"^TIL(..)$"), None),
    (re.compile(r"^(\d{3})1(.)$"), TAP),
    (re.compile(r"^(\d{3})3(.)(.)$"), SLIDE),
    (re.compile(r"^(\d{3})5(.)$"), DIRECTIONAL),
    (re.compile(r"^(\d{3})9(.)(.)$"), "guide"),
]


def digit36(c: str) -> int:
    if "0" <= c <= "9":
        return ord(c) - ord("0")
    if "A" <= c <= "Z":
        return ord(c) - ord("A") + 10
    if "a" <= c <= "z":
        return ord(c) - ord("a") + 10
    return 0


def _measure(text: str) -> int:
    # ASCII digits only: other decimal digits match the name pattern but read as 0.
    return int(text) if text.isascii() and text.isdigit() else 0


def read_sus(text: str) -> list[Note]:
    notes: list[Note] = []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for raw in lines:
        line = raw[:-1] if raw.endswith("\r") else raw
        line = line.strip(_WHITE_SPACE)
        if _COMMAND.match(line):
            continue
        data = _DATA.match(line)
        if data is None:
            continue
        name, value = data.groups()
        for pattern, kind in _CHANNELS:
            m = pattern.match(name)
            if m is None:
                continue
            if kind is not None:
                measure = _measure(m.group(1))
                lane = digit36(m.group(2))
                channel = digit36(m.group(3)) if m.lastindex == 3 else 0
                n = len(value)
                for i in range(0, n - 1, 2):
                    pair = value[i : i + 2]
                    if pair == "00":
                        continue
                    notes.append(Note(
                        kind=SLIDE if kind == "guide" else kind, bar=measure + Fraction(i, n), lane=lane,
                        width=digit36(pair[1]), note_type=digit36(pair[0]), channel=channel,
                        is_guide=kind == "guide"))
            break
    return notes


# --- chart JSON -----------------------------------------------------------------------------------

_DECIMAL = re.compile(r"[+-]?[0-9]+")


def _get_int(obj: Any, key: str) -> int | None:
    if not isinstance(obj, dict):
        return None
    value = obj.get(key)
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if value in INT64 else None
    if isinstance(value, str) and _DECIMAL.fullmatch(value):
        number = int(value)
        return number if number in INT64 else None
    return None


def _get_flag(obj: Any, *keys: str) -> bool:
    for key in keys:
        value = obj.get(key) if isinstance(obj, dict) else None
        if value is True or (isinstance(value, str) and value in ("1", "true", "True")):
            return True
        if isinstance(value, int) and not isinstance(value, bool) and value != 0 and value in INT64:
            return True
    return False


def _get_fraction(obj: Any, key: str) -> Fraction:
    value = obj.get(key) if isinstance(obj, dict) else None
    if isinstance(value, bool) or value is None or isinstance(value, (list, dict)):
        return Fraction(4)
    if isinstance(value, int) and value in INT64:
        return Fraction(value)
    if isinstance(value, (int, float)):
        return Fraction(value).limit_denominator(10**9)
    if isinstance(value, str):
        try:
            if "/" in value:
                num, den = value.split("/", 1)
                return Fraction(int(num.strip()), int(den.strip()))
            return Fraction(value.strip())
        except (ValueError, ZeroDivisionError):
            return Fraction(4)
    return Fraction(4)


def read_chart_json(text: str) -> list[Note]:
    root = json.loads(text)
    if not isinstance(root, dict):
        raise ValueError("expected a JSON object")
    container: dict[str, Any] = root["chart"] if isinstance(root.get("chart"), dict) else root
    events = container.get("MusicScoreEventDataList")
    events = events if isinstance(events, list) else []
    listed = container.get("NoteList")
    listed = listed if isinstance(listed, list) else []

    def order(obj: Any) -> tuple[int, int]:
        return (_get_int(obj, "ticks") or 0, _get_int(obj, "id") or 0)

    # Bar-length table: (start bar, beats per bar, start tick), by start tick.
    table: list[tuple[Fraction, Fraction, int]] = [(Fraction(0), Fraction(4), 0)]

    def bar_of(tick: int) -> Fraction:
        entry = table[0]
        for candidate in table:
            if candidate[2] <= tick:
                entry = candidate
        start, beats, start_tick = entry
        return start + Fraction(tick - start_tick) / (480 * beats)

    for event in sorted(events, key=order):
        if _get_int(event, "eventType") != 3:
            continue
        tick = _get_int(event, "ticks") or 0
        beats = _get_fraction(event, "changeValue")
        bar = bar_of(tick)
        if table[-1][2] == tick:
            table[-1] = (bar, beats, tick)
        else:
            table.append((bar, beats, tick))

    index = {}
    for obj in listed:
        ident = _get_int(obj, "id")
        if ident is not None:
            index[ident] = obj
    notes: list[Note] = []

    def shared(obj: Any) -> tuple[Fraction, int, int, bool]:
        start = _get_int(obj, "laneStart") or 0
        end = _get_int(obj, "laneEnd") or 0
        return bar_of(_get_int(obj, "ticks") or 0), start + 2, max(end - start + 1, 1), _get_int(obj, "type") == 1

    def add(kind: str, obj: Any, note_type: int, **extra: Any) -> None:
        bar, lane, width, _ = shared(obj)
        notes.append(Note(kind=kind, bar=bar, lane=lane, width=width, note_type=note_type, **extra))

    def flick_type(obj: Any) -> int:
        return {1: 3, 2: 4}.get(_get_int(obj, "direction") or 0, 1)

    def head_records(obj: Any, table_: dict[int, tuple[int, bool]], value: int | None) -> None:
        critical = shared(obj)[3]
        if value in table_:
            tap_type, flick = table_[value]
            add(TAP, obj, tap_type + (1 if critical else 0))
            if flick:
                add(DIRECTIONAL, obj, flick_type(obj))

    standalone = {0: (1, False), 3: (1, True), 4: (5, False), 8: (5, True)}
    base_heads = {1: (1, False), 2: (1, False), 3: (1, True), 4: (5, True), 9: (5, False), 11: (5, False),
                  12: (7, False)}
    no_head = {5, 6, 10, 13, 14}
    category_heads = {0: (1, False), 1: (1, False), 3: (1, True), 4: (5, False), 7: (5, False), 5: (7, False),
                      8: (5, True)}

    def slide_point(obj: Any, number: int) -> None:
        first = len(notes)
        base = _get_int(obj, "noteBaseType")
        category = _get_int(obj, "category")
        if base in base_heads:
            head_records(obj, base_heads, base)
        elif base not in no_head:
            head_records(obj, category_heads, category)
        line = _get_int(obj, "noteLineType")
        if line in (1, 2):
            add(DIRECTIONAL, obj, 5 if line == 1 else 2)
        if _get_flag(obj, "IsConnectedFirst", "isConnectedFirst"):
            point = 1
        elif _get_flag(obj, "IsConnectedLast", "isConnectedLast"):
            point = 2
        elif category == 13:
            point = 5
        else:
            point = 3
        if point == 3 and _get_flag(obj, "isSkip") and not any(n.kind == TAP for n in notes[first:]):
            add(TAP, obj, 2 if shared(obj)[3] else 1)
        guide = category in (9, 10, 11) or base in (10, 13, 14)
        add(SLIDE, obj, point, channel=number, is_guide=guide)

    visited: set[int] = set()
    slides = 0
    for obj in sorted(listed, key=order):
        ident = _get_int(obj, "id")
        if ident is None or ident in visited:
            continue
        following = _get_int(obj, "nextConnectionId")
        if _get_int(obj, "previousConnectionId") == -1 and following is not None and following != -1:
            slides += 1
            chain: set[int] = set()
            current, current_id = obj, ident
            while current_id not in chain:
                chain.add(current_id)
                visited.add(current_id)
                slide_point(current, slides)
                following = _get_int(current, "nextConnectionId")
                if following is None or following == -1 or following not in index:
                    break
                current, current_id = index[following], following
        else:
            visited.add(ident)
            category = _get_int(obj, "category")
            if category in standalone:
                tap_type, flick = standalone[category]
                add(TAP, obj, tap_type + (1 if shared(obj)[3] else 0))
                if flick:
                    add(DIRECTIONAL, obj, flick_type(obj))
    return notes


# --- merging and linking ------------------------------------------------------------------------------


def assemble(notes: list[Note]) -> tuple[list[Note], list[int]]:
    """Sorts the notes, merges and links them; returns them with the indexes of the notes that
    are played on their own (neither markers nor merged into another)."""
    notes = sorted(notes, key=lambda n: n.bar)  # stable: equal bars keep their order
    consumed = [False] * len(notes)
    by_bar: dict[Fraction, list[int]] = {}
    for i, note in enumerate(notes):
        if note.lane not in PLAYABLE:
            consumed[i] = True  # a skill or fever marker
        else:
            by_bar.setdefault(note.bar, []).append(i)

    def same_place(a: Note, b: Note) -> bool:
        return a.bar == b.bar and a.lane == b.lane and a.width == b.width

    for d, note in enumerate(notes):
        if note.kind != DIRECTIONAL or consumed[d]:
            continue
        for t in by_bar.get(note.bar, []):
            if not consumed[t] and notes[t].kind == TAP and same_place(notes[t], note):
                consumed[t] = True
                note.tap = t

    chains: dict[tuple[int, bool], list[int]] = {}
    for i, note in enumerate(notes):
        if note.kind == SLIDE and not consumed[i]:
            chains.setdefault((note.channel, note.is_guide), []).append(i)
    successor = {}
    for members in chains.values():
        for a, b in zip(members, members[1:]):
            successor[a] = b

    for s, note in enumerate(notes):
        if note.kind != SLIDE or consumed[s]:
            continue
        if note.head is None:
            note.head = s
        for t in by_bar.get(note.bar, []):
            if not consumed[t] and notes[t].kind == TAP and same_place(notes[t], note):
                consumed[t] = True
                note.tap = t
        for d in by_bar.get(note.bar, []):
            if not consumed[d] and notes[d].kind == DIRECTIONAL and same_place(notes[d], note):
                consumed[d] = True
                note.directional = d
                if notes[d].tap is not None:
                    note.tap = notes[d].tap
        if note.note_type != 2 and s in successor:
            n = successor[s]
            note.next = n
            notes[n].head = note.head
    return notes, [i for i in range(len(notes)) if not consumed[i]]


def is_critical(notes: list[Note], i: int) -> bool:
    def tap_critical(t: int | None) -> bool:
        return t is not None and notes[t].note_type in (2, 6, 8)

    def flick_critical(d: int | None) -> bool:
        return d is not None and tap_critical(notes[d].tap)

    note = notes[i]
    if note.kind == TAP:
        return note.note_type in (2, 6, 8)
    if note.kind == DIRECTIONAL:
        return tap_critical(note.tap)
    if tap_critical(note.tap) or flick_critical(note.directional):
        return True
    head = notes[note.head] if note.head is not None else None
    return head is not None and (tap_critical(head.tap) or flick_critical(head.directional))


def read_notes(text: str, is_json: bool) -> tuple[list[Note], list[int]]:
    """The assembled notes of a chart's text and the indexes of its playable notes."""
    return assemble(read_chart_json(text) if is_json else read_sus(text))

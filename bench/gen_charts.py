#!/usr/bin/env python3
"""Seeded generator of realistic charts in both input formats.

One abstract chart (measures with their grids and lengths, tempo and speed changes, taps,
flicks, slides and guides with their relays and curves, skill and fever markers) is drawn
from a seed and written out either as SUS text or as the game's chart JSON, so that both
readers get the same music.  The SUS text looks like an editor's export: a header, the
definitions, then per measure one line per channel and lane with 4 to 16 steps.  The JSON
looks like the game's own: every note object carries every key, slides are chains linked by
connection ids, and ids are handed out in the order the notes were placed, not by ticks.

    python3 bench/gen_charts.py --notes 5000 --seed 1 --out-dir /tmp/charts

Importable:  sus_chart(notes, seed) -> str,  chart_json(notes, seed) -> dict; both take an
optional `density` (notes per measure, default 20; 40 makes a dense chart of about 14
bytes per SUS note). A chart never passes measure 999 (SUS measure numbers have three digits):
sizes beyond 999 x density are refused; grow by density or by several charts.
For SUS, `notes` counts note steps (a slide start with a tap under it is two); for the
JSON it counts note objects. shaped_chart(seconds) -> str makes a SUS chart shaped like the
longest real ones, of that length.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
from dataclasses import dataclass, field
from fractions import Fraction

TICKS_PER_BEAT = 480
LANES = 12  # JSON lanes 0..11, SUS lane characters 2..d
B36 = "0123456789abcdefghijklmnopqrstuvwxyz"

# Tap head kinds of a point or of a standalone note.
PLAIN, CRITICAL, TRACE, TRACE_CRITICAL = "plain", "critical", "trace", "trace_critical"


@dataclass
class Head:
    """What sits under a slide point or makes up a standalone note."""

    tap: str | None = None  # PLAIN, CRITICAL, TRACE, TRACE_CRITICAL or None
    flick: int | None = None  # 0 up, 1 upper left, 2 upper right, None: no flick


@dataclass
class Point:
    bar: Fraction
    lane: int
    width: int
    role: str  # "start", "tick" (visible relay), "hidden" (invisible relay), "end"
    head: Head = field(default_factory=Head)
    curve: int = 0  # 0 none, 1 and 2 the two curve kinds
    skip: bool = False  # a visible relay given its tap by the skip flag


@dataclass
class Chain:
    guide: bool
    channel: int  # SUS slide or guide channel 0..35
    points: list[Point]
    critical: bool = False


@dataclass
class Single:
    bar: Fraction
    lane: int
    width: int
    head: Head


@dataclass
class Marker:
    bar: Fraction
    text: str  # "skill", "fever", "super"


@dataclass
class Chart:
    seed: int
    grids: list[int]  # steps per measure of each measure's grid
    beats: dict[int, int]  # measure -> beats per bar, from that measure on
    tempos: list[tuple[Fraction, Fraction]]  # (bar, bpm), bar on the measure grid
    speeds: list[tuple[int, int, float]]  # (measure, tick of 1920 per bar, speed)
    items: list[object] = field(default_factory=list)  # Single, Chain, Marker in placing order


@dataclass(frozen=True)
class Shape:
    """How a chart is made beyond its size: the default is the generator's general mix; see
    shaped_chart for one like the longest real charts."""

    single_share: int = 45  # percent of new items that are single notes
    guide_share: int = 12  # percent that are guides; the rest are slides
    speed_changes: int | None = None  # None: one per 8 measures, 4 at least
    measures: int | None = None  # None: from the notes and the density
    tempo_changes: bool = True


DEFAULT = Shape()


class _Builder:
    def __init__(self, seed: int, measures: int, shape: Shape = DEFAULT):
        self.rng = random.Random(seed)
        self.measures = measures
        rng = self.rng
        self.grids = [rng.choice((8, 12, 16, 16, 16, 12, 8, 16)) for _ in range(measures)]
        self.occupied: set[tuple[Fraction, int]] = set()
        self.busy: dict[tuple[bool, int], Fraction] = {}
        self.beats = {0: 4}
        for _ in range(max(1, measures // 60)):
            self.beats[rng.randrange(8, measures)] = rng.choice((3, 2, 6))
            # Back to four beats a few measures later.
        for m in sorted(list(self.beats)):
            if m and self.beats[m] != 4:
                self.beats.setdefault(min(measures - 1, m + rng.randint(1, 4)), 4)
        self.tempos = [(Fraction(0), Fraction(150))]
        choices = [Fraction(t) for t in (120, 140, 160, 175, 180, 200, 90)] + [Fraction(291, 2), Fraction(3995, 20)]
        for _ in range(max(2, measures // 25) if shape.tempo_changes else 0):
            m = rng.randrange(4, measures)
            k = rng.choice((0, 0, 0, self.grids[m] // 2))
            self.tempos.append((Fraction(m) + Fraction(k, self.grids[m]), rng.choice(choices)))
        self.tempos.sort(key=lambda t: t[0])
        self.speeds = [(0, 0, 1.0)]
        if shape.speed_changes is None:
            for _ in range(max(4, measures // 8)):
                m = rng.randrange(1, measures)
                tick = rng.choice((0, 0, 480, 960, 1440, 240))
                speed = rng.choice((0.5, 0.75, 1.0, 1.0, 1.25, 1.5, 2.0, 0.1, 3.0))
                self.speeds.append((m, tick, speed))
        else:
            # As many changes as asked for, each at its own tick (of 1,920 per measure).
            ticks = rng.sample(range(1920, measures * 1920, 15), shape.speed_changes)
            for t in ticks:
                speed = rng.choice((0.5, 0.75, 1.0, 1.0, 1.25, 1.5, 2.0, 0.9, 1.1, 3.0))
                self.speeds.append((t // 1920, t % 1920, speed))
        self.speeds.sort(key=lambda s: (s[0], s[1]))
        self.items: list[object] = []

    # -- positions --

    def snap(self, bar: Fraction) -> Fraction:
        """The first grid position of its measure at or after `bar`."""
        m = math.floor(bar)
        g = self.grids[m] if m < self.measures else 16
        return m + Fraction(math.ceil((bar - m) * g), g)

    def position(self) -> Fraction:
        m = self.rng.randrange(0, self.measures - 2)
        return m + Fraction(self.rng.randrange(self.grids[m]), self.grids[m])

    def lane_width(self) -> tuple[int, int]:
        w = self.rng.choice((2, 3, 3, 3, 4, 4, 5, 6, 2, 3))
        return self.rng.randrange(0, LANES - w + 1), w

    def free(self, bar: Fraction, lane: int, width: int) -> bool:
        return all((bar, x) not in self.occupied for x in range(lane, lane + width))

    def take(self, bar: Fraction, lane: int, width: int) -> None:
        for x in range(lane, lane + width):
            self.occupied.add((bar, x))

    def head(self, trace_share: int = 8) -> Head:
        roll = self.rng.randrange(100)
        tap = TRACE if roll < trace_share else PLAIN
        if self.rng.randrange(100) < 8:
            tap = CRITICAL if tap == PLAIN else TRACE_CRITICAL
        return Head(tap=tap)

    # -- items --

    def single(self) -> Single | None:
        for _ in range(8):
            bar = self.position()
            lane, width = self.lane_width()
            if self.free(bar, lane, width):
                break
        else:
            return None
        self.take(bar, lane, width)
        head = self.head()
        if self.rng.randrange(100) < 22:
            head.flick = self.rng.choice((0, 0, 0, 1, 2))
        return Single(bar, lane, width, head)

    def chain(self, guide: bool) -> Chain | None:
        rng = self.rng
        channel = rng.randrange(36)
        busy = self.busy.get((guide, channel), Fraction(0))
        bar = self.snap(busy + Fraction(rng.randint(1, 24), 8))
        if bar >= self.measures - 3:
            return None
        lane, width = self.lane_width()
        points: list[Point] = []
        count = rng.choice((2, 2, 3, 3, 4, 5, 6, 8))
        critical = rng.randrange(100) < 10
        plain, trace = (CRITICAL, TRACE_CRITICAL) if critical else (PLAIN, TRACE)
        for i in range(count):
            first, last = i == 0, i == count - 1
            if first:
                role = "start"
            elif last:
                role = "end"
            elif guide:
                role = "tick"
            else:
                role = rng.choice(("tick", "tick", "hidden", "hidden", "hidden"))
            head = Head()
            skip = False
            if not guide:
                if first:
                    head = Head(tap=trace if rng.randrange(100) < 10 else plain)
                elif last:
                    head = Head(tap=plain)
                    if rng.randrange(100) < 30:
                        head.flick = rng.choice((0, 0, 1, 2))
                elif role == "tick":
                    roll = rng.randrange(100)
                    if roll < 25:
                        head = Head(tap=trace)
                    elif roll < 40:
                        skip = True
            curve = rng.choice((0, 0, 0, 0, 1, 2)) if not last else 0
            points.append(Point(bar, lane, width, role, head, curve, skip))
            if not last:
                m = math.floor(bar)
                g = self.grids[m]
                bar = self.snap(bar + Fraction(rng.randint(1, g), g))
                if bar >= self.measures - 1:
                    _make_end(points[-1])
                    break
                lane = min(max(lane + rng.randint(-2, 2), 0), LANES - width)
                if rng.randrange(100) < 20:
                    width = rng.choice((2, 3, 4))
                    lane = min(lane, LANES - width)
        if len(points) < 2:
            return None
        # Guides keep off other notes too, so that no merge depends on the reading order.
        if not all(self.free(p.bar, p.lane, p.width) for p in points):
            return None
        for p in points:
            self.take(p.bar, p.lane, p.width)
        self.busy[(guide, channel)] = points[-1].bar
        return Chain(guide, channel, points, critical)

    def markers(self) -> list[Marker]:
        bars = range(min(8, self.measures // 4), self.measures - 4)
        out = [Marker(Fraction(m), "skill") for m in sorted(self.rng.sample(bars, min(6, len(bars))))]
        out.append(Marker(Fraction(self.measures // 2), "fever"))
        out.append(Marker(Fraction(self.measures * 3 // 4), "super"))
        return out


def _make_end(p: Point) -> None:
    p.role = "end"
    p.curve = 0
    p.skip = False


def _sus_steps(item: object) -> int:
    if isinstance(item, Single):
        return 1 + (item.head.flick is not None)
    if isinstance(item, Chain):
        return sum(
            1 + (p.head.tap is not None or p.skip) + (p.head.flick is not None) + (p.curve != 0) for p in item.points
        )
    return 1


def _json_objects(item: object) -> int:
    if isinstance(item, Chain):
        return len(item.points)
    return 1


# SUS measure numbers have three digits: a chart never reaches measure 1000. Larger sizes come
# from a higher density, or from several charts.
MAX_MEASURES = 999


def _chart(notes: int, seed: int, count=_sus_steps, density: int = 20, shape: Shape = DEFAULT) -> Chart:
    # By default around 20 SUS steps per measure: a few hundred measures for 5,000 notes.
    measures = shape.measures or max(16, notes // density)
    if measures > MAX_MEASURES:
        raise ValueError(
            f"{notes} notes at {density} notes per measure need {measures} measures; SUS charts end at "
            f"measure {MAX_MEASURES}: raise the density to at least {-(-notes // MAX_MEASURES)} or use several charts"
        )
    b = _Builder(seed, measures, shape)
    total = 0
    for marker in b.markers():
        b.items.append(marker)
        total += count(marker)
    misses = 0
    while total < notes:
        if misses > 100_000:
            raise ValueError(f"no room for {notes} notes at {density} notes per measure")
        roll = b.rng.randrange(100)
        if roll < shape.single_share:
            item = b.single()
        elif roll < 100 - shape.guide_share:
            item = b.chain(guide=False)
        else:
            item = b.chain(guide=True)
        if isinstance(item, Chain) and total + count(item) > notes:
            # Trim the last chain to the exact count; it keeps its start and gains an end.
            while len(item.points) > 2 and total + count(item) > notes:
                item.points.pop()
            _make_end(item.points[-1])
        if item is None or total + count(item) > notes:
            misses += 1
            continue
        misses = 0
        b.items.append(item)
        total += count(item)
    return Chart(seed, b.grids, b.beats, b.tempos, b.speeds, b.items)


# ---- SUS ----

_TAP_CODE = {PLAIN: 1, CRITICAL: 2, TRACE: 5, TRACE_CRITICAL: 6}
_FLICK_CODE = {0: 1, 1: 3, 2: 4}
_CURVE_CODE = {1: 5, 2: 2}
_ROLE_CODE = {"start": 1, "end": 2, "tick": 3, "hidden": 5}


def _sus_line_steps(grid: int, offsets: list[Fraction]) -> int:
    """The fewest steps (a divisor of the measure's grid, 4 at least) that hold every offset."""
    for d in sorted(x for x in range(4, grid + 1) if grid % x == 0):
        if all((o * d).denominator == 1 for o in offsets):
            return d
    return grid


def sus_chart(notes: int = 5000, seed: int = 1, density: int = 20, shape: Shape = DEFAULT) -> str:
    """A SUS chart of `notes` note steps."""
    return sus_text(_chart(notes, seed, _sus_steps, density, shape))


def shaped_chart(seconds: float, seed: int = 1) -> str:
    """A SUS chart shaped like the longest real ones, scaled to `seconds`: at 150 BPM, with most
    notes in slides and a scroll speed change every few beats. 210 seconds give about 1,700 notes
    and 1,500 speed changes."""
    share = seconds / 210
    shape = Shape(single_share=25, guide_share=10, speed_changes=round(1500 * share),
                  measures=max(16, round(seconds / 1.6) + 4), tempo_changes=False)
    return sus_chart(round(2800 * share), seed, shape=shape)


def sus_text(chart: Chart) -> str:
    seed = chart.seed
    rng = random.Random(seed ^ 0x5A5)
    # (measure, line name) -> {offset: two characters}
    lines: dict[tuple[int, str], dict[Fraction, str]] = {}

    def put(bar: Fraction, name: str, code: int, width: int) -> None:
        m = math.floor(bar)
        cells = lines.setdefault((m, name), {})
        cells[bar - m] = B36[code] + B36[width]

    for item in chart.items:
        if isinstance(item, Marker):
            lane = 0 if item.text == "skill" else 15
            put(item.bar, f"1{B36[lane]}", 2 if item.text == "super" else 1, 1)
        elif isinstance(item, Single):
            lane = B36[item.lane + 2]
            put(item.bar, f"1{lane}", _TAP_CODE[item.head.tap], item.width)
            if item.head.flick is not None:
                put(item.bar, f"5{lane}", _FLICK_CODE[item.head.flick], item.width)
        elif isinstance(item, Chain):
            kind = "9" if item.guide else "3"
            for p in item.points:
                lane = B36[p.lane + 2]
                put(p.bar, f"{kind}{lane}{B36[item.channel]}", _ROLE_CODE[p.role], p.width)
                if p.head.tap is not None:
                    put(p.bar, f"1{lane}", _TAP_CODE[p.head.tap], p.width)
                elif p.skip:
                    put(p.bar, f"1{lane}", 2 if item.critical else 1, p.width)
                if p.head.flick is not None:
                    put(p.bar, f"5{lane}", _FLICK_CODE[p.head.flick], p.width)
                if p.curve:
                    put(p.bar, f"5{lane}", _CURVE_CODE[p.curve], p.width)

    out = [
        "This file was generated by bench/gen_charts.py",
        f'#TITLE "Generated chart {seed}"',
        '#SUBTITLE ""',
        '#ARTIST "Bench"',
        '#GENRE "etc"',
        '#DESIGNER "gen_charts"',
        '#DIFFICULTY 3',
        '#PLAYLEVEL 30',
        f'#SONGID "bench{seed}"',
        '#WAVE "bench.mp3"',
        '#WAVEOFFSET 0',
        '#JACKET "jacket.png"',
        '#BACKGROUND ""',
        '#MOVIE ""',
        '#MOVIEOFFSET 0',
        '#BASEBPM 150',
        '#REQUEST "ticks_per_beat 480"',
        '#REQUEST "side_lane true"',
        "",
    ]
    for m in sorted(chart.beats):
        out.append(f"#{m:03}02: {chart.beats[m]}")
    out.append("")
    bpm_ids: dict[Fraction, int] = {}
    for _, bpm in chart.tempos:
        if bpm not in bpm_ids:
            bpm_ids[bpm] = len(bpm_ids) + 1
            text = str(bpm.numerator) if bpm.denominator == 1 else f"{float(bpm):g}"
            out.append(f"#BPM{B36[len(bpm_ids) // 36]}{B36[len(bpm_ids) % 36]}: {text}")
    for bar, bpm in chart.tempos:
        m = math.floor(bar)
        i = bpm_ids[bpm]
        lines.setdefault((m, "08"), {})[bar - m] = B36[i // 36] + B36[i % 36]
    out.append("")
    entries = ", ".join(f"{m}'{tick}:{speed:g}" for m, tick, speed in chart.speeds)
    out.append(f'#TIL00: "{entries}"')
    out.append("#HISPEED 00")
    out.append("#MEASUREHS 00")
    out.append("")

    # Channel order within a measure: tempo, taps, flicks, slides, guides; lanes ascending.
    rank = {"0": 0, "1": 1, "5": 2, "3": 3, "9": 4}
    by_measure: dict[int, list[str]] = {}
    for (m, name) in lines:
        by_measure.setdefault(m, []).append(name)
    for m in sorted(by_measure):
        for name in sorted(by_measure[m], key=lambda n: (rank[n[0]], n[1:])):
            cells = lines[(m, name)]
            steps = _sus_line_steps(chart.grids[m], list(cells))
            value = ["00"] * steps
            for offset, pair in cells.items():
                value[int(offset * steps)] = pair
            sep = ":" if rng.randrange(4) else ": "
            out.append(f"#{m:03}{name}{sep}{''.join(value)}")
        out.append("")
    return "\n".join(out)


# ---- chart JSON ----


def _ticks_of(chart: Chart):
    """A function from bar position to ticks under the chart's measure lengths."""
    starts = [0]
    beats = 4
    for m in range(len(chart.grids) + 8):
        beats = chart.beats.get(m, beats)
        starts.append(starts[-1] + TICKS_PER_BEAT * beats)

    def ticks(bar: Fraction) -> int:
        m = math.floor(bar)
        t = Fraction(starts[m]) + (bar - m) * (starts[m + 1] - starts[m])
        assert t.denominator == 1
        return int(t)

    return ticks


def chart_json(notes: int = 5000, seed: int = 1, density: int = 20) -> dict:
    """A chart JSON document of `notes` note objects."""
    return json_document(_chart(notes, seed, _json_objects, density))


def json_document(chart: Chart) -> dict:
    seed = chart.seed
    rng = random.Random(seed ^ 0xA5A)
    ticks = _ticks_of(chart)

    events: list[dict] = []

    def event(t: int, kind: int, value) -> None:
        events.append({"id": len(events) + 1, "ticks": t, "eventType": kind, "changeValue": value})

    for bar, bpm in chart.tempos:
        event(ticks(bar), 0, float(bpm) if bpm.denominator != 1 or rng.randrange(2) else int(bpm))
    for m in sorted(chart.beats):
        event(ticks(Fraction(m)), 3, chart.beats[m])
    for m, tick, speed in chart.speeds:
        # Speed changes: a kind the reader leaves alone.
        event(ticks(Fraction(m)) + tick * (chart.beats.get(m, 4)) // 4, 6, speed)
    rng.shuffle(events)

    note_list: list[dict] = []

    def base(bar: Fraction, lane: int, width: int, critical: bool) -> dict:
        return {
            "id": len(note_list) + 1,
            "ticks": ticks(bar),
            "laneStart": lane,
            "laneEnd": lane + width - 1,
            "type": 1 if critical else 0,
            "category": 0,
            "noteBaseType": 0,
            "direction": 0,
            "noteLineType": 0,
            "previousConnectionId": -1,
            "nextConnectionId": -1,
            "isConnectedFirst": False,
            "isConnectedLast": False,
            "isSkip": False,
        }

    for item in chart.items:
        if isinstance(item, Marker):
            lane = -2 if item.text == "skill" else 13
            note = base(item.bar, lane, 1, item.text == "super")
            note_list.append(note)
        elif isinstance(item, Single):
            head = item.head
            note = base(item.bar, item.lane, item.width, head.tap in (CRITICAL, TRACE_CRITICAL))
            trace = head.tap in (TRACE, TRACE_CRITICAL)
            if head.flick is None:
                note["category"] = 4 if trace else 0
            else:
                note["category"] = 8 if trace else 3
                note["direction"] = head.flick
            note_list.append(note)
        elif isinstance(item, Chain):
            first_id = len(note_list) + 1
            last = len(item.points) - 1
            for i, p in enumerate(item.points):
                note = base(p.bar, p.lane, p.width, item.critical)
                note["id"] = first_id + i
                note["previousConnectionId"] = -1 if i == 0 else first_id + i - 1
                note["nextConnectionId"] = -1 if i == last else first_id + i + 1
                note["isConnectedFirst"] = i == 0
                note["isConnectedLast"] = i == last
                note["noteLineType"] = p.curve
                head = p.head
                trace = head.tap in (TRACE, TRACE_CRITICAL)
                if item.guide:
                    note["category"] = 9
                    note["noteBaseType"] = 10 if i in (0, last) else 13
                elif p.role == "hidden":
                    note["category"] = 13
                    note["noteBaseType"] = 6
                elif head.flick is not None:
                    note["category"] = 1
                    note["noteBaseType"] = 4 if trace else 3
                    note["direction"] = head.flick
                elif head.tap is not None:
                    note["category"] = 7 if trace else 1
                    note["noteBaseType"] = 9 if trace else (1 if i == 0 else 2)
                else:
                    # A visible relay: no head of its own, the skip flag gives it a tap.
                    note["category"] = 1
                    note["noteBaseType"] = 5
                    note["isSkip"] = p.skip
                note_list.append(note)

    return {
        "chart": {"MusicScoreEventDataList": events, "NoteList": note_list},
        "userCustomMusicScoreInfoJson": json.dumps({"title": f"Generated chart {seed}", "artist": "Bench"}),
        "title": f"Generated chart {seed}",
        "musicDifficultyType": "master",
        "playLevel": 30,
        "musicId": 1000 + seed,
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", type=int, default=5000, help="notes per chart (default 5000)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--density", type=int, default=20, help="notes per measure (default 20)")
    parser.add_argument("--out-dir", default=".", help="directory for the two files (default .)")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    sus_path = os.path.join(args.out_dir, f"chart_{args.notes}_{args.seed}.sus")
    json_path = os.path.join(args.out_dir, f"chart_{args.notes}_{args.seed}.json")
    with open(sus_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(sus_chart(args.notes, args.seed, args.density))
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump(chart_json(args.notes, args.seed, args.density), f)
    print(sus_path)
    print(json_path)


if __name__ == "__main__":
    main()

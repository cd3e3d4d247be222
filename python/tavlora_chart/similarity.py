"""How alike two charts are, for copy detection: three figures in [0, 1].

- rhythm: the note times. Onsets (distinct note times) are lined up under the time offset that
  most runs of equal gaps agree on, and an onset counts when it starts or belongs to a run of at
  least RUN onsets that pair up one after the other. Two charts on one tempo grid share many
  onsets by chance; they rarely share runs of them, a copy shares nearly all.
- pattern: the lanes. In those runs, notes pair up by lane centre (within half a lane, so a width
  changed by one still pairs), in the chart's own orientation or mirrored, whichever pairs more.
- kinds: of those pairs, the ones whose kind and criticality agree.

Each figure is 2 x paired / (count in A + count in B): onsets for rhythm, notes for the others.
A constant time offset, a mirror, widths changed by one and kinds changed leave rhythm and
pattern alone; kinds shows the last. The fingerprint for finding candidates in a catalogue is the
set of gap runs, which no offset, mirror or kind change touches.
"""

from __future__ import annotations

import bisect
import functools
from collections import Counter
from dataclasses import dataclass
from typing import Any, Callable, Iterable

from tavlora_chart.chart_notes import FIRST_LANE, LAST_LANE, Note

# Onsets closer than this pair up (seconds), as compare's first pass.
TOLERANCE = 0.010
# Consecutive onsets that must pair up one after the other before any of them counts.
RUN = 4
# Gaps per fingerprint shingle and per key of the offset vote.
SHINGLE = 4
# Candidates per key in the offset vote: a chart of one repeated gap must not make it quadratic.
VOTES_PER_KEY = 8
KEY_LENGTH = 1 + 2 * SHINGLE
# A mirror maps the centre c of a note (in lanes) to MIRROR - c.
MIRROR = FIRST_LANE + LAST_LANE + 1


def _by_time(notes: Iterable[Any]) -> tuple[list[Any], list[float]]:
    """The notes by time, ties in their order, and their times. Score.notes() is in that order
    already unless a tempo below 0 runs time back."""
    notes = list(notes)
    times = [n.time for n in notes]
    if any(b < a for a, b in zip(times, times[1:])):
        order = sorted(range(len(times)), key=times.__getitem__)
        notes, times = [notes[i] for i in order], [times[i] for i in order]
    return notes, times


class Profile:
    """What the figures need of one chart, worked out once. Only the note times are read up front;
    lanes and kinds are read when a comparison first needs them, as most charts of a catalogue
    are never compared."""

    def __init__(self, notes: Iterable[Any], reread: Callable[[], Iterable[Any]] | None = None):
        """From notes with time, lane, width, kind and critical (a Note, or Score.notes()'s
        records). With reread, the notes are not kept: reread gives them again when needed."""
        notes, times = _by_time(notes)
        self._notes = None if reread else notes
        self._reread = reread
        self.note_count = len(times)
        self.onsets: list[float] = []  # distinct note times, ascending
        self.sizes: list[int] = []  # notes at each onset
        for t in times:
            if self.onsets and t == self.onsets[-1]:
                self.sizes[-1] += 1
            else:
                self.onsets.append(t)
                self.sizes.append(1)
        # Per onset: its chord size, then (gap in ms, chord size) for each of the next SHINGLE.
        flat = self.sizes[:1]
        for a, b, size in zip(self.onsets, self.onsets[1:], self.sizes[1:]):
            flat += (round((b - a) * 1000), size)
        self.keys = [tuple(flat[2 * i : 2 * i + KEY_LENGTH]) for i in range(len(self.onsets))]
        # The onsets of each whole key, the first VOTES_PER_KEY.
        self.at: dict[tuple[int, ...], list[float]] = {}
        for key, t in zip(self.keys, self.onsets):
            if len(key) == KEY_LENGTH:
                found = self.at.setdefault(key, [])
                if len(found) < VOTES_PER_KEY:
                    found.append(t)

    @functools.cached_property
    def chords(self) -> list[list[tuple[int, str, bool]]]:
        """Per onset: (2 x lane centre, kind, critical) of its notes, by centre. Twice the centre
        keeps it an integer."""
        notes = self._notes if self._reread is None else _by_time(self._reread())[0]
        if len(notes) != self.note_count:
            raise ValueError("the chart changed while it was compared")
        out: list[list[tuple[int, str, bool]]] = []
        i = 0
        for size in self.sizes:
            out.append(sorted((2 * n.lane + n.width, n.kind, n.critical) for n in notes[i : i + size]))
            i += size
        self._notes = None
        return out


def profile(notes: Iterable[Any]) -> Profile:
    return Profile(notes)


def shingles(p: Profile) -> set[tuple[int, ...]]:
    """The fingerprint: every run of SHINGLE gaps with the chord sizes around them."""
    return set(p.at)


@dataclass(frozen=True)
class Figures:
    rhythm: float
    pattern: float
    kinds: float
    mirrored: bool  # the pattern pairs better mirrored
    offset: float  # seconds to add to A's times to line them up with B's

    @property
    def similarity(self) -> float:
        """One figure for a catalogue: a copy keeps both its rhythm and its lanes."""
        return min(self.rhythm, self.pattern)

    def as_dict(self) -> dict[str, float | bool]:
        return {"similarity": round(self.similarity, 4), "rhythm": round(self.rhythm, 4),
                "pattern": round(self.pattern, 4), "kinds": round(self.kinds, 4), "mirrored": self.mirrored,
                "offset": round(self.offset, 6)}


def _dice(paired: int, a: int, b: int) -> float:
    return 1.0 if a + b == 0 else 2 * paired / (a + b)


def _offsets(a: Profile, b: Profile) -> list[float]:
    """Offsets to try, the most agreed first, always with 0."""
    votes: Counter[int] = Counter()
    for key, t in zip(a.keys, a.onsets):
        for u in b.at.get(key, ()):
            votes[round((u - t) * 1000)] += 1
    if not votes and a.onsets and b.onsets:
        votes[round((b.onsets[0] - a.onsets[0]) * 1000)] += 1
    tried = [ms / 1000 for ms, _ in votes.most_common(3)]
    return tried if 0.0 in tried else [*tried, 0.0]


def _pairs(p: Profile, q: Profile, offset: float) -> list[tuple[int, int]]:
    """Onsets of A (moved by offset) and of B within TOLERANCE, one to one, in order."""
    a, b = p.onsets, q.onsets
    out: list[tuple[int, int]] = []
    j = 0
    for i, t in enumerate(a):
        t += offset
        j = bisect.bisect_left(b, t - TOLERANCE, j)
        if j < len(b) and b[j] <= t + TOLERANCE:
            # The next onset of A may sit closer to this one of B.
            if i + 1 < len(a) and abs(a[i + 1] + offset - b[j]) < abs(t - b[j]):
                continue
            if p.sizes[i] == q.sizes[j]:
                out.append((i, j))
            j += 1
    return out


def _in_runs(pairs: list[tuple[int, int]], a_len: int, b_len: int) -> list[tuple[int, int]]:
    """The pairs that lie in runs of at least RUN pairs following on from each other; a chart
    shorter than RUN onsets needs all of them."""
    need = min(RUN, a_len, b_len)
    kept: list[tuple[int, int]] = []
    start = 0
    for k in range(1, len(pairs) + 1):
        follows = k < len(pairs) and pairs[k] == (pairs[k - 1][0] + 1, pairs[k - 1][1] + 1)
        if not follows:
            if k - start >= need:
                kept.extend(pairs[start:k])
            start = k
    return kept


def _chord_pairs(x: list[tuple[int, str, bool]], y: list[tuple[int, str, bool]], mirrored: bool) -> list[
        tuple[tuple[int, str, bool], tuple[int, str, bool]]]:
    """Notes of two chords whose centres lie within half a lane (1 in doubled centres), greedily
    in order of centre."""
    if mirrored:
        y = sorted((2 * MIRROR - c, kind, critical) for c, kind, critical in y)
    out = []
    j = 0
    for note in x:
        while j < len(y) and y[j][0] < note[0] - 1:
            j += 1
        if j < len(y) and y[j][0] <= note[0] + 1:
            out.append((note, y[j]))
            j += 1
    return out


def figures(a: Profile, b: Profile) -> Figures:
    best: tuple[int, float, list[tuple[int, int]]] | None = None
    for offset in _offsets(a, b):
        kept = _in_runs(_pairs(a, b, offset), len(a.onsets), len(b.onsets))
        if best is None or len(kept) > best[0]:
            best = (len(kept), offset, kept)
    if best is None:  # neither has a note
        return Figures(1.0, 1.0, 1.0, False, 0.0)
    _, offset, kept = best
    rhythm = _dice(len(kept), len(a.onsets), len(b.onsets))
    by_orientation = []
    for mirrored in (False, True):
        notes = [pair for i, j in kept for pair in _chord_pairs(a.chords[i], b.chords[j], mirrored)]
        by_orientation.append((len(notes), mirrored, notes))
    # The own orientation wins a tie, so that a symmetric chart is not called mirrored.
    paired, mirrored, notes = max(by_orientation, key=lambda o: (o[0], not o[1]))
    same = sum(x[1:] == y[1:] for x, y in notes)
    return Figures(rhythm, _dice(paired, a.note_count, b.note_count), _dice(same, a.note_count, b.note_count),
                   mirrored, offset)

"""Score.notes(), Score.facts() and Score.format_of()."""

import math
from fractions import Fraction as F
from importlib import resources

import pytest

import tavlora_scores_rs as t
from tavlora_scores_rs import Drawing, Score

EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"
KINDS = ["tap", "flick", "trace", "hidden", "slide_start", "slide_relay", "slide_end", "guide_start",
         "guide_point", "guide_end"]


def exact(f):
    return F(f.numerator, f.denominator)


def example_seconds(bar):
    """The example's clock, worked out from its header: 128 BPM in 4/4 up to bar 8 (1.875 s a
    bar), then 160 BPM (1.5 s a bar), with bars 12 and 13 in 3/4 (1.125 s)."""
    if bar <= 8:
        return bar * F(15, 8)
    if bar <= 12:
        return 15 + (bar - 8) * F(3, 2)
    if bar <= 14:
        return 21 + (bar - 12) * F(9, 8)
    return F(93, 4) + (bar - 14) * F(3, 2)


# The example's active notes in score order, read off its lines by hand:
# (bar, lane, width, kind, critical, mark, direction, chain, place).
EXAMPLE_NOTES = [
    # measure 1: taps, the lane-8 ones critical (code 2)
    (F(1), 2, 3, "tap", False, "long", None, None, None),
    (F(1), 12, 2, "tap", False, "long", None, None, None),
    (F(5, 4), 8, 4, "tap", True, "long", None, None, None),
    (F(3, 2), 2, 3, "tap", False, "long", None, None, None),
    (F(7, 4), 8, 4, "tap", True, "long", None, None, None),
    # measure 2: three flicks, each over a tap
    (F(2), 4, 3, "flick", False, "long", "up", None, None),
    (F(7, 3), 9, 3, "flick", False, "long", "up_left", None, None),
    (F(8, 3), 10, 3, "flick", False, "long", "up_right", None, None),
    # measure 3: traces (code 5), critical traces (6) and a flick over a trace
    (F(3), 2, 3, "trace", False, "short", None, None, None),
    (F(3), 8, 3, "trace", True, "short", None, None, None),
    (F(13, 4), 2, 3, "trace", False, "short", None, None, None),
    (F(7, 2), 2, 3, "trace", False, "short", None, None, None),
    (F(7, 2), 8, 3, "trace", True, "short", None, None, None),
    (F(7, 2), 12, 2, "flick", False, "short", "up", None, None),
    (F(15, 4), 2, 3, "trace", False, "short", None, None, None),
    # measures 4 and 5: a slide; its start carries a curve (code 2: no arrow), its relay a tick
    (F(4), 4, 3, "slide_start", False, "long", None, 0, 0),
    (F(9, 2), 4, 3, "slide_relay", False, "short", None, 0, 1),
    (F(5), 6, 3, "slide_end", False, "long", None, 0, 2),
    # measures 6 and 7: a guide without taps: no marks
    (F(6), 7, 4, "guide_start", False, "none", None, 1, 0),
    (F(13, 2), 7, 4, "guide_point", False, "none", None, 1, 1),
    (F(7), 7, 4, "guide_end", False, "none", None, 1, 2),
    # measures 8 and 9: critical through the tap under its start; unmarked relay (code 5);
    # the end carries a flick
    (F(8), 6, 5, "slide_start", True, "long", None, 2, 0),
    (F(17, 2), 6, 5, "slide_relay", True, "none", None, 2, 1),
    (F(9), 6, 5, "slide_end", True, "long", "up", 2, 2),
    # measure 10: a hidden tap (the lane-15 notes are fever markers, lane 0 the skill)
    (F(10), 3, 1, "hidden", False, "none", None, None, None),
    (F(11), 2, 1, "tap", False, "long", None, None, None),
    (F(45, 4), 2, 1, "tap", False, "long", None, None, None),
    (F(23, 2), 2, 1, "tap", False, "long", None, None, None),
    (F(47, 4), 2, 1, "tap", False, "long", None, None, None),
    (F(12), 2, 3, "tap", False, "long", None, None, None),
    (F(37, 3), 2, 3, "tap", False, "long", None, None, None),
    (F(37, 3), 10, 3, "tap", False, "long", None, None, None),
    (F(38, 3), 2, 3, "tap", False, "long", None, None, None),
    (F(13), 4, 2, "tap", False, "long", None, None, None),
    (F(13), 11, 3, "flick", False, "long", "up", None, None),
    (F(53, 4), 4, 2, "tap", False, "long", None, None, None),
    (F(27, 2), 4, 2, "tap", False, "long", None, None, None),
    (F(55, 4), 4, 2, "tap", False, "long", None, None, None),
    (F(14), 2, 1, "tap", False, "long", None, None, None),
    (F(29, 2), 2, 1, "tap", False, "long", None, None, None),
    (F(29, 2), 8, 1, "tap", False, "long", None, None, None),
    (F(15), 2, 1, "tap", True, "long", None, None, None),
]


def test_example_notes():
    score = Score.open(str(EXAMPLE))
    notes = score.notes()
    got = [(exact(n.bar), n.lane, n.width, n.kind, n.critical, n.mark, n.direction, n.chain, n.place) for n in notes]
    assert got == EXAMPLE_NOTES
    assert [n.time for n in notes] == [float(example_seconds(n[0])) for n in EXAMPLE_NOTES]
    assert [n.trace for n in notes] == [n[3] == "trace" or n[:3] == (F(7, 2), 12, 2) for n in EXAMPLE_NOTES]
    assert [n.hidden for n in notes] == [n[3] == "hidden" for n in EXAMPLE_NOTES]


NOTE_FIELDS = ["bar", "time", "lane", "width", "kind", "critical", "trace", "hidden", "mark", "direction", "chain",
               "place"]


def test_note_columns_are_the_records_fields():
    score = Score.open(str(EXAMPLE))
    notes = score.notes()
    columns = score.note_columns(NOTE_FIELDS)
    assert list(columns) == NOTE_FIELDS
    for name, values in columns.items():
        plain = exact if name == "bar" else (lambda v: v)  # the module's Fraction compares by identity
        assert list(map(plain, values)) == [plain(getattr(n, name)) for n in notes], name
    assert score.note_columns(("mark", "lane")) == {"mark": columns["mark"], "lane": columns["lane"]}
    assert score.note_columns([]) == {} and Score.from_str("").note_columns(["kind"]) == {"kind": []}
    with pytest.raises(ValueError, match="^unknown note field: Kind$"):
        score.note_columns(["lane", "Kind"])


def test_example_facts():
    facts = Score.open(str(EXAMPLE)).facts()
    # From the table: 21 taps, 5 flicks, 6 traces, 1 hidden tap, two slides of three points,
    # a guide of three points; 8 critical notes.
    assert facts["note_count"] == 42
    assert facts["kinds"] == dict(zip(KINDS, [21, 5, 6, 1, 2, 2, 2, 1, 1, 1]))
    assert list(facts["kinds"]) == KINDS
    assert facts["critical"] == 8
    # The hidden tap, the guide's three points and the unmarked relay get no mark.
    assert facts["hit_notes"] == 37
    assert (facts["first_note"], facts["last_note"], facts["duration"]) == (1.875, 24.75, 24.75)

    def timed(items, key):
        return [(exact(i["bar"]), i["time"], i[key]) for i in items]

    assert [(b, s, exact(v)) for b, s, v in timed(facts["bpm_changes"], "bpm")] == [(0, 0.0, 128), (8, 15.0, 160)]
    assert [exact(b) for b in facts["bpm_range"]] == [128, 160]
    # #TIL00 "0'0:1.0, 4'0:1.5, 6'960:0.75, 8'0:1.0": tick 960 is half a bar
    assert timed(facts["speed_changes"], "speed") == [(0, 0.0, 1.0), (4, 7.5, 1.5), (F(13, 2), 12.1875, 0.75),
                                                     (8, 15.0, 1.0)]
    assert timed(facts["markers"], "text") == [(10, 18.0, "FEVER CHANCE!"), (11, 19.5, "SKILL"),
                                               (12, 21.0, "SUPER FEVER!!")]
    # Measure 3 holds the densest second: from 5.625 s, two traces, one at 6.09375 s and three
    # at 6.5625 s (two traces and the trace flick).
    assert facts["peak"] == {"notes": 6, "at": 5.625}
    hit = [float(example_seconds(n[0])) for n in EXAMPLE_NOTES if n[5] != "none"]
    counts = [0] * 25  # whole seconds up to the last note at 24.75 s
    for s in hit:
        counts[int(s)] += 1
    assert facts["density"] == {"start": 0.0, "bin_seconds": 1.0, "counts": counts}
    assert counts[5:8] == [3, 4, 2] and sum(counts) == 37


def test_records_are_light_and_read_only():
    score = Score.from_str("#00012:11\n")
    (note,) = score.notes()
    record_type = type(note)
    assert record_type.__name__ not in t.__all__ and not hasattr(t, record_type.__name__)
    with pytest.raises(AttributeError):
        note.lane = 3
    with pytest.raises(TypeError):
        record_type()
    assert repr(note).startswith("ScoreNote(bar=") and "kind='tap'" in repr(note)
    assert note.bar is not note.bar  # a new Fraction at every read, as everywhere
    assert exact(note.bar) == 0 and note.time == 0.0


def test_times_are_the_drawings():
    score = Score.open(str(EXAMPLE))
    layout = Drawing(score).layout()["notes"]
    notes = score.notes()
    assert [n.time for n in notes] == [n["time"] for n in layout]
    assert [(n.critical, n.mark) for n in notes] == [(n["critical"], n["mark"]) for n in layout]


def test_classification_corners():
    """Codes and links that the example does not show."""
    score = Score.from_str("\n".join([
        "#00055:52",  # a curve code (5) merged into nothing: a flick head without an arrow
        "#00118:82",  # a critical hidden tap (8)
        "#0011a:61", "#0015a:31",  # an up-left flick over a critical trace tap (6)
        "#002330:13", "#003330:33",  # a chain without an end point: a start and a relay
        "#00433a:23",  # a chain of one end point
        "#005990:14",  # a guide of one start point, without a tap: no mark
        "#00512:31",  # code 3 on a tap is a plain tap
    ]) + "\n")
    got = [(exact(n.bar), n.lane, n.kind, n.critical, n.trace, n.hidden, n.mark, n.direction, n.chain, n.place)
           for n in score.notes()]
    assert got == [
        (0, 5, "flick", False, False, False, "long", None, None, None),
        (1, 8, "hidden", True, False, True, "none", None, None, None),
        (1, 10, "flick", True, True, False, "short", "up_left", None, None),
        (2, 3, "slide_start", False, False, False, "long", None, 0, 0),
        (3, 3, "slide_relay", False, False, False, "short", None, 0, 1),
        (4, 3, "slide_end", False, False, False, "long", None, 1, 0),
        (5, 9, "guide_start", False, False, False, "none", None, 2, 0),
        (5, 2, "tap", False, False, False, "long", None, None, None),
    ]


def test_facts_without_notes():
    facts = Score.from_str("").facts()
    assert facts["note_count"] == 0 and set(facts["kinds"].values()) == {0}
    assert (facts["first_note"], facts["last_note"], facts["duration"], facts["peak"]) == (None,) * 4
    assert [exact(b) for b in facts["bpm_range"]] == [120, 120]
    assert facts["density"] == {"start": 0.0, "bin_seconds": 1.0, "counts": []}


def test_tempo_range_is_what_times_the_notes():
    # 150 BPM is set at bar 2 before any note and never plays: the notes at bars 4 and 6 play
    # at 90 and 200; the 60 at bar 9 comes after the last note.
    chart = "\n".join(["#BPM01: 150", "#BPM02: 90", "#BPM03: 200", "#BPM04: 60", "#00208:01", "#00308:02",
                       "#00508:03", "#00908:04", "#00412:11", "#00612:11"]) + "\n"
    facts = Score.from_str(chart).facts()
    assert [exact(c["bpm"]) for c in facts["bpm_changes"]] == [150, 90, 200, 60]
    assert [exact(b) for b in facts["bpm_range"]] == [90, 200]


def test_density_stays_bounded_whatever_the_tempo():
    # A bar lasts 2.4e8 s at this tempo: one-second bins would number in the hundreds of millions.
    facts = Score.from_str("#BPM01: 0.000001\n#00008:01\n#00012:11\n#00212:11\n#00412:11\n").facts()
    density = facts["density"]
    assert facts["last_note"] == 4 * 2.4e8
    assert 0 < len(density["counts"]) <= 2000 and sum(density["counts"]) == 3
    assert density["bin_seconds"] == 5e5  # the smallest of 1, 2, 5, 10, ... that fits
    assert density["counts"][0] == 1 and density["counts"][-1] == 1
    assert facts["peak"] == {"notes": 1, "at": 0.0}


def test_peak_counts_one_second_from_a_note():
    # 120 BPM: a bar is 2 s. Notes at 0, 0.5, 1.0 and 1.5 s: a note exactly one second later
    # falls outside [t, t + 1).
    facts = Score.from_str("#00012:11111111\n").facts()
    assert facts["peak"] == {"notes": 2, "at": 0.0}
    # At 180 BPM (4/3 s a bar) notes a third of a second apart. As floats, 8/3 s - 5/3 s comes
    # out below 1; the note at 8/3 s is a second after the one at 5/3 s all the same.
    facts = Score.from_str("#BPM01: 180\n#00008:01\n#00012:11111111\n#00112:11111111\n#00212:11111111\n").facts()
    assert float(F(8, 3)) - float(F(5, 3)) < 1
    assert facts["peak"] == {"notes": 3, "at": 0.0}


@pytest.mark.parametrize("speed, expected", [("1e400", None), ("nan", None), ("-inf", None), ("2.5", 2.5)])
def test_non_finite_values_are_none(speed, expected):
    facts = Score.from_str(f"#TIL00: \"0'0:{speed}\"\n#00012:11\n").facts()
    assert [c["speed"] for c in facts["speed_changes"]] == [expected]


@pytest.mark.parametrize("text, path, expected", [
    ("#00012:11", None, "sus"),
    ("  \n{}", None, "json"),
    ("\u3000[1]", None, "json"),  # Unicode white space is skipped
    ("\ufeff{}", None, "sus"),  # a byte-order mark is not white space
    ("", None, "sus"),
    ("#00012:11", "chart.JSON", "json"),  # the name decides first
    ("{}", "chart.sus", "json"),  # then the look
    ("#00012:11", "dir/.json", "sus"),  # a leading dot starts no extension
    ("#00012:11", "chart.json/", "json"),  # a trailing separator is ignored
])
def test_format_of(text, path, expected):
    assert Score.format_of(text, path) == expected
    if path is None:
        assert Score.format_of(text=text) == expected


def test_format_of_agrees_with_the_readers(tmp_path):
    # A name that says JSON over SUS text: open takes the JSON reader and fails; load reads SUS.
    path = tmp_path / "chart.Json"
    path.write_text("#00012:11\n", encoding="utf-8")
    assert Score.format_of(path.read_text(), str(path)) == "json"
    with pytest.raises(OSError, match="^Failed to open score: expected value"):
        Score.open(str(path))
    assert Score.format_of(path.read_text()) == "sus" and Score.load(path.read_text()).note_count() == 1


def test_format_of_arguments():
    with pytest.raises(TypeError, match="^argument 'text': 'bytes' object is not an instance of 'str'$"):
        Score.format_of(b"{}")
    with pytest.raises(TypeError, match="^argument 'path': 'int' object is not an instance of 'str'$"):
        Score.format_of("{}", 3)
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        Score.format_of()


def test_notes_and_facts_hold_the_score_exclusively():
    score = Score.from_str("#00012:11\n")
    seen = {}

    class Bar:
        def __index__(self):
            for name, args in (("notes", ()), ("facts", ()), ("note_columns", (["lane"],))):
                with pytest.raises(RuntimeError) as info:
                    getattr(score, name)(*args)
                seen[name] = str(info.value)
            return 1

    score.get_time(Bar())
    assert seen == {"notes": "Already borrowed", "facts": "Already borrowed", "note_columns": "Already borrowed"}
    assert len(score.notes()) == 1 and score.facts()["note_count"] == 1


def test_times_of_notes_before_bar_zero():
    # A chart JSON note at negative ticks lies before bar 0: density starts before 0 s.
    score = Score.from_dict({"chart": {"NoteList": [
        {"id": 1, "ticks": -1920, "laneStart": 0, "laneEnd": 0, "category": 0},
        {"id": 2, "ticks": 0, "laneStart": 0, "laneEnd": 0, "category": 0}]}})
    facts = score.facts()
    assert (facts["first_note"], facts["last_note"]) == (-2.0, 0.0)
    assert facts["density"] == {"start": -2.0, "bin_seconds": 1.0, "counts": [1, 0, 1]}
    assert math.isclose(facts["peak"]["at"], -2.0)

import io
import json
from importlib import resources
from xml.etree import ElementTree

import pytest

from tavlora_scores_rs import Drawing, Rebase, Score, sus_to_svg


def frac(f):
    return (f.numerator, f.denominator)


def bars_of(score):
    return [frac(e.bar) for e in score.events()]


CHART = "#BPM01: 120\n#00008:01\n#00212:11\n#00512:1111\n"


def test_empty_rebase_keeps_bars():
    score = Score.from_str(CHART)
    rebased = Rebase.from_json("{}").apply(score)
    assert rebased.note_count() == score.note_count() == 3
    assert rebased.event_count() == 0  # the tempo change is not carried
    assert frac(rebased.get_bar_by_time(4.0)) == (2, 1)


def test_offset_and_new_tempo():
    score = Score.from_str("#00512:11\n")  # bar 5 at 120 BPM: 10 s
    rebase = Rebase.from_json('{"offset": 2, "events": [{"bar": 0, "bpm": 120, "barLength": 4}]}')
    rebased = rebase.apply(score)
    assert frac(rebased.get_event(0).bpm) == (120, 1)
    assert frac(rebased.get_time(4)) == (8, 1)
    faster = Rebase.from_dict({"events": [{"bar": 0, "bpm": 240}]})(Score.from_str("#00212:11\n"))
    assert frac(faster.get_event(0).bpm) == (240, 1)


def test_apply_rebase_and_call_agree():
    score = Score.from_str(CHART)
    rebase = Rebase.load({"events": [{"bar": 0, "bpm": 150}], "offset": 0.5})
    results = [rebase.apply(score), rebase.rebase(score), rebase(score), rebase(score=score)]
    for r in results:
        assert r.note_count() == 3
        assert [frac(e.bar) for e in r.events()] == [frac(e.bar) for e in results[0].events()]
    assert score.note_count() == 3 and score.event_count() == 1


def test_lenient_reading():
    for doc in ['[1, 2]', '"text"', '{"events": 5}', '{"events": [{"bpm": "120"}]}']:
        Rebase.from_json(doc).apply(Score.from_str(CHART))
    # a JSON string given to from_dict is serialised, giving a string document: empty rebase
    assert Rebase.from_dict('{"offset": 100}').apply(Score.from_str(CHART)).note_count() == 3
    rebased = Rebase.from_json('{"meta": {"basebpm": "1/0", "title": "T", "Artist": "x"}}').apply(Score.from_str(""))
    assert rebased.meta.basebpm is None and rebased.title() == "T" and rebased.artist() is None


def test_errors():
    with pytest.raises(ValueError, match="^Invalid JSON: "):
        Rebase.from_json("{")
    with pytest.raises(ValueError, match="^Invalid JSON: "):
        Rebase.load("{")
    with pytest.raises(ValueError, match="^Invalid rebase dict: "):
        Rebase.from_dict({"offset": float("nan")})
    with pytest.raises(ValueError, match="^Invalid rebase dict: "):
        Rebase.load_from_dict({"offset": float("nan")})
    with pytest.raises(TypeError, match="^argument 'json_str': "):
        Rebase.from_json({"offset": 1})
    with pytest.raises(TypeError):  # json.dumps refuses, its error passes through
        Rebase.from_dict({1j: 2})
    rebase = Rebase.from_json("{}")
    with pytest.raises(TypeError, match="^argument 'score': 'str' object is not an instance of 'Score'$"):
        rebase.apply("x")
    with pytest.raises(TypeError, match=r"^Rebase.__call__\(\) missing 1 required positional argument: 'score'$"):
        rebase()


def test_wide_intermediates_apply_exactly():
    score = Score.from_str("#BPM01: 145.5\n#00008:01\n#00013:000010\n")
    rebased = Rebase.from_json('{"offset": 0.25, "events": [{"bar": 0.5, "bpm": 140.5}]}').apply(score)
    assert rebased.note_count() == 1


def test_sources_of_load_and_from_dict():
    score = Score.from_str("#00210:11\n")  # SKILL marker at bar 2 (4 s)

    class LinesOnly:
        def readlines(self):
            return ['{"offset":', " 2}"]

    # Every source of the same document gives the same result: the marker 2 s earlier.
    for rebase in (Rebase.load('{"offset": 2}'), Rebase.load(io.StringIO('{"offset": 2}')), Rebase.load(LinesOnly()),
                   Rebase.load({"offset": 2}), Rebase.from_dict({"offset": 2}), Rebase.load_from_dict({"offset": 2})):
        assert bars_of(rebase(score)) == [(1, 1)]
    # from_dict serialises whatever it gets: None is the document null, an empty rebase.
    for value in (None, [1], "x", 5):
        assert bars_of(Rebase.from_dict(value).apply(score)) == [(2, 1)]
    # load tells a dict from the rest: a dict's syntax error is a dict error, a text's is not.
    with pytest.raises(ValueError, match="^Invalid rebase dict: expected value at line 1 column 12$"):
        Rebase.load({"offset": float("inf")})
    with pytest.raises(ValueError, match="^Invalid JSON: EOF while parsing an object at line 1 column 11$"):
        Rebase.load(io.StringIO('{"offset":1'))
    with pytest.raises(TypeError, match="^expected a string or a file-like object$"):
        Rebase.load([1])


def test_result_is_a_separate_score():
    score = Score.from_str("#TITLE \"Mine\"\n#00212:11\n")
    rebased = Rebase.from_json('{"meta": {"title": "Theirs", "artist": "R"}}').apply(score)
    assert rebased is not score
    assert (rebased.title(), rebased.artist()) == ("Mine", "R")
    rebased.set_meta(title="Changed")
    assert score.title() == "Mine" and score.artist() is None


EXAMPLE = str(resources.files("tavlora_chart") / "examples" / "example.sus")


def rebase_doc(offset, bpm):
    return json.dumps({"offset": offset, "events": [{"bar": 0, "bpm": bpm}]})


def test_example_rebased_before_bar_zero_renders_skill_highlights():
    # A positive offset moves notes and markers before bar 0, where their bars keep large
    # denominators; times, bands and note values built from them need well over 128 bits.
    svg = sus_to_svg(EXAMPLE, rebase_json=rebase_doc(2.35, 120), skill=True)
    root = ElementTree.fromstring(svg)
    classes = [e.get("class") for e in root.iter("{http://www.w3.org/2000/svg}rect")]
    for band in ("skill-great", "skill-perfect", "skill-duration"):
        assert band in classes


def test_example_rebases_and_renders_over_offsets_and_tempos():
    failed = []
    for bpm in (60, 120, 145.5, 200):
        for step in range(25):
            offset = -2 + step * 0.25
            try:
                score = Rebase.from_json(rebase_doc(offset, bpm)).apply(Score.open(EXAMPLE))
                for note in score.events():
                    score.get_time(note.bar)
                svg = sus_to_svg(EXAMPLE, rebase_json=rebase_doc(offset, bpm), skill=True)
                assert svg.startswith("<svg")
            except BaseException as e:  # the internal failure is not an Exception
                failed.append((offset, bpm, str(e)))
    assert failed == []


def test_empty_rebase_keeps_markers_and_speed_changes():
    # Speed changes at bars 2, 4 and 6 and SKILL markers (lane 0) at bars 2 and 4.
    chart = CHART + "#TIL00: \"2'0:1.5, 4'0:0.5, 6'0:2.0\"\n#HISPEED 00\n#00210:11\n#00410:11\n"
    score = Score.from_str(chart)
    before = [(frac(e.bar), e.speed, e.text) for e in score.events() if e.speed or e.text]
    assert [b for b, _, _ in before] == [(2, 1), (2, 1), (4, 1), (4, 1), (6, 1)]
    rebased = Rebase.from_json("{}").apply(score)
    assert [(frac(e.bar), e.speed, e.text) for e in rebased.events()] == before


def test_markers_moved_before_bar_zero_are_placed_and_drawn():
    # Skill markers a quarter bar apart, moved 1.6 s back at 80 bpm: the later ones are placed
    # after a marker whose bar before 0 keeps a denominator near 2^62, and their exact bars
    # have none in 64 bits.
    chart = "#BPM01: 150\n#00008:01\n#00010:10101010\n#0011f:01000200\n#00212:11\n"
    old = Score.from_str(chart)
    rebased = Rebase.from_json('{"offset": 1.6, "events": [{"bar": 0, "bpm": 80}]}').apply(old)
    expected = sorted((float(old.get_time(e.bar)) - 1.6) / 3 for e in old.events() if e.text)
    placed = [float(e.bar) for e in rebased.events() if e.text]
    assert placed == pytest.approx(expected, abs=1e-6)
    assert Drawing(rebased, skill=True).svg().count("SKILL<") == 4

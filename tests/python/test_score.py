import io
import json

import pytest

from tavlora_scores_rs import Event, Fraction, Meta, Score

from conftest import internal_failure_message


def frac(f):
    return (f.numerator, f.denominator)


# ---- factories ----


def test_from_str_reads_sus(sus_text):
    score = Score.from_str(sus_text)
    assert score.note_count() == 6
    assert score.event_count() == 2
    assert (score.title(), score.artist(), score.difficulty(), score.playlevel()) == ("Song", "Band", "master", "30")
    events = score.events()
    assert [frac(e.bar) for e in events] == [(0, 1), (0, 1)]
    assert frac(events[0].bpm) == (120, 1) and events[0].bar_length is None
    assert frac(events[1].bar_length) == (4, 1) and events[1].bpm is None


def test_open_routes_by_extension_and_look(tmp_path, sus_text, chart_dict):
    sus = tmp_path / "a.sus"
    sus.write_text(sus_text)
    assert Score.open(str(sus)).note_count() == 6
    looks_json = tmp_path / "b.sus"
    looks_json.write_text("\n\n  " + json.dumps(chart_dict))
    assert Score.open(str(looks_json)).title() == "Json Song"
    upper = tmp_path / "c.JSON"
    upper.write_text(sus_text)
    with pytest.raises(OSError) as info:
        Score.open(str(upper))
    assert str(info.value).startswith("Failed to open score: expected value at line 1 column")
    dot_json = tmp_path / ".json"
    dot_json.write_text(sus_text)
    assert Score.open(str(dot_json)).note_count() == 6


def test_open_errors(tmp_path):
    missing = str(tmp_path / "missing.sus")
    for method, prefix in [(Score.open, "Failed to open score: "), (Score.open_sus, "Failed to open SUS score: "),
                           (Score.open_json, "Failed to open JSON score: ")]:
        with pytest.raises(OSError) as info:
            method(missing)
        assert str(info.value) == prefix + "No such file or directory (os error 2)"
        assert info.value.errno is None and info.value.filename is None
    bad = tmp_path / "bad.sus"
    bad.write_bytes(b"#TITLE \xff\xfe")
    with pytest.raises(OSError, match="^Failed to open SUS score: stream did not contain valid UTF-8$"):
        Score.open_sus(str(bad))
    with pytest.raises(OSError, match="^Failed to open score: file name contained an unexpected NUL byte$"):
        Score.open("a\0b")
    with pytest.raises(OSError, match=r"^Failed to open score: Is a directory \(os error 21\)$"):
        Score.open(str(tmp_path))
    malformed = tmp_path / "m.json"
    malformed.write_text("{")
    with pytest.raises(OSError, match="^Failed to open JSON score: EOF while parsing an object at line 1 column 1$"):
        Score.open_json(str(malformed))
    with pytest.raises(ValueError, match="^Invalid score JSON: EOF while parsing an object at line 1 column 1$"):
        Score.from_json("{")


def test_path_must_be_str(tmp_path):
    with pytest.raises(TypeError) as info:
        Score.open(tmp_path / "x.sus")
    assert str(info.value) == "argument 'path': 'PosixPath' object is not an instance of 'str'"
    assert isinstance(info.value.__cause__, TypeError)


def test_json_sources(chart_dict):
    text = json.dumps(chart_dict)
    by_text = Score.from_json(text)
    for score in [Score.from_json(chart_dict), Score.load(chart_dict), Score.from_dict(chart_dict),
                  Score.from_dict(text), Score.from_json(io.StringIO(text)), Score.load(text)]:
        assert score.note_count() == by_text.note_count() == 3
        assert score.title() == "Json Song"
        assert [frac(e.bar) for e in score.events()] == [frac(e.bar) for e in by_text.events()]

    class LinesOnly:
        def readlines(self):
            return [text[:10], text[10:]]

    assert Score.from_json(LinesOnly()).note_count() == 3
    with pytest.raises(TypeError, match="^expected a string or a file-like object$"):
        Score.from_json(12)


def test_load_routing():
    with pytest.raises(ValueError, match="^Invalid score JSON: expected a JSON object$"):
        Score.load("   [1, 2]")
    empty = Score.load("")
    assert (empty.note_count(), empty.event_count()) == (0, 0)
    # from_str never looks at the content
    assert Score.from_str('{"title": "x"}').note_count() == 0
    with pytest.raises(TypeError, match="^argument 'content': "):
        Score.from_str(io.StringIO("x"))


def test_meta_snapshot_and_set_meta(sus_text):
    score = Score.from_str(sus_text)
    before = score.meta
    assert isinstance(before, Meta)
    score.set_meta(title="New")
    assert before.title == "Song" and score.title() == "New" and score.meta.title == "New"
    assert score.artist() == "Band"
    score.set_meta(title=None)
    assert score.title() == "New"
    score.set_meta(subtitle="")
    assert score.meta.subtitle == ""
    with pytest.raises(TypeError, match="^argument 'title': "):
        score.set_meta(artist="changed", title=5)
    assert score.artist() == "Band"
    with pytest.raises(TypeError, match=r"^Score.set_meta\(\) got an unexpected keyword argument 'genre'$"):
        score.set_meta(genre="x")
    meta = score.meta
    assert meta.genre is None and meta.basebpm is None
    names = ["title", "subtitle", "artist", "genre", "designer", "difficulty", "playlevel", "songid", "wave",
             "waveoffset", "jacket", "background", "movie", "movieoffset", "basebpm"]
    for name in names:
        getattr(meta, name)
        with pytest.raises(AttributeError):
            setattr(meta, name, None)


SET_META_FIELDS = ["title", "artist", "difficulty", "playlevel", "jacket", "songid", "subtitle"]


def test_set_meta_reaches_each_named_field():
    untouched = ["genre", "designer", "wave", "waveoffset", "background", "movie", "movieoffset", "basebpm"]
    # by keyword, one at a time: only that field changes
    for name in SET_META_FIELDS:
        score = Score.from_str("")
        score.set_meta(**{name: f"<{name}>"})
        meta = score.meta
        assert {n: getattr(meta, n) for n in SET_META_FIELDS} == {
            n: (f"<{name}>" if n == name else None) for n in SET_META_FIELDS}
        assert all(getattr(meta, n) is None for n in untouched)
    # positionally, in signature order
    score = Score.from_str("")
    score.set_meta(*[f"<{n}>" for n in SET_META_FIELDS])
    assert [getattr(score.meta, n) for n in SET_META_FIELDS] == [f"<{n}>" for n in SET_META_FIELDS]
    assert (score.title(), score.artist(), score.difficulty(), score.playlevel()) == (
        "<title>", "<artist>", "<difficulty>", "<playlevel>")


@pytest.mark.parametrize(
    "kwargs, failing",
    [
        ({"subtitle": 1, "title": 2}, "title"),
        ({"subtitle": 1, "jacket": b"x"}, "jacket"),
        ({"songid": 1.5, "playlevel": 30}, "playlevel"),
        ({"subtitle": ["x"], "title": "ok"}, "subtitle"),
    ],
)
def test_set_meta_converts_in_signature_order_before_changing(kwargs, failing):
    score = Score.from_str("")
    with pytest.raises(TypeError) as info:
        score.set_meta(**kwargs)
    assert str(info.value).startswith(f"argument '{failing}': ")
    assert isinstance(info.value.__cause__, TypeError)
    assert all(getattr(score.meta, n) is None for n in SET_META_FIELDS)


def test_meta_numbers():
    score = Score.from_str('#BASEBPM 1/2\n#MOVIEOFFSET "1.5"\n#BASEBPM 1/0\n')
    assert score.meta.basebpm == 0.5 and score.meta.movieoffset == 1.5
    # a zero denominator does not read; the field keeps its value
    assert Score.from_str("#BASEBPM 1/0\n").meta.basebpm is None


def test_timing_queries():
    score = Score.from_str("#BPM01: 120\n#BPM02: 240\n#00008:01\n#00408:02\n#00412:11\n")
    assert frac(score.get_time(4)) == (8, 1)
    assert frac(score.get_time(Fraction(6))) == (10, 1)
    assert frac(score.get_time("3/2")) == (3, 1)
    assert frac(score.get_time(True)) == (2, 1)
    assert frac(score.get_time(1.5)) == (3, 1)
    assert frac(score.get_time_delta(4, 6)) == (2, 1)
    assert frac(score.get_time_delta(bar_to=4, bar_from=6)) == (-2, 1)
    assert frac(score.get_bar_by_time(10.0)) == (6, 1)
    assert frac(score.get_bar_by_time(Fraction(10))) == (6, 1)
    event = score.get_event(5)
    assert isinstance(event, Event)
    assert frac(event.bar) == (4, 1) and frac(event.bpm) == (240, 1) and frac(event.bar_length) == (4, 1)
    assert event.sentence_length == 4 and event.speed is None and event.section is None and event.text is None
    assert event.bar is not event.bar and frac(event.bar) == frac(event.bar)


def test_one_argument_queries_by_keyword_and_their_binding_errors():
    score = Score.from_str("#BPM01: 120\n#BPM02: 240\n#00008:01\n#00408:02\n#00412:11\n")
    # The keyword form is bound in full; it must answer as the positional one.
    assert frac(score.get_time(bar="11/2")) == frac(score.get_time("11/2")) == (19, 2)
    assert frac(score.get_bar_by_time(time=9.0)) == (5, 1)
    assert frac(score.get_event(bar=5).bar) == (4, 1)
    assert frac(Fraction(7, 3).limit_denominator(max_denominator=2)) == (5, 2)
    cases = [
        (lambda: score.get_time(), "Score.get_time() missing 1 required positional argument: 'bar'"),
        (lambda: score.get_time(1, 2), "Score.get_time() takes 1 positional arguments but 2 were given"),
        (lambda: score.get_time(1, bar=2), "Score.get_time() got multiple values for argument 'bar'"),
        (lambda: score.get_event(at=1), "Score.get_event() got an unexpected keyword argument 'at'"),
        (lambda: score.get_bar_by_time(time="1"), "argument 'time': must be real number, not str"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_timing_argument_errors(sus_text):
    score = Score.from_str(sus_text)
    with pytest.raises(TypeError) as info:
        score.get_time("abc")
    assert str(info.value) == "expected a Fraction-compatible value"
    with pytest.raises(TypeError, match="^argument 'time': "):
        score.get_bar_by_time("1.5")
    assert frac(score.get_time("1.5")) == (3, 1)
    with pytest.raises(TypeError) as info:
        score.get_time_delta(1)
    assert str(info.value) == "Score.get_time_delta() missing 1 required positional argument: 'bar_to'"
    assert internal_failure_message(lambda: score.get_time("1/0")) == "denominator == 0"


def test_events_are_copies(sus_text):
    score = Score.from_str(sus_text)
    events = score.events()
    assert len(events) == score.event_count()
    events.clear()
    assert score.event_count() == 2


def test_markers_become_text_events():
    score = Score.from_str("#00010:11\n#00211:11\n#0021f:21\n")
    assert score.note_count() == 0
    assert [(frac(e.bar), e.text) for e in score.events()] == [
        ((0, 1), "SKILL"), ((2, 1), "FEVER CHANCE!"), ((2, 1), "SUPER FEVER!!")]

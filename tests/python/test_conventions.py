"""What every callable of the module shares: the registered names, the class traits, the text
signatures, argument binding, the two families of argument conversion with their error forms,
and how native failures surface."""

import array
import decimal
import fractions
import io
import pathlib
import sys
import types
import weakref

import pytest

import tavlora_scores_rs as t
from tavlora_scores_rs import Drawing, Event, Fraction, Lyric, Meta, Rebase, Score

NAMES = ["Fraction", "Meta", "Event", "Score", "Lyric", "Rebase", "Drawing", "sus_to_svg", "sus_to_png",
         "sus_to_jpg", "sus_to_jpeg", "score_to_svg", "score_to_png", "score_to_jpg", "score_to_jpeg"]
CHART_LINES = ["#BPM01: 120\n", "#00008:01\n", "#00212:11\n", "#00515:11\n"]
CHART = "".join(CHART_LINES)
RASTER_MESSAGE = "PNG/JPEG output requires the `skia-image` feature; install `tavlora-scores-rs-skia-image` or "


def frac(f):
    return (f.numerator, f.denominator)


@pytest.fixture
def chart(sus_file):
    return str(sus_file)


def instances():
    score = Score.from_str(CHART)
    return {"Fraction": Fraction(1, 2), "Meta": score.meta, "Event": score.events()[0], "Score": score,
            "Lyric": Lyric.load("1: a"), "Rebase": Rebase.from_json("{}"), "Drawing": Drawing()}


def raw_doc(obj, name):
    """The doc string as written, rebuilt from what the interpreter splits off it."""
    signature = obj.__text_signature__
    doc = obj.__doc__ or ""
    return doc if signature is None else f"{name}{signature}\n--\n\n{doc}"


# ---- module and class registry ----


def test_module_attributes():
    assert t.__all__ == NAMES
    assert [n for n in vars(t) if not n.startswith("__")] == NAMES  # set in registration order
    assert {n for n in vars(t) if n.startswith("__")} <= {"__name__", "__doc__", "__package__", "__loader__",
                                                          "__spec__", "__file__", "__all__"}
    assert t.__name__ == "tavlora_scores_rs" and t.__doc__ == ""
    for name in NAMES[:7]:
        assert isinstance(getattr(t, name), type)
    for name in NAMES[7:]:
        f = getattr(t, name)
        assert type(f).__name__ == "builtin_function_or_method"
        assert f.__self__ is t and f.__module__ == "tavlora_scores_rs" and f.__name__ == name


DRAWING_SIGNATURE = ("(score=None, lyric=None, style_sheet=None, note_host=None, skill=False, music_meta=None, "
                     "target_segment_seconds=None, generator=None, note_asset_extension=None, font_paths=None, "
                     "font_dirs=None)")

# class, type doc as written, constructible, public members in table order
CLASSES = [
    (Fraction, "Fraction(numerator, denominator=1)\n--\n\n", True,
     ["limit_denominator", "numerator", "denominator"]),
    (Meta, "", False,
     ["title", "subtitle", "artist", "genre", "designer", "difficulty", "playlevel", "songid", "wave",
      "waveoffset", "jacket", "background", "movie", "movieoffset", "basebpm"]),
    (Event, "Lightweight event view exposed to Python", False,
     ["bar", "bpm", "bar_length", "sentence_length", "speed", "section", "text"]),
    (Score, "Python wrapper for Score", False,
     ["open", "open_sus", "open_json", "from_str", "from_json", "from_dict", "load", "set_meta", "note_count",
      "event_count", "title", "artist", "difficulty", "playlevel", "events", "get_time", "get_event",
      "get_time_delta", "get_bar_by_time", "format_of", "notes", "note_columns", "facts", "meta"]),
    (Lyric, "Python wrapper for Lyric", False, ["load", "word_count"]),
    (Rebase, "Python wrapper for Rebase", False,
     ["load", "from_json", "from_dict", "load_from_dict", "apply", "rebase"]),
    (Drawing, "Drawing" + DRAWING_SIGNATURE + "\n--\n\nPython wrapper for Drawing", True,
     ["svg", "png", "jpg", "jpeg", "set_font_paths", "add_font_path", "set_font_dirs", "add_font_dir",
      "layout", "page_layout", "picture", "note_size", "time_height", "lane_width"]),
]


@pytest.mark.parametrize("cls, doc, constructible, members", CLASSES, ids=[c[0].__name__ for c in CLASSES])
def test_class_traits(cls, doc, constructible, members):
    name = cls.__name__
    assert cls.__module__ == "builtins" and cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert raw_doc(cls, name) == doc
    assert [m for m in vars(cls) if not m.startswith("__")] == members
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if not constructible:
        with pytest.raises(TypeError):
            cls()
    # class attributes stay assignable
    cls.extra_attribute = 1
    assert cls.extra_attribute == 1
    del cls.extra_attribute
    obj = instances()[name]
    assert type(obj) is cls
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.extra_attribute = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


def test_properties_refuse_assignment_and_deletion():
    objs = instances()
    read_only = [(objs["Fraction"], "numerator"), (objs["Meta"], "title"), (objs["Meta"], "basebpm"),
                 (objs["Event"], "bar"), (objs["Score"], "meta")]
    for obj, name in read_only:
        before = getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, before)
        with pytest.raises(AttributeError):
            delattr(obj, name)
    drawing = objs["Drawing"]
    for name in ("note_size", "time_height", "lane_width"):
        before = getattr(drawing, name)
        with pytest.raises(AttributeError):
            delattr(drawing, name)
        assert getattr(drawing, name) == before


# ---- text signatures and doc strings ----

JPEG_PARAMS = ", jpeg_quality=90"
FUNCTION_PARAMS = ("{}, note_host=None, style_sheet=None, rebase_json=None, lyric_content=None, skill=False, "
                   "music_meta=None, target_segment_seconds=None, generator=None, note_asset_extension=None, "
                   "font_paths=None, font_dirs=None")
SVG_DOC = "Convenience function: parse a score file and generate SVG in one call"
PNG_DOC = "Convenience function: parse a score file and generate PNG bytes in one call"
JPEG_DOC = "Convenience function: parse a score file and generate JPEG bytes in one call"
SKIA = "via direct Skia rendering"

# owner, name, parameters in the text signature, doc text after the signature
SIGNATURES = [
    (Fraction, "limit_denominator", "$self, max_denominator", ""),
    (Score, "open", "path", "Open and parse a score file (.sus or Tavlora custom chart JSON)"),
    (Score, "open_sus", "path", "Open and parse a .sus file"),
    (Score, "open_json", "path", "Open and parse Tavlora custom chart JSON"),
    (Score, "from_str", "content", "Parse from .sus string content"),
    (Score, "from_json", "value", "Parse from Tavlora custom chart JSON string, dict, or file-like object"),
    (Score, "from_dict", "dict", "Load from a Python dict"),
    (Score, "load", "value", "Load from .sus string content, JSON string content, dict, or file-like object"),
    (Score, "set_meta",
     "$self, title=None, artist=None, difficulty=None, playlevel=None, jacket=None, songid=None, subtitle=None",
     "Set metadata fields (keyword args, all optional)"),
    (Score, "note_count", "$self", "Get the number of active notes"),
    (Score, "event_count", "$self", "Get the number of events"),
    (Score, "title", "$self", "Get the title"),
    (Score, "artist", "$self", "Get the artist"),
    (Score, "difficulty", "$self", "Get the difficulty"),
    (Score, "playlevel", "$self", "Get the play level"),
    (Score, "events", "$self", "Get all events as a list of Event objects"),
    (Score, "get_time", "$self, bar", ""),
    (Score, "get_event", "$self, bar", ""),
    (Score, "get_time_delta", "$self, bar_from, bar_to", ""),
    (Score, "get_bar_by_time", "$self, time", ""),
    (Score, "format_of", "text, path=None",
     'Get the reader that Score.load picks for a text, or Score.open for a file of that path: "json" or "sus"'),
    (Score, "notes", "$self", "Get the active notes in score order as read-only records"),
    (Score, "note_columns", "$self, fields",
     "Get the named fields of the active notes in score order, as a dict of one list per field"),
    (Score, "facts", "$self",
     "Get the facts of the chart as a dict: notes by kind, times, tempo, speed changes, markers, peak and "
     "notes per second"),
    (Lyric, "load", "content", "Load lyrics from a string or a file-like object"),
    (Lyric, "word_count", "$self", "Get the number of words"),
    (Rebase, "load", "value", ""),
    (Rebase, "from_json", "json_str", "Load from JSON string"),
    (Rebase, "from_dict", "dict", "Load from a Python dict (serialised to JSON internally)"),
    (Rebase, "load_from_dict", "dict", ""),
    (Rebase, "apply", "$self, score", "Apply rebase to a score"),
    (Rebase, "rebase", "$self, score", ""),
    (Drawing, "svg", "$self, score=None, lyric=None", "Generate SVG string from a score"),
    (Drawing, "png", "$self, score=None, lyric=None", "Generate PNG bytes from a score " + SKIA),
    (Drawing, "jpg", "$self, score=None, lyric=None" + JPEG_PARAMS, "Generate JPEG bytes from a score " + SKIA),
    (Drawing, "jpeg", "$self, score=None, lyric=None" + JPEG_PARAMS, "Generate JPEG bytes from a score " + SKIA),
    (Drawing, "set_font_paths", "$self, paths", ""),
    (Drawing, "add_font_path", "$self, path", ""),
    (Drawing, "set_font_dirs", "$self, dirs", ""),
    (Drawing, "add_font_dir", "$self, dir", ""),
    (Drawing, "layout", "$self, score=None",
     "Get the page layout of the SVG: page size, constants, columns and active notes"),
    (Drawing, "page_layout", "$self, score=None",
     "Get the page layout of the SVG without its notes: page size, constants and columns"),
    (Drawing, "picture", "$self, score=None, lyric=None, theme=None, artwork=None, fit_text=False",
     "Generate the SVG document as UTF-8 bytes: theme is CSS appended to the style sheet, artwork maps image "
     "names to their bytes or URLs (each image defined once), fit_text fits the title, subtitle and bar labels "
     "to the page"),
    (t, "sus_to_svg", FUNCTION_PARAMS.format("sus_path"), SVG_DOC),
    (t, "sus_to_png", FUNCTION_PARAMS.format("sus_path"), PNG_DOC),
    (t, "sus_to_jpg", FUNCTION_PARAMS.format("sus_path") + JPEG_PARAMS, JPEG_DOC),
    (t, "sus_to_jpeg", FUNCTION_PARAMS.format("sus_path") + JPEG_PARAMS, JPEG_DOC),
    (t, "score_to_svg", FUNCTION_PARAMS.format("score_path"), SVG_DOC),
    (t, "score_to_png", FUNCTION_PARAMS.format("score_path"), PNG_DOC),
    (t, "score_to_jpg", FUNCTION_PARAMS.format("score_path") + JPEG_PARAMS, JPEG_DOC),
    (t, "score_to_jpeg", FUNCTION_PARAMS.format("score_path") + JPEG_PARAMS, JPEG_DOC),
]


def signature_id(row):
    owner = row[0].__name__ if isinstance(row[0], type) else "module"
    return f"{owner}.{row[1]}"


def test_every_callable_is_listed():
    listed = {signature_id(row) for row in SIGNATURES}
    expected = {f"{cls.__name__}.{m}" for cls, _, _, members in CLASSES for m in members
                if not isinstance(vars(cls)[m], types.GetSetDescriptorType)}
    expected |= {f"module.{n}" for n in NAMES[7:]}
    assert listed == expected


@pytest.mark.parametrize("owner, name, params, doc", SIGNATURES, ids=[signature_id(r) for r in SIGNATURES])
def test_doc_strings_carry_the_text_signature(owner, name, params, doc):
    f = getattr(owner, name)
    assert raw_doc(f, name) == f"{name}({params})\n--\n\n{doc}"
    static = isinstance(owner, type) and isinstance(vars(owner)[name], staticmethod)
    assert static == (not params.startswith("$self") and owner is not t)


# ---- argument binding ----


def binding_cases():
    objs = instances()
    # display name, bound callable, parameters, number required
    rows = [("Fraction.__new__()", Fraction, ["numerator", "denominator"], 1),
            ("Drawing.__new__()", Drawing, [p.split("=")[0] for p in DRAWING_SIGNATURE[1:-1].split(", ")], 0),
            ("Rebase.__call__()", objs["Rebase"], ["score"], 1)]
    for owner, name, params, _ in SIGNATURES:
        names = [p.split("=")[0] for p in params.split(", ") if p and p != "$self"]
        if not names:
            continue
        display = f"{name}()" if owner is t else f"{owner.__name__}.{name}()"
        target = getattr(objs[owner.__name__], name) if params.startswith("$self") else getattr(owner, name)
        rows.append((display, target, names, sum("=" not in p for p in params.split(", ") if p != "$self")))
    return rows


BINDINGS = binding_cases()


@pytest.mark.parametrize("display, f, params, required", BINDINGS, ids=[b[0] for b in BINDINGS])
def test_binding_errors(display, f, params, required):
    def message(*args, **kwargs):
        with pytest.raises(TypeError) as info:
            f(*args, **kwargs)
        return str(info.value)

    many = len(params) + 1
    took = str(len(params)) if required == len(params) else f"from {required} to {len(params)}"
    assert message(*[None] * many) == f"{display} takes {took} positional arguments but {many} were given"
    given = [None] * max(required, 1)
    assert message(*given[:required], zzz=1) == f"{display} got an unexpected keyword argument 'zzz'"
    assert message(*given, **{params[0]: None}) == f"{display} got multiple values for argument '{params[0]}'"
    if required:
        text = message()
        noun = "argument" if required == 1 else "arguments"
        assert text.startswith(f"{display} missing {required} required positional {noun}: '{params[0]}'")
        assert all(f"'{p}'" in text for p in params[:required])
        # every parameter also binds by keyword; only the missing one is reported
        if required > 1:
            last = params[required - 1]
            assert message(**{p: None for p in params[:required - 1]}) == (
                f"{display} missing 1 required positional argument: '{last}'")


def test_no_argument_methods_refuse_arguments():
    objs = instances()
    for owner, name, params, _ in SIGNATURES:
        if params == "$self":
            with pytest.raises(TypeError):
                getattr(objs[owner.__name__], name)(None)


def test_binding_comes_before_conversion(chart):
    with pytest.raises(TypeError, match=r"^sus_to_svg\(\) got an unexpected keyword argument 'x'$"):
        t.sus_to_svg(5, skill=None, x=1)
    with pytest.raises(TypeError, match=r"^Score\.get_time_delta\(\) missing 1"):
        Score.from_str(CHART).get_time_delta("abc")
    assert isinstance(t.sus_to_svg(chart, None, None, None, None, False, None, None, None, None, None, None), str)


# ---- standard conversions ----


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Raises:
    """__index__ and __float__ both raise the given error."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __float__(self):
        raise self.error


class Str(str):
    pass


class Dict(dict):
    pass


PREFIXED = [
    # call, argument name, message of the conversion's TypeError (None: the interpreter's own)
    (lambda: Score.open(pathlib.Path("a.sus")), "path", "'PosixPath' object is not an instance of 'str'"),
    (lambda: Score.open(None), "path", "'None' is not an instance of 'str'"),
    (lambda: Score.open_json(b"a.json"), "path", "'bytes' object is not an instance of 'str'"),
    (lambda: Rebase.from_json({}), "json_str", "'dict' object is not an instance of 'str'"),
    (lambda: Drawing().add_font_dir(3), "dir", "'int' object is not an instance of 'str'"),
    (lambda: Score.from_str(CHART).set_meta(songid=5), "songid", "'int' object is not an instance of 'str'"),
    (lambda: Drawing(generator=1.5), "generator", "'float' object is not an instance of 'str'"),
    (lambda: Drawing(skill=1), "skill", "'int' object is not an instance of 'bool'"),
    (lambda: Drawing(skill=None), "skill", "'NoneType' object is not an instance of 'bool'"),
    (lambda: t.sus_to_svg("a", skill="yes"), "skill", "'str' object is not an instance of 'bool'"),
    (lambda: Drawing(target_segment_seconds="2"), "target_segment_seconds", None),
    (lambda: Drawing(target_segment_seconds=Raises(TypeError("no float"))), "target_segment_seconds", "no float"),
    (lambda: Score.from_str(CHART).get_bar_by_time("1.5"), "time", None),
    (lambda: Fraction("1"), "numerator", None),
    (lambda: Fraction(1, None), "denominator", None),
    (lambda: Fraction(1, 2).limit_denominator(2.0), "max_denominator", None),
    (lambda: Drawing().jpg(Score.from_str(""), jpeg_quality=None), "jpeg_quality", None),
    (lambda: t.score_to_jpeg("a", jpeg_quality=9.0), "jpeg_quality", None),
    (lambda: setattr(Drawing(), "note_size", "16"), "v", None),
    (lambda: setattr(Drawing(), "time_height", None), "v", None),
    (lambda: Drawing(font_paths="a.ttf"), "font_paths", None),
    (lambda: Drawing().set_font_paths(5), "paths", "'int' object is not an instance of 'Sequence'"),
    (lambda: Drawing().set_font_dirs({"a": 1}), "dirs", "'dict' object is not an instance of 'Sequence'"),
    (lambda: t.score_to_svg("a", font_dirs=["a", 2]), "font_dirs", "'int' object is not an instance of 'str'"),
    (lambda: Drawing(font_paths=[None]), "font_paths", "'None' is not an instance of 'str'"),
    (lambda: Drawing(music_meta=[]), "music_meta", "'list' object is not an instance of 'dict'"),
    (lambda: Rebase.from_json("{}").apply(5), "score", "'int' object is not an instance of 'Score'"),
    (lambda: Rebase.from_json("{}")(Lyric.load("")), "score", "'Lyric' object is not an instance of 'Score'"),
    (lambda: Drawing(lyric=Score.from_str("")), "lyric", "'Score' object is not an instance of 'Lyric'"),
    (lambda: Drawing().svg(lyric=1), "lyric", "'int' object is not an instance of 'Lyric'"),
    (lambda: Drawing().png(score="chart"), "score", "'str' object is not an instance of 'Score'"),
    (lambda: t.sus_to_svg("a", rebase_json={}), "rebase_json", "'dict' object is not an instance of 'str'"),
    (lambda: t.sus_to_png("a", lyric_content=io.StringIO("")), "lyric_content",
     "'StringIO' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call, name, text", PREFIXED)
def test_standard_conversion_errors_are_prefixed_and_chained(call, name, text):
    with pytest.raises(TypeError) as info:
        call()
    cause = info.value.__cause__
    assert type(info.value) is TypeError and isinstance(cause, TypeError)
    assert str(info.value) == f"argument '{name}': {cause}"
    if text is not None:
        assert str(cause) == text


OUT_OF_RANGE = "out of range integral type conversion attempted"
LONG_OVERFLOW = None
try:
    array.array("l", [2**64])
except OverflowError as error:
    LONG_OVERFLOW = str(error)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Drawing(Score.from_str("")).jpg(jpeg_quality=256), OUT_OF_RANGE),
        (lambda: Drawing().jpeg(jpeg_quality=-1), OUT_OF_RANGE),
        (lambda: t.sus_to_jpg("/no/such/file.sus", jpeg_quality=256), OUT_OF_RANGE),
        (lambda: setattr(Drawing(), "note_size", 2**31), OUT_OF_RANGE),
        (lambda: setattr(Drawing(), "lane_width", Index(-2**31 - 1)), OUT_OF_RANGE),
        (lambda: Fraction(2**63), LONG_OVERFLOW),
        (lambda: Fraction(1, -2**63 - 1), LONG_OVERFLOW),
        (lambda: setattr(Drawing(), "note_size", 2**64), LONG_OVERFLOW),
        (lambda: Drawing(target_segment_seconds=10**400), None),
    ],
)
def test_overflow_errors_keep_no_prefix(call, message):
    with pytest.raises(OverflowError) as info:
        call()
    assert not str(info.value).startswith("argument")
    if message is not None:
        assert str(info.value) == message


@pytest.mark.skipif(array.array("l").itemsize != 8, reason="C long is not 64 bits wide")
def test_beyond_64_bits_is_the_interpreters_long_overflow():
    assert LONG_OVERFLOW is not None
    with pytest.raises(OverflowError) as info:
        Fraction(-(2**70))
    assert str(info.value) == LONG_OVERFLOW


def test_errors_from_user_protocols_pass_unchanged():
    error = ValueError("from user code")
    for call in (lambda: setattr(Drawing(), "note_size", Raises(error)),
                 lambda: Drawing(target_segment_seconds=Raises(error)),
                 lambda: Fraction(1, Raises(error))):
        with pytest.raises(ValueError) as info:
            call()
        assert info.value is error


def test_standard_conversions_accept_their_kinds():
    assert Score.from_str(Str(CHART)).note_count() == Score.from_str(CHART).note_count() == 2
    drawing = Drawing(target_segment_seconds=Index(3), font_paths=("a", Str("b")), music_meta=Dict(), skill=True)
    drawing.note_size = Index(20)
    drawing.time_height = 300
    drawing.lane_width = True
    assert (drawing.note_size, drawing.time_height, drawing.lane_width) == (20, 300.0, 1)
    assert type(drawing.time_height) is float
    drawing.set_font_dirs(["a", "b"])
    assert frac(Fraction(Index(6), Index(-4))) == (-3, 2)
    score = Score.from_str(CHART)
    assert frac(score.get_bar_by_time(Fraction(3, 1))) == frac(score.get_bar_by_time(Index(3))) == (3, 2)


def test_numpy_bool_is_a_flag():
    numpy = pytest.importorskip("numpy")
    score = Score.from_str("#00010:11\n#00212:11\n")
    assert Drawing(score, skill=numpy.bool_(True)).svg() == Drawing(score, skill=True).svg()
    assert Drawing(score, skill=numpy.bool_(False)).svg() == Drawing(score).svg()


# ---- the module's own conversions ----


class ReadOnly:
    def __init__(self, value):
        self.value = value

    def read(self):
        return self.value


class LinesOnly:
    def __init__(self, lines):
        self.lines = lines

    def readlines(self):
        return self.lines


class Both(ReadOnly):
    def readlines(self):
        raise AssertionError("read() comes first")


class LookupFails:
    def __init__(self, error):
        self.error = error

    @property
    def read(self):
        raise self.error

    def readlines(self):
        return CHART_LINES


def test_text_sources():
    expected = Score.from_str(CHART).note_count()
    for source in (CHART, Str(CHART), io.StringIO(CHART), ReadOnly(CHART), LinesOnly(CHART_LINES),
                   LinesOnly(tuple(CHART_LINES)), Both(CHART), LookupFails(AttributeError("read"))):
        assert Score.load(source).note_count() == expected
    assert Lyric.load(LinesOnly(["1: a\n", "1: b"])).word_count() == 2  # joined with nothing between


def test_text_source_errors_carry_no_prefix():
    cases = [
        (5, TypeError, "expected a string or a file-like object"),
        (b"#BPM01: 120", TypeError, "expected a string or a file-like object"),
        (None, TypeError, "expected a string or a file-like object"),
        (io.BytesIO(b"1: a"), TypeError, "'bytes' object is not an instance of 'str'"),
        (ReadOnly(None), TypeError, "'None' is not an instance of 'str'"),
        (LinesOnly("1: a"), TypeError, None),  # a str is not taken as a list of lines
        (LinesOnly([b"1: a"]), TypeError, "'bytes' object is not an instance of 'str'"),
        (LinesOnly(5), TypeError, "'int' object is not an instance of 'Sequence'"),
        (LookupFails(KeyError("lookup")), KeyError, None),
    ]
    for load in (Lyric.load, Score.load, Score.from_json, Rebase.load):
        for value, exc, message in cases:
            with pytest.raises(exc) as info:
                load(value)
            assert not str(info.value).startswith("argument")
            assert info.value.__cause__ is None
            if message is not None:
                assert str(info.value) == message


def test_read_is_called_without_checking_it():
    class NotCallable:
        read = "text"

    with pytest.raises(TypeError) as info:
        Lyric.load(NotCallable())
    assert "not callable" in str(info.value)
    error = OSError("disk gone")

    class Failing:
        def read(self):
            raise error

    for load in (Lyric.load, Score.load, Rebase.load):
        with pytest.raises(OSError) as info:
            load(Failing())
        assert info.value is error


@pytest.fixture
def recorded_dumps(monkeypatch):
    """Replaces the json module seen by `import json` with one that records its calls."""
    import json as real

    calls = []

    def dumps(*args, **kwargs):
        calls.append((args, kwargs))
        return real.dumps(*args, **kwargs)

    fake = types.ModuleType("json")
    fake.dumps = dumps
    monkeypatch.setitem(sys.modules, "json", fake)
    return calls


def test_dicts_go_through_json_dumps(recorded_dumps):
    doc = {"offset": 0.5, "events": [{"bar": 0, "bpm": 150}]}
    Rebase.from_dict(doc)
    Rebase.load_from_dict(doc)
    Rebase.load(Dict(doc))
    Score.from_json({"NoteList": []})
    Score.from_dict(Dict())
    Score.load({})
    assert [type(args[0]) for args, _ in recorded_dumps] == [dict, dict, Dict, dict, Dict, dict]
    assert all(len(args) == 1 and kwargs == {} for args, kwargs in recorded_dumps)
    # from_dict hands any value to dumps; a JSON string document reads as an empty rebase
    Rebase.from_dict("not a dict")
    assert recorded_dumps[-1][0] == ("not a dict",)
    recorded_dumps.clear()
    Score.from_json("{}")
    Rebase.load("{}")
    assert recorded_dumps == []  # text is not serialised


def test_json_dumps_failures_pass_unchanged():
    for call in (lambda: Rebase.from_dict({"a": {1, 2}}), lambda: Score.from_json({"a": object()}),
                 lambda: Rebase.load({"a": b"x"})):
        with pytest.raises(TypeError) as info:
            call()
        assert "JSON serializable" in str(info.value) and info.value.__cause__ is None
    with pytest.raises(ValueError, match="^Invalid rebase dict: "):
        Rebase.from_dict({"offset": float("nan")})


FRACTION_LIKE = [
    (Fraction(3, 2), (3, 2)),
    (True, (1, 1)),
    (4, (4, 1)),
    (Index(5), (5, 1)),
    (1.5, (3, 2)),
    (fractions.Fraction(3, 2), (3, 2)),
    (decimal.Decimal("0.25"), (1, 4)),
    (Raises(TypeError("x")), None),
    ("3/2", (3, 2)),
    (" 3 / 4 ", (3, 4)),
    ("1.5", (3, 2)),
    ("-7", (-7, 1)),
    (Str("1/4"), (1, 4)),
]


def test_fraction_like_values():
    score = Score.from_str(CHART)  # 120 BPM, four beats: two seconds a bar
    for value, bar in FRACTION_LIKE:
        if bar is None:
            with pytest.raises(TypeError) as info:
                score.get_time(value)
            assert str(info.value) == "expected a Fraction-compatible value" and info.value.__cause__ is None
            continue
        seconds = fractions.Fraction(*bar) * 2
        expected = (seconds.numerator, seconds.denominator)
        assert frac(score.get_time(value)) == expected, value
        assert frac(score.get_time_delta(0, value)) == expected, value


def test_fraction_like_steps_discard_their_errors():
    class IndexFailsFloatWorks:
        def __index__(self):
            raise ValueError("not an integer")

        def __float__(self):
            return 0.75

    score = Score.from_str(CHART)
    assert frac(score.get_time(IndexFailsFloatWorks())) == (3, 2)
    for value in ("abc", "1.5/2", "", None, [], b"1", Raises(ValueError("x"))):
        for call in (score.get_time, score.get_event, lambda v: score.get_time_delta(v, 1),
                     lambda v: score.get_time_delta(1, v)):
            with pytest.raises(TypeError) as info:
                call(value)
            assert str(info.value) == "expected a Fraction-compatible value"


class Recorder:
    """Records which of its conversion hooks run, in order; each returns or raises its value."""

    def __init__(self, log, index=None, float_=None):
        self.log, self.index, self.float_ = log, index, float_

    def __index__(self):
        self.log.append("index")
        if isinstance(self.index, BaseException):
            raise self.index
        return self.index

    def __float__(self):
        self.log.append("float")
        if isinstance(self.float_, BaseException):
            raise self.float_
        return self.float_


class IntOwnIndex(int):
    def __index__(self):
        raise AssertionError("an int's own value is read, not its __index__")


class FloatOwnFloat(float):
    def __float__(self):
        raise AssertionError("a float's own value is read, not its __float__")


class FloatWithIndex(float):
    def __index__(self):
        return 7


class StrWithFloat(str):
    def __float__(self):
        return 0.25


class StrWithIndex(str):
    def __index__(self):
        return 3


def test_fraction_like_dispatch_by_type():
    # Exact types and their subclasses must convert alike: subclasses may add hooks that
    # the exact types lack, and those hooks run in the order integer, float, text.
    big = 2**70
    cases = [
        (True, (1, 1)),
        (False, (0, 1)),
        (-3, (-3, 1)),
        (2**63 - 1, (2**63 - 1, 1)),
        (-(2**63), (-(2**63), 1)),
        (2**63, (2**63 - 1, 1)),  # past 64 bits an int is taken as a float
        (-big, (-(2**63), 1)),
        (IntOwnIndex(6), (6, 1)),
        (0.5, (1, 2)),
        (-0.0, (0, 1)),
        (float("nan"), (0, 1)),
        (FloatOwnFloat(0.25), (1, 4)),
        (FloatWithIndex(0.5), (7, 1)),
        ("5/10", (1, 2)),
        ("\u30003\u3000", (3, 1)),
        (StrWithFloat("9"), (1, 4)),
        (StrWithIndex("9"), (3, 1)),
        (Str(" 2 "), (2, 1)),
    ]
    score = Score.from_str("#BPM01: 240\n#00008:01\n")  # one second a bar
    for value, expected in cases:
        assert frac(score.get_time(value)) == expected, value
        assert frac(score.get_time_delta(0, value)) == expected, value
    for value in (10**400, "nan/2", "", Str("x"), b"1", None, object()):
        with pytest.raises(TypeError) as info:
            Score.from_str(CHART).get_time(value)
        assert str(info.value) == "expected a Fraction-compatible value" and info.value.__cause__ is None, value


def test_fraction_like_hooks_run_in_order_and_interrupts_pass():
    score = Score.from_str(CHART)
    log = []
    assert frac(score.get_time(Recorder(log, index=ValueError("no"), float_=0.5))) == (1, 1)
    assert log == ["index", "float"]
    log.clear()
    assert frac(score.get_time(Recorder(log, index=2, float_=0.5))) == (4, 1)
    assert log == ["index"]
    for index, float_, ran in ((KeyboardInterrupt(), 0.5, ["index"]),
                               (TypeError("no"), KeyboardInterrupt(), ["index", "float"])):
        log.clear()
        with pytest.raises(KeyboardInterrupt):
            score.get_time(Recorder(log, index=index, float_=float_))
        assert log == ran
    # the score is usable again: the interrupt released its borrow
    assert frac(score.get_time(1)) == (2, 1)


# ---- failures ----


def internal_failure(call):
    try:
        call()
    except Exception as e:  # a plain handler must not see it
        raise AssertionError(f"caught as Exception: {e!r}")
    except BaseException as e:
        return e
    raise AssertionError("no failure")


def test_internal_failures():
    score = Score.from_str(CHART)
    failures = [internal_failure(lambda: Fraction(1, 0)),
                internal_failure(lambda: Fraction(5, 3).limit_denominator(0)),
                internal_failure(lambda: score.get_time("2/0"))]
    cls = type(failures[0])
    assert all(type(f) is cls for f in failures)
    assert cls.__bases__ == (BaseException,)
    assert not issubclass(cls, Exception)
    assert [f.args for f in failures] == [("denominator == 0",), ("attempt to divide by zero",),
                                          ("denominator == 0",)]
    # everything stays usable afterwards, the score's borrow included
    assert frac(score.get_time(1)) == (2, 1)
    score.set_meta(title="still")
    assert score.title() == "still"


def test_file_errors_are_plain_os_errors(tmp_path):
    missing = str(tmp_path / "missing.sus")
    calls = [(Score.open, "Failed to open score: "), (Score.open_sus, "Failed to open SUS score: "),
             (Score.open_json, "Failed to open JSON score: "), (t.sus_to_svg, "Failed to open score: "),
             (t.score_to_jpeg, "Failed to open score: ")]
    for call, prefix in calls:
        with pytest.raises(OSError) as info:
            call(missing)
        assert type(info.value) is OSError
        assert info.value.args == (prefix + "No such file or directory (os error 2)",)
        assert info.value.errno is None and info.value.filename is None


def test_conversions_run_in_signature_order(chart):
    cases = [
        (lambda: t.sus_to_jpg(5, skill=None, jpeg_quality=256), TypeError, "argument 'sus_path': "),
        (lambda: t.sus_to_jpg(chart, font_dirs=5, jpeg_quality=256), TypeError, "argument 'font_dirs': "),
        (lambda: t.sus_to_jpg("/no/such.sus", jpeg_quality=256), OverflowError, OUT_OF_RANGE),
        (lambda: t.sus_to_png("/no/such.sus", rebase_json="["), OSError, "Failed to open score: "),
        (lambda: t.sus_to_png(chart, rebase_json="[", music_meta={"fever_score": "x"}), ValueError,
         "Invalid rebase JSON: "),
        (lambda: t.sus_to_png(chart, music_meta={"fever_score": "x"}), TypeError, "must be real number"),
        (lambda: t.sus_to_png(chart), RuntimeError, RASTER_MESSAGE),
        (lambda: Drawing(score=5, skill=None), TypeError, "argument 'score': "),
        (lambda: Drawing(style_sheet=1, note_host=1), TypeError, "argument 'style_sheet': "),
        (lambda: Drawing(font_paths=5, music_meta={"fever_score": "x"}), TypeError, "argument 'font_paths': "),
        (lambda: Drawing().jpg(lyric=5, jpeg_quality=256), TypeError, "argument 'lyric': "),
        (lambda: Drawing().jpg(jpeg_quality=256), OverflowError, OUT_OF_RANGE),
        (lambda: Drawing().png(), TypeError, "score is required when Drawing was created without one"),
        (lambda: Score.from_str("").set_meta(title=1, artist=2), TypeError, "argument 'title': "),
        (lambda: Score.from_str("").get_time_delta("x", "1/0"), TypeError, "expected a Fraction-compatible value"),
    ]
    for call, exc, start in cases:
        with pytest.raises(exc) as info:
            call()
        assert str(info.value).startswith(start)

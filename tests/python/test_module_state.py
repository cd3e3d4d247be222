"""The module's classes belong to the module object that made them: a subinterpreter and a second
import each get their own, and dropping a module releases them."""

import gc
import importlib
import json
import sys
import textwrap
import weakref
from importlib import resources

import pytest
from conftest import internal_failure

import tavlora_scores_rs
from tavlora_scores_rs import Drawing, Fraction, Score

EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"
CHART = "#BPM01: 120\n#00008:01\n#00212:11\n#00515:11\n"


def internal_failure_class(module):
    return internal_failure_class_of(lambda: module.Fraction(1, 0))


def internal_failure_class_of(call):
    return type(internal_failure(call))


def interpreters_module():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    pytest.skip("this interpreter has no subinterpreter module (_interpreters or _xxsubinterpreters)")


# Runs in a subinterpreter; writes what it saw to a JSON file.
SUBINTERPRETER_SCRIPT = """
import json, sys
sys.path[:] = {path!r}
import tavlora_scores_rs as t
score = t.Score.open({chart!r})
bar_time = score.get_time(t.Fraction(7, 2))
svg = t.Drawing(score).svg()
try:
    t.Fraction(1, 0)
except BaseException as e:
    failure = e
seen = {{
    "class_ids": [id(getattr(t, name)) for name in t.__all__[:7]],
    "all": t.__all__,
    "modules": [getattr(t, name).__module__ for name in t.__all__[:7]],
    "time_is_fraction": type(bar_time) is t.Fraction,
    "time": str(bar_time),
    "failure": [type(failure).__name__, [c.__name__ for c in type(failure).__bases__], str(failure),
                id(type(failure))],
}}
with open({out!r}, "w") as f:
    json.dump(seen, f)
with open({svg_out!r}, "w") as f:
    f.write(svg)
"""


def test_a_subinterpreter_has_classes_of_its_own(tmp_path):
    interpreters = interpreters_module()
    t = tavlora_scores_rs
    score = Score.open(str(EXAMPLE))
    main_svg = Drawing(score).svg()
    main_time = str(score.get_time(Fraction(7, 2)))
    main_failure = internal_failure_class(t)
    for run in range(2):  # a second interpreter after the first one is gone
        out, svg_out = tmp_path / f"seen{run}.json", tmp_path / f"svg{run}.svg"
        script = textwrap.dedent(SUBINTERPRETER_SCRIPT).format(path=sys.path, chart=str(EXAMPLE), out=str(out),
                                                              svg_out=str(svg_out))
        interp = interpreters.create()
        try:
            failure = interpreters.run_string(interp, script)  # newer interpreters return the error
            assert failure is None, failure
        finally:
            interpreters.destroy(interp)
        seen = json.loads(out.read_text())
        main_ids = [id(getattr(t, name)) for name in t.__all__[:7]]
        # While the main interpreter's classes are alive, a class of the same address would be the same object.
        assert set(seen["class_ids"]).isdisjoint(main_ids)
        assert seen["all"] == t.__all__ and seen["modules"] == ["builtins"] * 7
        assert seen["time_is_fraction"] and seen["time"] == main_time
        assert seen["failure"][:3] == [main_failure.__name__, ["BaseException"], "denominator == 0"]
        assert seen["failure"][3] != id(main_failure)
        assert svg_out.read_text() == main_svg


def use(module):
    """Everything a caller does with a module object; returns what it rendered."""
    score = module.Score.from_str(CHART)
    assert type(score.get_time(1)) is module.Fraction
    assert [type(e) for e in score.events()] == [module.Event] * len(score.events())
    assert type(score.meta) is module.Meta
    rebased = module.Rebase.from_json('{"events": [{"bar": 0, "bpm": 60}]}')(score)
    assert type(rebased) is module.Score
    drawing = module.Drawing(rebased, module.Lyric.load("1: a"))
    return drawing.svg(), module.sus_to_svg.__self__ is module


def test_the_module_imports_again_with_classes_of_its_own(monkeypatch):
    original = tavlora_scores_rs
    monkeypatch.delitem(sys.modules, "tavlora_scores_rs")

    def import_and_use():
        fresh = importlib.import_module("tavlora_scores_rs")
        assert fresh is not original
        assert fresh.__all__ == original.__all__
        for name in original.__all__[:7]:
            assert getattr(fresh, name) is not getattr(original, name)
            assert getattr(fresh, name).__module__ == "builtins"
        assert use(fresh) == use(original)
        failure = internal_failure_class(fresh)
        assert failure is not internal_failure_class(original) and failure.__bases__ == (BaseException,)
        # Instances keep to the classes of their own module object.
        with pytest.raises(TypeError, match="^argument 'score': 'Score' object is not an instance of 'Score'$"):
            fresh.Rebase.from_json("{}").apply(original.Score.from_str(CHART))
        # A call of one module object nested in a call of the other, through a callback: each
        # makes objects of its own classes, before and after the nested call.
        class Reader:
            def read(self):
                assert type(fresh.Score.from_str(CHART).get_time(1)) is fresh.Fraction
                # The nested call maps its failure to its own module's class.
                assert internal_failure_class_of(lambda: fresh.Score.from_str(CHART).get_time("1/0")) is failure
                return CHART

        class Index:
            def __init__(self, value):
                self.value = value

            def __index__(self):
                assert internal_failure_class(fresh) is failure
                return self.value

        assert type(original.Score.load(Reader())) is original.Score
        assert type(original.Score.from_str(CHART).get_time(Index(1))) is original.Fraction
        assert internal_failure_class_of(lambda: original.Fraction(Index(1), Index(0))) is (
            internal_failure_class(original))
        del sys.modules["tavlora_scores_rs"]
        return [weakref.ref(o) for o in (fresh, fresh.Score, fresh.Drawing, fresh.sus_to_svg, failure)]

    refs = import_and_use()
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)  # the module, its classes and its failure class are freed
    # The first module object is untouched.
    assert sys.modules.get("tavlora_scores_rs") is None
    assert use(original)[0].startswith("<svg")

"""The module's classes belong to the interpreter: every import in it registers the same ones, a
subinterpreter has a set of its own, and an interpreter's set is released with it."""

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
CLASSES = tavlora_scores_rs.__all__[:7]
# 2**53 + 1: the first integer that a float cannot hold.
BEYOND_FLOAT = 9007199254740993


def internal_failure_class(module):
    return type(internal_failure(lambda: module.Fraction(1, 0)))


def interpreters_module():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    pytest.skip("this interpreter has no subinterpreter module (_interpreters or _xxsubinterpreters)")


def run_in_subinterpreter(interpreters, script):
    interp = interpreters.create()
    try:
        failure = interpreters.run_string(interp, script)  # newer interpreters return the error
        assert failure is None, failure
    finally:
        interpreters.destroy(interp)


def use(module):
    """Everything a caller does with a module object; returns what it rendered."""
    score = module.Score.from_str(CHART)
    assert type(score.get_time(1)) is module.Fraction
    assert [type(e) for e in score.events()] == [module.Event] * len(score.events())
    assert type(score.meta) is module.Meta
    rebased = module.Rebase.from_json('{"events": [{"bar": 0, "bpm": 60}]}')(score)
    assert type(rebased) is module.Score
    drawing = module.Drawing(rebased, module.Lyric.load("1: a"))
    return drawing.svg(), module.sus_to_svg(str(EXAMPLE))


def test_a_reimport_registers_the_same_classes(monkeypatch):
    original = tavlora_scores_rs
    monkeypatch.delitem(sys.modules, "tavlora_scores_rs")

    def import_and_use():
        fresh = importlib.import_module("tavlora_scores_rs")
        assert fresh is not original
        assert fresh.__all__ == original.__all__
        for name in CLASSES:
            assert getattr(fresh, name) is getattr(original, name)
        # The functions are the new module object's own.
        assert fresh.sus_to_svg is not original.sus_to_svg and fresh.sus_to_svg.__self__ is fresh
        assert internal_failure_class(fresh) is internal_failure_class(original)

        # A Fraction from before the import is a Fraction: taken exactly, not through its float.
        score = fresh.Score.from_str(CHART)  # 120 beats a minute in 4/4: two seconds a bar
        old_time, new_time = (score.get_time(module.Fraction(BEYOND_FLOAT, 1)) for module in (original, fresh))
        assert (old_time.numerator, old_time.denominator) == (2 * BEYOND_FLOAT, 1)
        assert (new_time.numerator, new_time.denominator) == (2 * BEYOND_FLOAT, 1)

        # Objects of either import go to the other's calls.
        old_score = original.Score.from_str(CHART)
        assert type(fresh.Rebase.from_json("{}").apply(old_score)) is original.Score
        assert fresh.Drawing(old_score).svg() == original.Drawing(score).svg()
        assert use(fresh) == use(original)
        del sys.modules["tavlora_scores_rs"]
        return weakref.ref(fresh)

    module_ref = import_and_use()
    gc.collect()
    # The classes do not keep the module object that registered them alive.
    assert module_ref() is None
    assert use(original)[0].startswith("<svg")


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
classes = [getattr(t, name) for name in t.__all__[:7]]
del sys.modules["tavlora_scores_rs"]
import tavlora_scores_rs as again
seen = {{
    "class_ids": [id(c) for c in classes],
    "same_after_reimport": again is not t and [getattr(again, name) for name in t.__all__[:7]] == classes,
    "all": t.__all__,
    "modules": [c.__module__ for c in classes],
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
        run_in_subinterpreter(interpreters, textwrap.dedent(SUBINTERPRETER_SCRIPT).format(
            path=sys.path, chart=str(EXAMPLE), out=str(out), svg_out=str(svg_out)))
        seen = json.loads(out.read_text())
        main_ids = [id(getattr(t, name)) for name in CLASSES]
        # While the main interpreter's classes are alive, a class of the same address would be the same object.
        assert set(seen["class_ids"]).isdisjoint(main_ids)
        assert seen["same_after_reimport"]
        assert seen["all"] == t.__all__ and seen["modules"] == ["builtins"] * 7
        assert seen["time_is_fraction"] and seen["time"] == main_time
        assert seen["failure"][:3] == [main_failure.__name__, ["BaseException"], "denominator == 0"]
        assert seen["failure"][3] != id(main_failure)
        assert svg_out.read_text() == main_svg


CHECK_IN_SUBINTERPRETER = """
import sys
sys.path[:] = {path!r}
import tavlora_scores_rs as t
half = t.Score.from_str({chart!r}).get_time(t.Fraction(1, 2))
assert type(half) is t.Fraction and (half.numerator, half.denominator) == (1, 1), half
"""


def test_many_subinterpreters_at_once():
    # More than the module keeps quick entries for: the others find their classes in their dicts.
    interpreters = interpreters_module()
    script = textwrap.dedent(CHECK_IN_SUBINTERPRETER).format(path=sys.path, chart=CHART)
    alive = []
    try:
        for _ in range(34):
            alive.append(interpreters.create())
            assert interpreters.run_string(alive[-1], script) is None
        # The first one again, with all the others alive.
        assert interpreters.run_string(alive[0], script) is None
    finally:
        for interp in alive:
            interpreters.destroy(interp)


USE_IN_SUBINTERPRETER = """
import sys
sys.path[:] = {path!r}
import tavlora_scores_rs as t
score = t.Score.from_str({chart!r})
times = [score.get_time(bar) for bar in range(100)]
try:
    t.Fraction(1, 0)
except BaseException:
    pass
"""


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="subinterpreters may keep allocators of their own")
def test_a_subinterpreters_classes_are_released_with_it():
    interpreters = interpreters_module()
    script = textwrap.dedent(USE_IN_SUBINTERPRETER).format(path=sys.path, chart=CHART)
    for _ in range(2):  # first uses fill the interpreter's own caches
        run_in_subinterpreter(interpreters, script)
    gc.collect()
    before = sys.getallocatedblocks()
    runs = 10
    for _ in range(runs):
        run_in_subinterpreter(interpreters, script)
    gc.collect()
    # Kept classes would leave some two hundred blocks behind each interpreter.
    assert (sys.getallocatedblocks() - before) / runs < 20

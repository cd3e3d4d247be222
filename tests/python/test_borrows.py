"""Borrow conflicts: a call that holds an object while user code runs, in one thread and across
threads. Calls never release the interpreter, so user callbacks (__index__, __float__, read)
are the only places where another borrow of the same object can be attempted."""

import threading
import time
import xml.etree.ElementTree as ET

import pytest

from tavlora_scores_rs import Drawing, Fraction, Lyric, Rebase, Score

CHART = "#TITLE \"Borrow\"\n#BPM01: 120\n#00008:01\n#TIL00: \"1'0:2.0\"\n#00212:11\n#00512:1111\n#0013a1:1020\n"
EXCLUSIVE = "Already borrowed"  # wanted exclusively while any borrow is held
SHARED = "Already mutably borrowed"  # wanted shared while an exclusive borrow is held
NOTES = 5


def frac(f):
    return (f.numerator, f.denominator)


def conflict(call):
    """The message of the RuntimeError that `call` raises."""
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


def assert_score_usable(score):
    assert score.note_count() == NOTES
    score.set_meta(title="after")
    assert score.title() == "after"
    assert frac(score.get_time(2)) == (4, 1)


def test_timing_query_holds_the_score_exclusively():
    score = Score.from_str(CHART)
    seen = {}

    class Bar:
        def __index__(self):
            seen["set_meta"] = conflict(lambda: score.set_meta(title="x"))
            seen["get_time"] = conflict(lambda: score.get_time(1))
            seen["note_count"] = conflict(score.note_count)
            seen["events"] = conflict(score.events)
            seen["meta"] = conflict(lambda: score.meta)
            seen["svg"] = conflict(lambda: Drawing().svg(score))
            seen["rebase"] = conflict(lambda: Rebase.from_json("{}").apply(score))
            seen["copy"] = conflict(lambda: Drawing(score))
            return 3

    assert frac(score.get_time(Bar())) == (6, 1)
    assert seen == {"set_meta": EXCLUSIVE, "get_time": EXCLUSIVE, "note_count": SHARED, "events": SHARED,
                    "meta": SHARED, "svg": EXCLUSIVE, "rebase": EXCLUSIVE, "copy": SHARED}
    assert score.title() == "Borrow"  # the refused set_meta changed nothing
    assert_score_usable(score)


def test_conflict_inside_a_fraction_conversion_is_discarded():
    # The bar conversion tries the next form after a failing __index__ or __float__, so the
    # conflict surfaces as the conversion's own TypeError; the borrow is released all the same.
    score = Score.from_str(CHART)

    class Bar:
        def __index__(self):
            return score.note_count()

        def __float__(self):
            return float(score.note_count())

    with pytest.raises(TypeError, match="^expected a Fraction-compatible value$"):
        score.get_event(Bar())
    assert_score_usable(score)


def test_conflict_inside_a_real_conversion_propagates():
    score = Score.from_str(CHART)

    class Time:
        def __init__(self, call):
            self.call = call

        def __float__(self):
            self.call()
            return 4.0

    assert conflict(lambda: score.get_bar_by_time(Time(lambda: score.get_time(1)))) == EXCLUSIVE
    assert conflict(lambda: score.get_bar_by_time(Time(score.note_count))) == SHARED
    assert_score_usable(score)
    # Another score is a separate object.
    other = Score.from_str(CHART)
    assert frac(score.get_bar_by_time(Time(lambda: other.get_time(1)))) == (2, 1)


def test_rendering_holds_the_drawing_and_its_score_argument():
    score = Score.from_str(CHART)
    drawing = Drawing(Score.from_str(CHART))
    expected = drawing.svg()

    class Quality:
        def __init__(self, call):
            self.call = call

        def __index__(self):
            self.call()
            return 90

    def set_note_size():
        drawing.note_size = 20

    for call, message in [(lambda: drawing.note_size, SHARED), (set_note_size, EXCLUSIVE),
                          (drawing.svg, EXCLUSIVE), (lambda: drawing.add_font_dir("/x"), EXCLUSIVE),
                          (score.note_count, SHARED), (lambda: score.get_time(1), EXCLUSIVE)]:
        assert conflict(lambda: drawing.jpg(score, jpeg_quality=Quality(call))) == message
    # Conflicts out of the way, the call reaches its own end.
    with pytest.raises(RuntimeError, match="skia-image"):
        drawing.jpeg(score, jpeg_quality=Quality(lambda: Score.from_str(CHART).get_time(1)))
    assert drawing.note_size == 16
    assert drawing.svg() == expected
    assert_score_usable(score)


def test_setter_holds_the_drawing():
    drawing = Drawing()

    class Size:
        def __index__(self):
            return drawing.note_size + 1

    with pytest.raises(RuntimeError, match=f"^{SHARED}$"):
        drawing.note_size = Size()
    assert drawing.note_size == 16

    class Height:
        def __float__(self):
            drawing.lane_width = 30
            return 1.0

    with pytest.raises(RuntimeError, match=f"^{EXCLUSIVE}$"):
        drawing.time_height = Height()
    assert (drawing.time_height, drawing.lane_width) == (360.0, 16)


def test_constructor_shares_its_score():
    score = Score.from_str(CHART)
    counts = []

    class Score_:
        def __init__(self, call):
            self.call = call

        def __float__(self):
            counts.append(self.call())
            return 0.5

    # Reading while the copy is taken is fine; writing is not.
    drawing = Drawing(score, music_meta={"fever_score": Score_(score.note_count)})
    assert counts == [NOTES]
    assert conflict(lambda: Drawing(score, music_meta={"fever_score": Score_(lambda: score.set_meta(title="x"))})) \
        == EXCLUSIVE
    assert conflict(lambda: Drawing(score, music_meta={"fever_score": Score_(lambda: score.get_time(0))})) \
        == EXCLUSIVE
    ET.fromstring(drawing.svg())
    assert_score_usable(score)


def test_shared_borrows_coexist():
    f = Fraction(3141592653589793, 10**15)

    class Bound:
        def __index__(self):
            # limit_denominator holds f shared; reading it is another shared borrow
            assert (f.numerator, float(f), str(f)) == (3141592653589793, 3.141592653589793,
                                                       "3.+141592653589793/1000000000000000")
            return 1000

    assert frac(f.limit_denominator(Bound())) == (355, 113)
    score, lyric = Score.from_str(CHART), Lyric.load("2: a/b")

    class Fever:
        def __float__(self):
            # the constructor holds both the score and the lyric shared while it reads this
            return float(score.note_count() + lyric.word_count() + len(score.events())) / 100

    drawing = Drawing(score, lyric, skill=True, music_meta={"fever_score": Fever()})
    ET.fromstring(drawing.svg())
    assert_score_usable(score)


def test_static_factories_hold_nothing():
    score = Score.from_str(CHART)
    rebase = Rebase.from_json('{"events": [{"bar": 0, "bpm": 240}]}')

    class Source:
        def __init__(self, text, call):
            self.text, self.call = text, call

        def read(self):
            self.call()
            return self.text

    # read() may use any object, the one being built from its result included.
    loaded = Rebase.load(Source("{}", lambda: rebase.apply(score)))
    assert loaded.apply(score).note_count() == NOTES
    nested = Rebase.load(Source('{"offset": 1}', lambda: Rebase.load(Source("{}", lambda: score.set_meta(title="r")))))
    assert frac(nested(score).get_time(2)) == (4, 1)
    assert score.title() == "r"
    lyric = Lyric.load(Source("1: a/b", lambda: Lyric.load(Source("2: c", score.events))))
    assert lyric.word_count() == 2
    reread = Score.load(Source(CHART, lambda: Score.load(Source(CHART, lambda: score.get_time(1)))))
    assert reread.note_count() == NOTES


# ---- threads ----

def expectations():
    score = Score.from_str(CHART)
    score.set_meta(title="T")
    bars = [0, 1, Fraction(5, 2), 4, Fraction(13, 3)]
    drawing = Drawing(score)
    return {
        "times": {i: frac(score.get_time(b)) for i, b in enumerate(bars)},
        "events": [(frac(e.bar), e.speed, e.text, e.bpm and frac(e.bpm)) for e in score.events()],
        "svg": drawing.svg(),
        "svg_given": Drawing().svg(Score.from_str(CHART.replace("Borrow", "T"))),
        "bars": bars,
    }


class SlowBar:
    """A bar whose conversion gives the other threads a turn while the score is held."""

    def __init__(self, bar):
        self.bar = bar

    def __index__(self):
        time.sleep(0)
        return self.bar


def worker(score, drawing, exp, iterations, tally, start):
    start.wait()
    for i in range(iterations):
        step = i % 8
        try:
            if step == 0:
                index = i % len(exp["bars"])
                bar = exp["bars"][index]
                if isinstance(bar, int):
                    assert frac(score.get_time(SlowBar(bar))) == exp["times"][index]
                else:
                    assert frac(score.get_time(bar)) == exp["times"][index]
            elif step == 1:
                score.set_meta(title="T")
            elif step == 2:
                assert score.note_count() == NOTES and score.title() == "T"
            elif step == 3:
                events = score.events()
                assert [(frac(e.bar), e.speed, e.text, e.bpm and frac(e.bpm)) for e in events] == exp["events"]
            elif step == 4:
                assert drawing.svg() == exp["svg"]
            elif step == 5:
                assert drawing.svg(score) == exp["svg_given"]
            elif step == 6:
                drawing.note_size = 16
                assert drawing.note_size == 16
            else:
                try:
                    drawing.jpg(jpeg_quality=SlowBar(80))
                    raise AssertionError("jpg gave a result")
                except RuntimeError as e:
                    if "skia-image" not in str(e):
                        raise
            tally["ok"] += 1
        except RuntimeError as e:
            assert str(e) in (EXCLUSIVE, SHARED), str(e)
            tally[str(e)] += 1


def run_threads(pairs, iterations):
    """Runs one worker per (score, drawing) pair; returns the tallies."""
    exp = expectations()
    start = threading.Barrier(len(pairs))
    tallies = [{"ok": 0, EXCLUSIVE: 0, SHARED: 0} for _ in pairs]
    errors = []

    def run(pair, tally):
        try:
            worker(*pair, exp, iterations, tally, start)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(pair, tally)) for pair, tally in zip(pairs, tallies)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    if errors:
        raise errors[0]
    for tally in tallies:
        assert sum(tally.values()) == iterations
    return tallies


def shared_chart():
    score = Score.from_str(CHART)
    score.set_meta(title="T")
    return score


def test_threads_sharing_objects_get_results_or_conflicts():
    score = shared_chart()
    drawing = Drawing(shared_chart())
    tallies = run_threads([(score, drawing)] * 4, 400)
    total = {key: sum(t[key] for t in tallies) for key in tallies[0]}
    # The sleeps inside conversions make the threads meet on both objects.
    assert total["ok"] > 0 and total[EXCLUSIVE] > 0 and total[SHARED] > 0, total
    # Both objects are free and intact afterwards.
    assert score.note_count() == NOTES and frac(score.get_time(4)) == (8, 1)
    assert drawing.svg() == expectations()["svg"]


def test_threads_with_their_own_objects_never_conflict():
    tallies = run_threads([(shared_chart(), Drawing(shared_chart())) for _ in range(4)], 200)
    assert all(t == {"ok": 200, EXCLUSIVE: 0, SHARED: 0} for t in tallies)


def test_overlap_between_two_threads_step_by_step():
    # Thread A holds the score inside get_time until thread B has tried it; then B waits on A's
    # drawing the same way.
    score = shared_chart()
    drawing = Drawing(shared_chart())
    inside, tried = threading.Event(), threading.Event()
    results = {}

    class Held:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            inside.set()
            assert tried.wait(10)
            return self.value

    def thread_a():
        results["time"] = frac(score.get_time(Held(4)))
        inside.clear()
        tried.clear()
        with pytest.raises(RuntimeError, match="skia-image"):
            drawing.jpg(jpeg_quality=Held(90))
        results["a"] = "done"

    def thread_b():
        assert inside.wait(10)
        results["note_count"] = conflict(score.note_count)
        results["set_meta"] = conflict(lambda: score.set_meta(title="B"))
        results["other"] = Score.from_str(CHART).note_count()  # another score is free
        tried.set()
        while not inside.is_set() or tried.is_set():
            time.sleep(0.001)
        results["note_size"] = conflict(lambda: drawing.note_size)
        results["svg"] = conflict(drawing.svg)
        tried.set()

    a = threading.Thread(target=thread_a)
    b = threading.Thread(target=thread_b)
    a.start()
    b.start()
    a.join(20)
    b.join(20)
    assert results == {"time": (8, 1), "note_count": SHARED, "set_meta": EXCLUSIVE, "other": NOTES,
                       "note_size": SHARED, "svg": EXCLUSIVE, "a": "done"}
    assert score.title() == "T" and drawing.note_size == 16

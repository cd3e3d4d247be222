#!/usr/bin/env python3
"""Checks that two builds of the module answer the small calls alike.

Asks each build the same questions and compares every answer or error (class and message):
get_time, get_event, get_time_delta and get_bar_by_time on the bundled example, the SUS fuzz
corpus and generated charts, with bars and times given as ints, floats, texts, Fractions and
objects with hooks; the scores that a rebase makes of them; Fraction construction, text form,
float value and limit_denominator. Each build runs in its own interpreter.

    python3 bench/compare_calls.py --base DIR_WITH_OLD_MODULE [--new DIR_WITH_NEW_MODULE]

Without --new the module installed in the running interpreter is the new one.
"""

from __future__ import annotations

import fractions
import hashlib
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

TEXTS = ["3/2", " 3 / 4 ", "-7", "+7", "0", "-0", "1/0", "0/0", "-3/-6", "\t5\n", "1/2/3", "1/", "+", "",
         "1.5", "1e3", "nan", "-inf", "abc", "\u30002", "2\u00a0", "999999999999999999", "9999999999999999999",
         "-9223372036854775808", "123456789012345678/3", "1.5/2", "0x10", "1_000", "7/-9223372036854775808"]
RATES = [0.0, -0.0, 0.1, 1.0 / 3, 2.5, 10.0, 10.123, -1.75, 1e-9, 1e9, 1e18, 1e300, float("nan"), float("inf"),
         -float("inf"), 5e-324]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def answer(fn, *args):
    try:
        value = fn(*args)
    except BaseException as e:  # noqa: BLE001 - the internal failure derives from BaseException
        return f"{type(e).__name__}: {e}"
    if type(value).__name__ == "Fraction":
        return f"Fraction {value.numerator}/{value.denominator} {value} {float(value)!r}"
    if type(value).__name__ == "Event":
        return ("Event", str(value.bar), str(value.bpm), str(value.bar_length), value.sentence_length,
                repr(value.speed), value.section, value.text)
    return repr(value)


def charts() -> list[tuple[str, str]]:
    sys.path.insert(0, HERE)
    import gen_charts

    out = [("example.sus", open(os.path.join(ROOT, "python", "tavlora_chart", "examples", "example.sus"),
                                encoding="utf-8").read())]
    folder = os.path.join(ROOT, "fuzz", "corpus", "fuzz_sus")
    for name in sorted(os.listdir(folder))[:60]:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            out.append((f"fuzz_sus/{name}", f.read()))
    for seed in (1, 2, 3, 7):
        for density in (2, 12):
            out.append((f"gen/{seed}/{density}", gen_charts.sus_chart(60 * density, seed, density)))
    return out


def bars(t, rng: random.Random) -> list:
    out = [0, 1, 2, -3, 7, 150, 2**40, 2**70, -(2**63), True, False, None, Index(3), Index(2**70), Real(2.25),
           fractions.Fraction(7, 3), t.Fraction(3, 2), t.Fraction(-1, 3), t.Fraction(10**12 + 1, 10**6)]
    out += TEXTS + RATES
    out += [rng.randrange(-50, 400) / rng.choice([1, 2, 3, 4, 8, 12, 16, 48, 192, 7]) for _ in range(200)]
    out += [t.Fraction(rng.randrange(-500, 5000), rng.randrange(1, 2000)) for _ in range(100)]
    out += [f"{rng.randrange(-500, 5000)}/{rng.randrange(1, 2000)}" for _ in range(100)]
    return out


def times(rng: random.Random) -> list:
    out = list(RATES) + [-1.0, 0.5, 3, True, "1.5", None, Real(7.5), fractions.Fraction(9, 4)]
    out += [rng.uniform(-20, 400) for _ in range(300)] + [rng.randrange(0, 300) / 8 for _ in range(100)]
    # Whole seconds, up to and past the 64-bit range, and the values that are no number.
    out += [float(rng.randrange(-50, 400)) for _ in range(50)]
    out += [1e15, -1e18, 2.0**62, 2.0**63, -(2.0**63), float("nan"), float("inf"), float("-inf"), -0.0]
    return out


def score_answers(t, score, rng: random.Random) -> list:
    parts = [answer(score.note_count), answer(score.event_count)]
    bar_list = bars(t, rng)
    for bar in bar_list:
        parts.append(answer(score.get_time, bar))
        parts.append(answer(score.get_event, bar))
    for a, b in zip(bar_list, reversed(bar_list)):
        parts.append(answer(score.get_time_delta, a, b))
    for time in times(rng):
        parts.append(answer(score.get_bar_by_time, time))
    parts.append(answer(lambda: score.get_time(bar="3/2")))
    parts.append(answer(lambda: score.get_bar_by_time(time=2.0)))
    parts.append(answer(lambda: score.get_time()))
    parts.append(answer(lambda: score.get_time(1, 2)))
    parts.append(answer(lambda: score.get_time(1, bar=2)))
    parts.append(answer(lambda: score.get_event(nope=1)))
    return parts


def fraction_answers(t, rng: random.Random) -> list:
    parts = []
    values = [0, 1, -1, 2, 6, -4, 7, 2**62, 2**63 - 1, -(2**63), 2**63, 10**15, 3141592653589793]
    values += [rng.randrange(-(2**63), 2**63) for _ in range(10)] + [rng.randrange(-1000, 1000) for _ in range(10)]
    for n in values:
        for d in values[:12] + [None]:
            f = answer(t.Fraction, n) if d is None else answer(t.Fraction, n, d)
            parts.append(f)
    for n, d in [(3141592653589793, 10**15), (-7, 3), (7, 3), (2**62 + 1, 2**61 + 3), (-(2**63), 3)]:
        for m in (None, 0, 1, 2, 10, 100, 1000, 10**6, 10**9, -5, "x"):
            parts.append(answer(lambda: t.Fraction(n, d).limit_denominator(m)))
    parts.append(answer(lambda: t.Fraction(1, 2).limit_denominator(max_denominator=1)))
    parts.append(answer(lambda: t.Fraction(1, 2).limit_denominator()))
    return parts


def digests(_args) -> dict[str, str]:
    import tavlora_scores_rs as t

    out = {"fractions": hashlib.sha256(repr(fraction_answers(t, random.Random(1))).encode()).hexdigest()}
    rebases = [t.Rebase.from_json('{"offset": 0.25, "events": [{"bar": 0, "bpm": 150}, {"bar": 3, "bpm": 97.5}]}'),
               t.Rebase.from_json('{"events": [{"bar": 1, "barLength": 3}, {"bar": 2.5, "bpm": 61}]}')]
    for name, text in charts():
        try:
            score = t.Score.from_str(text)
        except BaseException as e:  # noqa: BLE001
            out[name] = f"{type(e).__name__}: {e}"
            continue
        parts = score_answers(t, score, random.Random(name))
        for i, rebase in enumerate(rebases):
            try:
                rebased = rebase.apply(score)
            except BaseException as e:  # noqa: BLE001
                parts.append(f"rebase {i}: {type(e).__name__}: {e}")
                continue
            parts.append([(str(e.bar), str(e.bpm), str(e.bar_length), repr(e.speed), e.text)
                          for e in rebased.events()])
            parts.append(score_answers(t, rebased, random.Random(f"{name}/{i}")))
        out[name] = hashlib.sha256(repr(parts).encode()).hexdigest()
    return out


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    from two_builds import compare

    compare(__file__, __doc__, digests, "groups of calls")

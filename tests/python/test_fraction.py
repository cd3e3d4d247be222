import math
import sys

import pytest

import tavlora_scores_rs as t
from tavlora_scores_rs import Fraction


def internal_failure(fn):
    """Runs fn, which must fail with the module's internal failure; returns its message."""
    with pytest.raises(BaseException) as info:
        try:
            fn()
        except Exception as e:  # an internal failure must not be an Exception
            pytest.fail(f"caught as Exception: {e!r}")
    assert not isinstance(info.value, Exception)
    return str(info.value)


@pytest.mark.parametrize(
    "args, num, den, text",
    [
        ((6, -4), -3, 2, "-1.+-1/2"),
        ((0, 5), 0, 1, "0."),
        ((7,), 7, 1, "7."),
        ((1, 3), 1, 3, "1/3"),
        ((-7, 2), -7, 2, "-3.+-1/2"),
        ((7, 2), 7, 2, "3.+1/2"),
    ],
)
def test_construction_and_text(args, num, den, text):
    f = Fraction(*args)
    assert (f.numerator, f.denominator) == (num, den)
    assert str(f) == text and repr(f) == text
    assert eval(text) == float(f)


def test_float_and_keywords():
    assert float(Fraction(1, 3)) == 0.3333333333333333
    assert float(Fraction(numerator=3, denominator=4)) == 0.75
    assert isinstance(float(Fraction(2)), float)


def test_zero_denominator_is_an_internal_failure():
    assert internal_failure(lambda: Fraction(1, 0)) == "denominator == 0"
    # the module stays usable afterwards
    assert Fraction(1, 2).denominator == 2


def test_limit_denominator():
    pi = Fraction(3141592653589793, 1000000000000000)
    for bound, expected in [(10, (22, 7)), (100, (311, 99)), (1000, (355, 113)), (1000000, (3126535, 995207))]:
        r = pi.limit_denominator(bound)
        assert (r.numerator, r.denominator) == expected
    r = pi.limit_denominator(None)
    assert (r.numerator, r.denominator) == (3126535, 995207)
    r = Fraction(-7, 3).limit_denominator(max_denominator=2)
    assert (r.numerator, r.denominator) == (-7, 3)
    assert internal_failure(lambda: pi.limit_denominator(0)) == "attempt to divide by zero"


def test_identity_semantics():
    a, b = Fraction(1, 2), Fraction(1, 2)
    assert a != b and a == a
    # no equality, ordering or hash of its own: identity throughout, also against numbers
    assert Fraction.__eq__ is object.__eq__ and Fraction.__hash__ is object.__hash__
    assert hash(a) == object.__hash__(a)
    assert len({a, b}) == 2
    assert not (Fraction(1) == 1) and not (a == 0.5) and a != 0.5
    for compare in (lambda: a < b, lambda: a <= 1, lambda: 0.5 > a):
        with pytest.raises(TypeError):
            compare()
    assert bool(Fraction(0)) is True
    with pytest.raises(TypeError):
        int(Fraction(3))
    with pytest.raises(TypeError):
        Fraction(1, 2) + Fraction(1, 2)
    with pytest.raises(AttributeError):
        a.numerator = 3


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: Fraction(), TypeError, "Fraction.__new__() missing 1 required positional argument: 'numerator'"),
        (lambda: Fraction(1, 2, 3), TypeError, "Fraction.__new__() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: Fraction(1, x=2), TypeError, "Fraction.__new__() got an unexpected keyword argument 'x'"),
        (lambda: Fraction(1, numerator=2), TypeError, "Fraction.__new__() got multiple values for argument 'numerator'"),
        (lambda: Fraction(1, None), TypeError, "argument 'denominator': "),
        (lambda: Fraction("1"), TypeError, "argument 'numerator': "),
        (lambda: Fraction(1.5), TypeError, "argument 'numerator': "),
        (lambda: Fraction(2**64), OverflowError, ""),
        (lambda: Fraction(1, 2).limit_denominator(), TypeError,
         "Fraction.limit_denominator() missing 1 required positional argument: 'max_denominator'"),
        (lambda: Fraction(1, 2).limit_denominator(1, 2), TypeError,
         "Fraction.limit_denominator() takes 1 positional arguments but 2 were given"),
        (lambda: Fraction(1, 2).limit_denominator("9"), TypeError, "argument 'max_denominator': "),
    ],
)
def test_binding_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(message)
    if message.startswith("argument"):
        assert isinstance(info.value.__cause__, TypeError)
    if exc is OverflowError:
        assert not str(info.value).startswith("argument")


def test_index_objects_are_integers():
    class Seven:
        def __index__(self):
            return 7

    assert Fraction(Seven(), 2).numerator == 7


def test_module_names():
    assert t.__all__[0] == "Fraction"
    public = {n for n in dir(t) if not n.startswith("__")}
    assert public == set(t.__all__)
    assert t.__doc__ == ""


def test_released_fractions_come_back_as_new_whole_objects():
    """Memory of dropped Fractions is reused: every new one still has its own value and class,
    and the class is referenced once per living instance, in batches beyond what is kept."""
    score = t.Score.from_str("")  # 120 bpm, 4 beats: bar b is at 2b seconds
    baseline = sys.getrefcount(Fraction)
    for batch in (1, 3, 200, 70):
        times = [score.get_time(Fraction(i, 7)) for i in range(batch)]
        made = [Fraction(i, 9) for i in range(batch)]
        assert sys.getrefcount(Fraction) == baseline + 2 * batch
        assert [(f.numerator, f.denominator) for f in times] == [
            (2 * i // math.gcd(2 * i, 7), 7 // math.gcd(2 * i, 7)) for i in range(batch)]
        assert [(f.numerator, f.denominator) for f in made] == [
            (i // math.gcd(i, 9), 9 // math.gcd(i, 9)) for i in range(batch)]
        every = times + made
        assert all(type(f) is Fraction for f in every) and len({id(f) for f in every}) == len(every)
        del times, made, every
        assert sys.getrefcount(Fraction) == baseline

import io

import pytest

from tavlora_scores_rs import Lyric


@pytest.mark.parametrize(
    "text, count",
    [
        ("5: La/la//la", 3),
        ("   12: Hello   ", 1),
        ("12:Hello", 0),
        ("12: ", 0),
        ("3: /", 0),
        ("3: a/", 1),
        ("1: a\r\n2: b/c\r\n", 3),
        ("", 0),
        ("# comment\n\n7: x", 1),
    ],
)
def test_word_count(text, count):
    assert Lyric.load(text).word_count() == count


def test_sources():
    assert Lyric.load(io.StringIO("1: a/b")).word_count() == 2

    class LinesOnly:
        def readlines(self):
            return ["1: a\n", "2: b"]

    assert Lyric.load(LinesOnly()).word_count() == 2
    with pytest.raises(TypeError, match="^expected a string or a file-like object$"):
        Lyric.load(b"1: a")
    with pytest.raises(TypeError, match="^expected a string or a file-like object$"):
        Lyric.load(5)
    with pytest.raises(TypeError, match="^'bytes' object is not an instance of 'str'$"):
        Lyric.load(io.BytesIO(b"1: a"))


def test_read_errors_pass_through():
    class Broken:
        def read(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        Lyric.load(Broken())

"""Widths of texts as a renderer will set them, estimated without the fonts.

Widths come from character classes with the advance widths of DejaVu Sans Bold, the widest of
the fonts a renderer is likely to fall back to, so the estimate errs on the wide side and a text
that fits by it fits in narrower fonts too."""

from __future__ import annotations

import unicodedata

# Advance widths in em of DejaVu Sans Bold, rounded up, by class of character.
_NARROW = set("'ijl /\\|IJ,.:;`")
_SLIM = set("-f!()[]trz_\"*?{}")
_WIDE = set("mwMW@%&")
_UPPER_OR_SIGN = set("#+<=>^~")
_WIDTHS = {"narrow": 0.40, "slim": 0.52, "lower": 0.72, "upper": 0.85, "wide": 1.10, "full": 1.0}


def char_width(c: str) -> float:
    """Estimated advance width of one character, in em."""
    if c in _NARROW:
        return _WIDTHS["narrow"]
    if c in _SLIM:
        return _WIDTHS["slim"]
    if c in _WIDE:
        return _WIDTHS["wide"]
    if c.isascii():
        if c.isupper() or c in _UPPER_OR_SIGN:
            return _WIDTHS["upper"]
        return _WIDTHS["lower"]
    base = unicodedata.normalize("NFD", c)[0]
    if base != c and base.isascii():  # a letter with accents is as wide as the letter
        return char_width(base)
    if unicodedata.combining(c) or unicodedata.category(c) in ("Mn", "Me", "Cf"):
        return 0.0
    if unicodedata.east_asian_width(c) in ("W", "F"):
        return _WIDTHS["full"]
    return _WIDTHS["upper"]


def text_width(text: str, size: float) -> float:
    """Estimated width in pixels of text set at size pixels (on the wide side)."""
    return sum(char_width(c) for c in text) * size

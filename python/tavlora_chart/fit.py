"""Makes the texts of a drawn chart fit the image.

The drawing writes the title and subtitle at fixed sizes (96 and 48 pixels) beside the
jacket, so a long title runs off the right edge, and a column's event label at its top bar
line runs up out of the column, where the column cuts it off. The module's output stays as
it is; this rewrites the few elements concerned in the command line's readable picture.

Text widths are estimated from character classes with the advance widths of DejaVu Sans Bold,
the widest of the fonts a renderer is likely to fall back to, so the estimate errs on the
wide side and the text fits in narrower fonts too."""

from __future__ import annotations

import html
import re
import unicodedata

# Advance widths in em of DejaVu Sans Bold, rounded up, by class of character.
_NARROW = set("'ijl /\\|IJ,.:;`")
_SLIM = set("-f!()[]trz_\"*?{}")
_WIDE = set("mwMW@%&")
_UPPER_OR_SIGN = set("#+<=>^~")
_WIDTHS = {"narrow": 0.40, "slim": 0.52, "lower": 0.72, "upper": 0.85, "wide": 1.10, "full": 1.0}
# Room kept free at the right edge of the page, in pixels.
RIGHT_PAD = 24
# The smallest sizes worth reading; a text that does not fit at them widens the page instead.
MIN_SIZE = {"title": 24.0, "subtitle": 18.0}
DEFAULT_SIZE = {"title": 96.0, "subtitle": 48.0}
LABEL_SIZE = 12.0  # event and bar labels

_SVG_OPEN = re.compile(r'^<svg xmlns="[^"]*" xmlns:xlink="[^"]*" width="(\d+)" height="(\d+)">')
_META_TEXT = re.compile(r'<text x="(-?\d+)" y="(-?\d+)" class="(title|subtitle)">([^<]*)</text>')
_PAGE_RECTS = re.compile(
    r'(<rect x="0" y="0" width=")\d+(" height="\d+" class="background"/>'
    r'<rect x="0" y="\d+" width=")\d+(" height="\d+" class="meta"/>'
    r'<line x1="0" y1="\d+" x2=")\d+(" y2="\d+" class="meta-line"/>)'
)
# A label at a bar line: written upwards from the line, turned a quarter turn around a point
# at the line's height in the column's left margin.
_LABEL = re.compile(
    r'<text x="(-?\d+)" y="(-?\d+)" transform="rotate\(-90, (-?\d+), (-?\d+)\)" '
    r'class="(event-text|bar-count-text)">([^<]*)</text>'
)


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


LINE_HEIGHT = 1.2  # between the baselines of a wrapped subtitle, in em
TITLE_GAP = 6  # pixels kept free between a wrapped subtitle and the title's capitals


def _wrap(text: str, size: float, room: float) -> list[str] | None:
    """text cut into lines of at most room pixels at size, at spaces; None if a word is wider."""
    lines: list[str] = []
    for word in text.split(" "):
        joined = f"{lines[-1]} {word}" if lines else word
        if lines and text_width(joined, size) <= room:
            lines[-1] = joined
        elif text_width(word, size) <= room:
            lines.append(word)
        else:
            return None
    return lines


def _fit_meta(svg: str) -> str:
    opening = _SVG_OPEN.match(svg)
    if opening is None:
        return svg
    page_width = int(opening.group(1))
    texts = {m.group(3): m for m in _META_TEXT.finditer(svg)}
    replacements: dict[int, tuple[int, str]] = {}
    needed = page_width
    title_top = title_size = None
    for kind in ("title", "subtitle"):  # the subtitle's room below depends on the title's size
        m = texts.get(kind)
        if m is None:
            continue
        x, y, text = int(m.group(1)), int(m.group(2)), html.unescape(m.group(4))
        em = text_width(text, 1.0)
        room = page_width - RIGHT_PAD - x
        largest = DEFAULT_SIZE[kind]
        if kind == "subtitle" and title_size is not None:  # never larger than three quarters of the title
            largest = min(largest, max(MIN_SIZE[kind], 0.75 * title_size))
        size = min(largest, room / em) if em > 0 else largest  # no room at all: below any minimum
        lines = [text]
        if size < MIN_SIZE[kind] and kind == "subtitle" and title_top is not None and room > 0:
            # Over several lines below its baseline, down to the title, at the largest size that fits.
            for candidate in range(int(largest), int(MIN_SIZE[kind]) - 1, -1):
                wrapped = _wrap(text, candidate, room)
                if wrapped is None:
                    continue
                bottom = y + (len(wrapped) - 1) * LINE_HEIGHT * candidate + 0.25 * candidate
                if bottom <= title_top - TITLE_GAP:
                    size, lines = float(candidate), wrapped
                    break
        if size < MIN_SIZE[kind]:
            size = MIN_SIZE[kind]
            needed = max(needed, int(x + em * size + RIGHT_PAD + 1))
        if kind == "title":
            title_top, title_size = y - 0.8 * size, size
        if size >= DEFAULT_SIZE[kind] and len(lines) == 1:
            continue
        style = f'style="font-size: {size:.1f}px"'
        if len(lines) == 1:
            body = m.group(4)
        else:
            body = "".join(
                f'<tspan x="{x}" y="{round(y + i * LINE_HEIGHT * size)}">{html.escape(line, quote=False)}</tspan>'
                for i, line in enumerate(lines)
            )
        element = f'<text x="{m.group(1)}" y="{m.group(2)}" class="{kind}" {style}>{body}</text>'
        replacements[m.start()] = (m.end(), element)
    if replacements:
        parts, last = [], 0
        for begin in sorted(replacements):
            finish, element = replacements[begin]
            parts += [svg[last:begin], element]
            last = finish
        parts.append(svg[last:])
        svg = "".join(parts)
    if needed > page_width:
        # Only the page and the meta area grow, to the right; the columns stay where they are.
        w = str(needed)
        svg = svg[: opening.start(1)] + w + svg[opening.end(1) :]
        svg = _PAGE_RECTS.sub(lambda r: r.group(1) + w + r.group(2) + w + r.group(3) + w + r.group(4), svg, count=1)
    return svg


def _flip_label(m: re.Match[str]) -> str:
    x, y, cx, cy, cls, text = m.groups()
    # Upwards from the line the label has cy - (x - cx) pixels before the column's top edge.
    room = int(cy) - (int(x) - int(cx))
    if text_width(html.unescape(text), LABEL_SIZE) <= room:
        return m.group(0)
    # Too long: end it just below the line instead, reading the same way.
    flipped = 2 * int(cx) - int(x)
    return (
        f'<text x="{flipped}" y="{y}" transform="rotate(-90, {cx}, {cy})" class="{cls}" '
        f'style="text-anchor: end">{text}</text>'
    )


def fit_texts(svg: str) -> str:
    """The drawing with the title and subtitle sized to fit the page (the subtitle over several
    lines if need be; the page grows to the right when even the smallest readable size does not
    fit), and every bar label that would
    run out of the top of its column turned to run down from its bar line instead."""
    return _LABEL.sub(_flip_label, _fit_meta(svg))

"""Every edit the command line makes to the SVG that the module draws, in one place.

The module's SVG is the module's own: these edits are tied to its exact bytes, and this module
is the only code that depends on them. What it relies on, for the documents that
`tavlora_scores_rs` draws:

- The document opens with `<svg xmlns="..." xmlns:xlink="..." width="W" height="H">`, W and H
  whole numbers.
- The page background, the meta area and the line that tops it come in a row:
  `<rect x="0" y="0" width="W" height="H" class="background"/><rect x="0" y="Y" width="W"
  height="H" class="meta"/><line x1="0" y1="Y" x2="W" y2="Y" class="meta-line"/>`.
- The jacket is the image right after that line: `class="meta-line"/><image href="URL"`.
- The title and the subtitle are `<text x="X" y="Y" class="title">TEXT</text>` (and
  class="subtitle"), whole-number positions, escaped text and no child element.
- A label at a bar line is `<text x="X" y="Y" transform="rotate(-90, CX, CY)"
  class="event-text">TEXT</text>` (or class="bar-count-text"), whole numbers.
- Every column is a nested element that starts `<svg x="`; nothing else does. A column holds
  no svg element of its own, so it ends at the first `</svg>` after its start.
- The definitions (style sheet, gradients, note artwork) are the first `<defs>` element, which
  holds no other.
- A speed mark is drawn in every column, in the column's own coordinates, as a line and its
  label: `<line x1="A" y1="Y" x2="B" y2="Y" class="speed-line"/><text x="X" y="Y2"
  class="speed-text">LABEL</text>`.
- A note image is referenced as `href="HOST/NAME.EXT"` with the note host and extension the
  drawing was given.
- The style sheet is the one `<style>` element, its text escaped as XML text.
- A width or height is written ` width="N"` or ` height="N"`, N a number, negative only where
  the chart's timing makes it so (a negative tempo or bar length).
- In the symbols of the note artwork, before the first `</defs>`: the clipped pieces are
  `<use href="..." x="..." y="..." width="..." height="..." clip-path=...`, and the artwork
  is placed by `<image href=...`.

tests/python/test_cli_svg_edits.py runs every edit on the module's real output and fails when one
of them no longer finds what it edits.
"""

from __future__ import annotations

import base64
import functools
import html
import re
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator

import tavlora_scores_rs as scores

from tavlora_chart.text_metrics import text_width

# Host written into the drawing when the artwork is inlined; every reference to it is
# replaced by a data URL afterwards.
EMBED_HOST = "urn:tavlora-chart:assets"
_EMBED_REF = re.compile(r'href="' + re.escape(EMBED_HOST) + r'/([A-Za-z0-9_]+)\.svg"')
_JACKET_REF = re.compile(r'class="meta-line"/><image href="([^"]*)"')
# Every column of the page is a nested svg element; a chart without notes has none.
_COLUMN = re.compile(r'<svg x="')
_CLIPPED_USE = re.compile(r'<use href="([^"]*)" x="([^"]*)" y="([^"]*)" (width="[^"]*" height="[^"]*" clip-path=)')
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


_NEGATIVE_SIZE = re.compile(r' (width|height)="-[0-9.eE+-]+"')


def has_columns(svg: str) -> bool:
    """Whether the drawing has a column, i.e. notes to show."""
    return _COLUMN.search(svg) is not None


# --- edits of spans, and a document edited as it is written --------------------------------


@dataclass(frozen=True)
class Edit:
    start: int
    end: int
    text: str  # in place of svg[start:end]


def apply(svg: str, edits: Iterable[Edit]) -> str:
    """The document with the edits (in order, not overlapping) made."""
    parts, at = [], 0
    for edit in edits:
        parts += [svg[at : edit.start], edit.text]
        at = edit.end
    if not parts:
        return svg
    parts.append(svg[at:])
    return "".join(parts)


def streamed(svg: str, edits: Iterable[Edit], substitute: Callable[[str], str], chunk: int = 1 << 20) -> Iterator[str]:
    """The document with the edits made (in order, not overlapping), the rest passed through
    substitute a piece of about chunk characters at a time: for a document too large to hold
    twice. A piece ends at the end of a tag or at an edit, so that substitute, which edits only
    within a tag's attributes, sees each attribute whole."""
    at = 0
    for edit in (*edits, Edit(len(svg), len(svg), "")):
        while at < edit.start:
            end = at + chunk
            if end < edit.start:
                end = svg.find(">", end) + 1 or edit.start
            end = min(end, edit.start)
            yield substitute(svg[at:end])
            at = end
        if edit.text:
            yield edit.text
        at = max(at, edit.end)


# --- note artwork and jacket ------------------------------------------------------------------


def asset_data_url(content: bytes) -> str:
    return "data:image/svg+xml;base64," + base64.b64encode(content).decode("ascii")


def asset_embedder(assets: dict[str, bytes]) -> Callable[[str], str]:
    """A function that replaces every reference to EMBED_HOST in a text by a data URL of the
    named artwork, in one pass; a reference to artwork that does not exist stays."""
    urls = {name: f'href="{asset_data_url(content)}"' for name, content in assets.items()}

    def embed(text: str) -> str:
        # Split by the regular expression, the text alternates with the names it references: a
        # drawing of many notes holds hundreds of thousands of them, each replaced by a lookup.
        parts = _EMBED_REF.split(text)
        if len(parts) == 1:
            return text
        parts[1::2] = [urls.get(name) or f'href="{EMBED_HOST}/{name}.svg"' for name in parts[1::2]]
        return "".join(parts)

    return embed


def embed_assets(svg: str, assets: dict[str, bytes]) -> str:
    """Replaces every reference to EMBED_HOST by a data URL of the named artwork, in one pass."""
    return asset_embedder(assets)(svg)


def jacket_href(svg: str) -> str | None:
    """The jacket's reference as written in the document (XML-escaped), if there is a jacket."""
    match = _JACKET_REF.search(svg)
    return match.group(1) if match else None


@functools.lru_cache(maxsize=1)
def placeholder_jacket() -> str:
    """The jacket reference that the module writes for a chart that names none."""
    return jacket_href(scores.Drawing().svg(scores.Score.from_str(""))) or ""


def jacket_edits(svg: str, choose: Callable[[str], str | None]) -> list[Edit]:
    """The jacket pointed at choose(its reference), or left where choose gives None. The
    reference goes in as it is: it must be fit for an attribute."""
    match = _JACKET_REF.search(svg)
    if match is None:
        return []
    href = choose(match.group(1))
    return [] if href is None else [Edit(match.start(1), match.end(1), href)]


def replace_jacket(svg: str, choose: Callable[[str], str | None]) -> str:
    return apply(svg, jacket_edits(svg, choose))


def replace_placeholder_jacket(svg: str, href: str) -> str:
    """Points the jacket at href when the chart names no jacket of its own."""
    return replace_jacket(svg, lambda current: href if current == placeholder_jacket() else None)


def for_rasterizer(svg: str) -> str:
    """The same picture in a form that cairosvg draws as browsers do.

    cairosvg clips a <use> before moving it to its x and y, and keeps an image's aspect
    ratio even where the artwork asks to be stretched (the middle of a note). Both occur
    only in the note symbols inside <defs>, so only that part is rewritten: the offsets
    become transforms, which are applied before the clip, and the images fill their boxes."""
    end = svg.find("</defs>")
    if end < 0:
        return svg
    defs = _CLIPPED_USE.sub(r'<use href="\1" transform="translate(\2,\3)" \4', svg[:end])
    defs = defs.replace("<image href=", '<image preserveAspectRatio="none" href=')
    return defs + svg[end:]


# --- the drawing inside an HTML page --------------------------------------------------------


def style_texts(svg: str) -> list[str]:
    """The text of every style sheet in the drawing as a browser reads it inside an HTML page:
    there, SVG text is parsed as markup text, so its escapes are read and its line ends made
    single line feeds. A content security policy allows these texts by their hashes."""
    texts = []
    at = svg.find("<style>")
    while at >= 0:  # found by plain search: the drawing can be hundreds of MB
        end = svg.find("</style>", at)
        if end < 0:
            break
        texts.append(html.unescape(svg[at + len("<style>") : end].replace("\r\n", "\n").replace("\r", "\n")))
        at = svg.find("<style>", end)
    return texts


def drop_negative_sizes(svg: str) -> str:
    """The drawing with every negative width and height made 0. A browser draws neither (a
    negative size is an error, which it logs), so the picture is the same without the errors."""
    if 'th="-' not in svg and 'ht="-' not in svg:  # plain searches are far faster than the pattern's
        return svg
    return _NEGATIVE_SIZE.sub(r' \1="0"', svg)


# --- the drawing cut into columns, for a page that shows each as an image -------------------


def column_spans(svg: str) -> list[tuple[int, int]]:
    """Where each column element lies in the document, as (start, end) offsets in order."""
    spans = []
    at = svg.find('<svg x="')
    while at >= 0:  # plain searches: the drawing can be hundreds of MB
        end = svg.find("</svg>", at)
        if end < 0:
            break
        end += len("</svg>")
        spans.append((at, end))
        at = svg.find('<svg x="', end)
    return spans


def defs_span(svg: str) -> tuple[int, int] | None:
    """Where the definitions lie in the document, which every part of it may refer to."""
    start = svg.find("<defs>")
    end = svg.find("</defs>", start)
    return None if start < 0 or end < 0 else (start, end + len("</defs>"))


_SPEED_MARK = re.compile(
    r'<line x1="[^"]*" y1="([^"]*)" x2="[^"]*" y2="[^"]*" class="speed-line"/>'
    r'<text x="[^"]*" y="[^"]*" class="speed-text">[^<]*</text>'
)
_SPEED_LINE = 'class="speed-line"/>'
# How far beyond a column's edge a speed mark can still be seen: its label stands above the line.
SPEED_MARK_REACH = 24


def speed_mark_culler(height: float) -> Callable[[str], str]:
    """A function that drops from a column's text the speed marks that lie outside it: every
    column draws every speed change of the chart, and the column's edge hides all but its own.
    The picture stays the same, with a fraction of the elements on a chart of many changes. A
    mark cut between two pieces is kept."""

    def cull(text: str) -> str:
        # One pass of plain searches from mark to mark; the pattern only confirms a mark's shape
        # where it starts, so nothing scans the text between the marks but a search.
        at = text.find(_SPEED_LINE)
        if at < 0:
            return text
        kept, copied = [], 0
        while at >= 0:
            start = text.rfind("<line ", copied, at)
            m = _SPEED_MARK.match(text, start) if start >= 0 else None
            if m is None:
                at = text.find(_SPEED_LINE, at + 1)
                continue
            try:
                y = float(m.group(1))
            except ValueError:
                y = 0.0  # kept
            if not -SPEED_MARK_REACH <= y <= height + SPEED_MARK_REACH:
                kept.append(text[copied:start])
                copied = m.end()
            at = text.find(_SPEED_LINE, m.end())
        kept.append(text[copied:])
        return "".join(kept)

    return cull


# --- texts that fit the page ------------------------------------------------------------------
#
# The drawing writes the title and subtitle at fixed sizes (96 and 48 pixels) beside the
# jacket, so a long title runs off the right edge, and a column's event label at its top bar
# line runs up out of the column, where the column cuts it off.

# Room kept free at the right edge of the page, in pixels.
RIGHT_PAD = 24
# The smallest sizes worth reading; a text that does not fit at them widens the page instead.
MIN_SIZE = {"title": 24.0, "subtitle": 18.0}
DEFAULT_SIZE = {"title": 96.0, "subtitle": 48.0}
LABEL_SIZE = 12.0  # event and bar labels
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
    fit), and every bar label that would run out of the top of its column turned to run down
    from its bar line instead."""
    return _LABEL.sub(_flip_label, _fit_meta(svg))

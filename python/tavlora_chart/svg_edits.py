"""Every edit the command line still makes to the SVG that the module draws, in one place.

The drawing makes the picture itself (Drawing.picture: theme, artwork, fitted texts); what is
left here are a look at a drawing and the edits that only some callers want. They are tied to
the module's exact bytes, and this module is the only code that depends on them. What it relies
on, for the documents that `tavlora_scores_rs` draws:

- The jacket is the image right after the line that tops the meta area:
  `class="meta-line"/><image href="URL"`.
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
- In the symbols of the note artwork, before the first `</defs>`, the clipped pieces are
  `<use href="..." x="..." y="..." width="..." height="..." clip-path=...`; a note image given
  with the picture is defined as `<symbol id="art-notes_N"><image ` after the columns.

tests/python/test_cli_svg_edits.py runs every edit on the module's real output and fails when one
of them no longer finds what it edits.

The functions that the page's writing uses take the drawing as str or as the UTF-8 bytes that
Drawing.picture() gives, which a caller need not hold a second time as text. Offsets are in the
drawing's own units, and an edit's text is of its type.
"""

from __future__ import annotations

import base64
import functools
import html
import re
from dataclasses import dataclass
from typing import AnyStr, Callable, Iterable, Iterator

import tavlora_scores_rs as scores

_JACKET_PATTERN = r'class="meta-line"/><image href="([^"]*)"'
_JACKET_REF = re.compile(_JACKET_PATTERN)
_JACKET_REFS = {str: _JACKET_REF, bytes: re.compile(_JACKET_PATTERN.encode())}
# Every column of the page is a nested svg element; a chart without notes has none.
_COLUMN = b'<svg x="'
_CLIPPED_USE = re.compile(rb'<use href="([^"]*)" x="([^"]*)" y="([^"]*)" (width="[^"]*" height="[^"]*" clip-path=)')
_NOTE_IMAGE = re.compile(rb'(<symbol id="art-notes_\d+"><image )')
_NEGATIVE_PATTERN = r' (width|height)="-[0-9.eE+-]+"'
_NEGATIVE_SIZES = {str: (re.compile(_NEGATIVE_PATTERN), r' \1="0"', 'width="-', 'height="-'),
                   bytes: (re.compile(_NEGATIVE_PATTERN.encode()), rb' \1="0"', b'width="-', b'height="-')}


def _like(svg: AnyStr, text: str) -> AnyStr:
    """text in svg's own type: str, or bytes of the drawing's UTF-8."""
    return text.encode() if isinstance(svg, bytes) else text  # type: ignore[return-value]


def has_columns(svg: bytes) -> bool:
    """Whether the drawing has a column, i.e. notes to show."""
    return _COLUMN in svg


# --- edits of spans, and a document edited as it is written --------------------------------


@dataclass(frozen=True)
class Edit:
    start: int
    end: int
    text: str | bytes  # in place of svg[start:end], of the document's type


def apply(svg: AnyStr, edits: Iterable[Edit]) -> AnyStr:
    """The document with the edits (in order, not overlapping) made."""
    parts, at = [], 0
    for edit in edits:
        parts += [svg[at : edit.start], edit.text]
        at = edit.end
    if not parts:
        return svg
    parts.append(svg[at:])
    return svg[:0].join(parts)  # type: ignore[arg-type]


def streamed(svg: AnyStr, edits: Iterable[Edit], substitute: Callable[[AnyStr], AnyStr],
             chunk: int = 1 << 20, span: tuple[int, int] | None = None) -> Iterator[AnyStr]:
    """The document with the edits made (in order, not overlapping), the rest passed through
    substitute a piece of about chunk characters at a time: for a document too large to hold
    twice. A piece ends at the end of a tag or at an edit, so that substitute, which edits only
    within a tag's attributes, sees each attribute whole. With a span (start, end), only that
    part of the document, which is not copied first; the edits' offsets stay the document's."""
    at, stop = span if span is not None else (0, len(svg))
    tag_end = _like(svg, ">")
    for edit in (*edits, Edit(stop, stop, "")):
        while at < edit.start:
            end = at + chunk
            if end < edit.start:
                end = svg.find(tag_end, end, edit.start) + 1 or edit.start
            end = min(end, edit.start)
            yield substitute(svg[at:end])
            at = end
        if edit.text:
            yield edit.text  # type: ignore[misc]
        at = max(at, edit.end)


# --- the jacket -------------------------------------------------------------------------------


def asset_data_url(content: bytes) -> str:
    return "data:image/svg+xml;base64," + base64.b64encode(content).decode("ascii")


def jacket_href(svg: str) -> str | None:
    """The jacket's reference as written in the document (XML-escaped), if there is a jacket."""
    match = _JACKET_REF.search(svg)
    return match.group(1) if match else None


@functools.lru_cache(maxsize=1)
def placeholder_jacket() -> str:
    """The jacket reference that the module writes for a chart that names none."""
    return jacket_href(scores.Drawing().svg(scores.Score.from_str(""))) or ""


def jacket_edits(svg: str | bytes, choose: Callable[[str], str | None]) -> list[Edit]:
    """The jacket pointed at choose(its reference), or left where choose gives None. The
    reference goes in as it is: it must be fit for an attribute."""
    match = _JACKET_REFS[type(svg)].search(svg)  # type: ignore[call-overload]
    if match is None:
        return []
    found = match.group(1)
    href = choose(found.decode() if isinstance(found, bytes) else found)
    if href is None:
        return []
    return [Edit(match.start(1), match.end(1), _like(svg, href))]


def replace_jacket(svg: str, choose: Callable[[str], str | None]) -> str:
    return apply(svg, jacket_edits(svg, choose))


# --- raster output ----------------------------------------------------------------------------


def for_rasterizer(svg: bytes) -> bytes:
    """The same picture in a form that cairosvg draws as browsers do.

    cairosvg clips a <use> before moving it to its x and y, and keeps an image's aspect
    ratio even where the artwork asks to be stretched (the middle of a note). Both occur
    only in the note symbols: the offsets become transforms, which are applied before the
    clip, and the note images fill their boxes."""
    end = svg.find(b"</defs>")
    if end < 0:
        return svg
    defs = _CLIPPED_USE.sub(rb'<use href="\1" transform="translate(\2,\3)" \4', svg[:end])
    defs = defs.replace(b"<image href=", b'<image preserveAspectRatio="none" href=')
    rest = _NOTE_IMAGE.sub(rb'\1preserveAspectRatio="none" ', svg[end:])
    return defs + rest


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


def drop_negative_sizes(svg: AnyStr) -> AnyStr:
    """The drawing with every negative width and height made 0. A browser draws neither (a
    negative size is an error, which it logs), so the picture is the same without the errors."""
    pattern, zero, width, height = _NEGATIVE_SIZES[type(svg)]
    # Plain searches are far faster than the pattern's, and backwards faster still: they then
    # key on the needle's first letter, rarer in a drawing than its last (every negative number).
    if svg.rfind(width) < 0 and svg.rfind(height) < 0:
        return svg
    return pattern.sub(zero, svg)


# --- the drawing cut into columns, for a page that shows each as an image -------------------


def column_spans(svg: str | bytes) -> list[tuple[int, int]]:
    """Where each column element lies in the document, as (start, end) offsets in order."""
    spans = []
    start, close = _like(svg, '<svg x="'), _like(svg, "</svg>")
    at = svg.find(start)  # type: ignore[arg-type]
    while at >= 0:  # plain searches: the drawing can be hundreds of MB
        end = svg.find(close, at)  # type: ignore[arg-type]
        if end < 0:
            break
        end += len(close)
        spans.append((at, end))
        at = svg.find(start, end)  # type: ignore[arg-type]
    return spans


def defs_span(svg: str | bytes) -> tuple[int, int] | None:
    """Where the definitions lie in the document, which every part of it may refer to."""
    start = svg.find(_like(svg, "<defs>"))  # type: ignore[arg-type]
    end = svg.find(_like(svg, "</defs>"), start)  # type: ignore[arg-type]
    return None if start < 0 or end < 0 else (start, end + len("</defs>"))


_SPEED_MARK_PATTERN = (
    r'<line x1="[^"]*" y1="([^"]*)" x2="[^"]*" y2="[^"]*" class="speed-line"/>'
    r'<text x="[^"]*" y="[^"]*" class="speed-text">[^<]*</text>'
)
_SPEED_MARKS = {
    str: (re.compile(_SPEED_MARK_PATTERN), 'class="speed-line"/>', "<line "),
    bytes: (re.compile(_SPEED_MARK_PATTERN.encode()), b'class="speed-line"/>', b"<line "),
}
# How far beyond a column's edge a speed mark can still be seen: its label stands above the line.
SPEED_MARK_REACH = 24


def speed_mark_culler(height: float) -> Callable[[AnyStr], AnyStr]:
    """A function that drops from a column's text the speed marks that lie outside it: every
    column draws every speed change of the chart, and the column's edge hides all but its own.
    The picture stays the same, with a fraction of the elements on a chart of many changes. A
    mark cut between two pieces is kept."""

    def cull(text: AnyStr) -> AnyStr:
        # One pass of plain searches from mark to mark; the pattern only confirms a mark's shape
        # where it starts, so nothing scans the text between the marks but a search.
        mark, speed_line, line = _SPEED_MARKS[type(text)]
        at = text.find(speed_line)
        if at < 0:
            return text
        kept, copied = [], 0
        while at >= 0:
            start = text.rfind(line, copied, at)
            m = mark.match(text, start) if start >= 0 else None
            if m is None:
                at = text.find(speed_line, at + 1)
                continue
            try:
                y = float(m.group(1))
            except ValueError:
                y = 0.0  # kept
            if not -SPEED_MARK_REACH <= y <= height + SPEED_MARK_REACH:
                kept.append(text[copied:start])
                copied = m.end()
            at = text.find(speed_line, m.end())
        kept.append(text[copied:])
        return text[:0].join(kept)

    return cull

"""Every edit the command line still makes to the SVG that the module draws, in one place.

The drawing makes the picture itself (Drawing.picture: theme, artwork, fitted texts); what is
left here are a look at a drawing and the edits that only some callers want. They are tied to
the module's exact bytes, and this module is the only code that depends on them. What it relies
on, for the documents that `tavlora_scores_rs` draws:

- The jacket is the image right after the line that tops the meta area:
  `class="meta-line"/><image href="URL"`.
- Every column is a nested element that starts `<svg x="`; nothing else does.
- In the symbols of the note artwork, before the first `</defs>`, the clipped pieces are
  `<use href="..." x="..." y="..." width="..." height="..." clip-path=...`; a note image given
  with the picture is defined as `<symbol id="art-notes_N"><image ` after the columns.

tests/python/test_cli_svg_edits.py runs every edit on the module's real output and fails when one
of them no longer finds what it edits.
"""

from __future__ import annotations

import functools
import re
from typing import Callable

import tavlora_scores_rs as scores

_JACKET_REF = re.compile(r'class="meta-line"/><image href="([^"]*)"')
# Every column of the page is a nested svg element; a chart without notes has none.
_COLUMN = b'<svg x="'
_CLIPPED_USE = re.compile(rb'<use href="([^"]*)" x="([^"]*)" y="([^"]*)" (width="[^"]*" height="[^"]*" clip-path=)')
_NOTE_IMAGE = re.compile(rb'(<symbol id="art-notes_\d+"><image )')


def has_columns(svg: bytes) -> bool:
    """Whether the drawing has a column, i.e. notes to show."""
    return _COLUMN in svg


# --- the jacket -------------------------------------------------------------------------------


def jacket_href(svg: str) -> str | None:
    """The jacket's reference as written in the document (XML-escaped), if there is a jacket."""
    match = _JACKET_REF.search(svg)
    return match.group(1) if match else None


@functools.lru_cache(maxsize=1)
def placeholder_jacket() -> str:
    """The jacket reference that the module writes for a chart that names none."""
    return jacket_href(scores.Drawing().svg(scores.Score.from_str(""))) or ""


def replace_jacket(svg: str, choose: Callable[[str], str | None]) -> str:
    """Points the jacket at choose(its reference), or leaves it where choose gives None. The
    reference goes in as it is: it must be fit for an attribute."""
    match = _JACKET_REF.search(svg)
    if match is None:
        return svg
    href = choose(match.group(1))
    if href is None:
        return svg
    return svg[: match.start(1)] + href + svg[match.end(1) :]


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

"""The command line's edits of the module's SVG, run on what the module really draws.

Each edit finds its elements by their exact bytes; these tests find the same elements with an
XML parser and check that the edit reached every one, so a change in how the module writes
them fails here instead of silently leaving the picture unedited."""

import importlib.util
import re
import sys
import xml.etree.ElementTree as ET
from importlib import resources
from pathlib import Path

import pytest

import tavlora_scores_rs as scores
from tavlora_chart import svg_edits
from tavlora_chart.artwork import EMBED_HOST, asset_files
from tavlora_chart.render import theme_css

SVG_NS = "{http://www.w3.org/2000/svg}"
REPO = Path(__file__).resolve().parents[2]
EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"


def generated_chart() -> str:
    spec = importlib.util.spec_from_file_location("gen_charts", REPO / "bench" / "gen_charts.py")
    gen = importlib.util.module_from_spec(spec)
    sys.modules.setdefault("gen_charts", gen)  # its dataclasses look their module up
    spec.loader.exec_module(gen)
    return gen.sus_chart(1500, 3, 30)


def drawn(text: str, **options) -> bytes:
    """The module's picture of a chart, drawn as the command asks for it."""
    drawing = scores.Drawing(note_host=EMBED_HOST, note_asset_extension="svg", **options)
    return drawing.picture(scores.Score.from_str(text), theme=theme_css("readable"), artwork=asset_files(),
                           fit_text=True)


def for_page(text: str, **options) -> str:
    """The drawing as the viewer's page holds it."""
    drawing = scores.Drawing(note_host=EMBED_HOST, note_asset_extension="svg", **options)
    return drawing.picture(scores.Score.from_str(text), theme=theme_css("readable"), artwork=asset_files()).decode()


@pytest.fixture(scope="module")
def charts():
    return {"example": drawn(EXAMPLE.read_text(encoding="utf-8")), "generated": drawn(generated_chart())}


def children(svg, tag):
    return [el for el in ET.fromstring(svg) if el.tag == SVG_NS + tag]


def jacket_of(svg):
    """The image right after the line that tops the meta area."""
    root = list(ET.fromstring(svg))
    line = next(i for i, el in enumerate(root) if el.get("class") == "meta-line")
    assert root[line + 1].tag == SVG_NS + "image"
    return root[line + 1]


def test_jacket_is_found_and_replaced():
    svg = scores.Drawing().svg(scores.Score.from_str("#00112:11\n"))
    placeholder = svg_edits.placeholder_jacket()
    assert placeholder and jacket_of(svg).get("href") == placeholder == svg_edits.jacket_href(svg)

    own = scores.Drawing().svg(scores.Score.from_str('#JACKET "cover &amp; back.png"\n#00112:11\n'))
    assert jacket_of(own).get("href") == "cover &amp; back.png"
    seen = []
    chosen = svg_edits.replace_jacket(own, lambda href: seen.append(href) or "data:image/png;base64,AA==")
    assert seen == ["cover &amp;amp; back.png"]  # as written in the document
    assert jacket_of(chosen).get("href") == "data:image/png;base64,AA=="
    assert chosen.replace("data:image/png;base64,AA==", "cover &amp;amp; back.png", 1) == own
    assert svg_edits.replace_jacket(own, lambda href: None) == own


@pytest.mark.parametrize("name", ["example", "generated"])
def test_rasterizer_form_moves_every_clipped_piece_and_stretches_the_note_images(charts, name):
    svg = charts[name]
    root = ET.fromstring(svg)
    defs = root.find(SVG_NS + "defs")
    clipped = [(el.get("href"), el.get("x"), el.get("y")) for el in defs.iter(SVG_NS + "use") if el.get("clip-path")]
    assert len(clipped) >= 20
    edited = ET.fromstring(svg_edits.for_rasterizer(svg))
    moved = [(el.get("href"), el.get("transform"), el.get("x"), el.get("y"))
             for el in edited.find(SVG_NS + "defs").iter(SVG_NS + "use") if el.get("clip-path")]
    assert moved == [(href, f"translate({x},{y})", None, None) for href, x, y in clipped]
    # The note images fill their boxes; the other artwork keeps its proportions.
    stretched = {symbol.get("id"): symbol[0].get("preserveAspectRatio")
                 for symbol in edited.iter(SVG_NS + "symbol") if symbol.get("id").startswith("art-")}
    assert {f"art-notes_{n}" for n in range(7)} < set(stretched)
    for name, aspect in stretched.items():
        assert aspect == ("none" if name.startswith("art-notes_") and name[10:].isdigit() else None), name


def test_columns_tell_a_chart_with_notes(charts):
    for svg in charts.values():
        assert children(svg, "svg") and svg_edits.has_columns(svg)
    empty = drawn('#TITLE "Nothing yet"\n')
    assert not children(empty, "svg") and not svg_edits.has_columns(empty)


def test_style_texts_are_the_style_sheets_as_a_browser_reads_them(charts):
    # The parser's text of the style element is what a browser hashes for the page's policy.
    odd = for_page("#00112:11\n", style_sheet='a > b { content: "&amp; </style> \' " }\r\n.x {}')
    for svg in (*(svg.decode() for svg in charts.values()), odd):
        styles = [el.text for el in ET.fromstring(svg).iter(SVG_NS + "style")]
        assert svg_edits.style_texts(svg) == [t.replace("\r\n", "\n") for t in styles]
    # The theme follows the caller's style sheet, in the one style element.
    assert 'a > b { content: "&amp; </style> \' " }\n.x {}\n' + theme_css("readable") in svg_edits.style_texts(odd)[0]


def test_negative_sizes_become_zero_and_nothing_else_changes():
    # A negative bar length and a negative tempo: the module draws negative heights for both.
    svg = for_page("#00002: -4\n#00112:11\n#00212:11\n#BPM01: -120\n#00308:01\n#00412:11\n")
    sizes = [(el.tag, k, v) for el in ET.fromstring(svg).iter() for k, v in el.attrib.items()
             if k in ("width", "height")]
    assert any(v.startswith("-") for _, _, v in sizes)
    edited = svg_edits.drop_negative_sizes(svg)
    after = [(el.tag, k, v) for el in ET.fromstring(edited).iter() for k, v in el.attrib.items()
             if k in ("width", "height")]
    assert after == [(tag, k, "0" if v.startswith("-") else v) for tag, k, v in sizes]
    # Only those attributes: the rest of the document is as drawn.
    assert re.sub(r' (width|height)="[^"]*"', "", edited) == re.sub(r' (width|height)="[^"]*"', "", svg)
    # Either alone is found, in the text and in its UTF-8.
    for alone in ('<rect width="-3" height="2"/>', '<rect width="3" height="-2e1"/>'):
        made_zero = re.sub(r'"-[^"]*"', '"0"', alone)
        assert svg_edits.drop_negative_sizes(alone) == made_zero
        assert svg_edits.drop_negative_sizes(alone.encode()) == made_zero.encode()


@pytest.mark.parametrize("chunk", [1, 97, 4096, 1 << 20])
def test_the_page_s_drawing_written_in_pieces_is_the_drawing_edited_whole(chunk):
    # A negative bar length besides: the pieces must find its sizes too, wherever they are cut.
    negative = '#JACKET "cover.png"\n#00002: -4\n#00112:11\n#00212:11\n#00316:14\n'
    substitute = svg_edits.drop_negative_sizes
    own_jacket = '#JACKET "cover.png"\n' + EXAMPLE.read_text(encoding="utf-8")
    for svg in (for_page(own_jacket), for_page('#JACKET "j.png"\n' + generated_chart()),
                for_page(negative)):
        edits = svg_edits.jacket_edits(svg, lambda href: "data:image/png;base64,AA==")
        assert len(edits) == 1
        whole = substitute(svg_edits.apply(svg, edits))
        pieces = list(svg_edits.streamed(svg, edits, substitute, chunk))
        assert "".join(pieces) == whole
        # The same on the drawing's UTF-8, as the page holds it.
        utf8 = svg.encode()
        utf8_edits = svg_edits.jacket_edits(utf8, lambda href: "data:image/png;base64,AA==")
        assert b"".join(svg_edits.streamed(utf8, utf8_edits, substitute, chunk)) == whole.encode()
        # A part of it written in place: the same as that part cut out, edited and written.
        a, b = svg_edits.column_spans(utf8)[0][0], len(utf8) - 7
        part = b"".join(svg_edits.streamed(utf8, [], substitute, chunk, (a, b)))
        assert part == b"".join(svg_edits.streamed(utf8[a:b], [], substitute, chunk)) == substitute(utf8[a:b])
        assert EMBED_HOST not in whole and not re.search(r' (width|height)="-', whole)
        if chunk < len(svg) // 4:  # the document was really cut
            assert len(pieces) > 4


def test_columns_and_definitions_are_found_where_the_parser_finds_them(charts):
    for name, svg in ((name, svg.decode()) for name, svg in charts.items()):  # as the page holds it
        root = ET.fromstring(svg)
        spans = svg_edits.column_spans(svg)
        columns = children(svg, "svg")
        assert len(spans) == len(columns) > 0, name
        # Each span is one whole column element: parsed alone, it is that column.
        for (start, end), column in zip(spans, columns):
            alone = ET.fromstring(svg[start:end].replace("<svg ", f'<svg xmlns="{SVG_NS[1:-1]}" ', 1))
            assert alone.attrib == column.attrib and len(list(alone.iter())) == len(list(column.iter()))
        # What lies outside the columns is a document of its own, with every other child.
        start, end = svg_edits.defs_span(svg)
        # In the UTF-8 the page holds, the same places, as byte offsets.
        offsets = [len(svg[:at].encode()) for span in (*spans, (start, end)) for at in span]
        utf8 = svg.encode()
        assert [at for span in (*svg_edits.column_spans(utf8), svg_edits.defs_span(utf8)) for at in span] == offsets
        frame = "".join(svg[a:b] for a, b in zip([0] + [e for _, e in spans], [s for s, _ in spans] + [len(svg)]))
        assert [el.tag for el in ET.fromstring(frame)] == [el.tag for el in root if el.tag != SVG_NS + "svg"]
        defs = ET.fromstring(f'<svg xmlns="{SVG_NS[1:-1]}">{svg[start:end]}</svg>')[0]
        assert defs.tag == SVG_NS + "defs" and len(list(defs.iter())) == len(list(root.find(SVG_NS + "defs").iter()))
    empty = for_page('#TITLE "Nothing yet"\n')
    assert svg_edits.column_spans(empty) == []

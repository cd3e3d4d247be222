"""The command line's edits of the module's SVG, run on what the module really draws.

Each edit finds its elements by their exact bytes; these tests find the same elements with an
XML parser and check that the edit reached every one, so a change in how the module writes
them fails here instead of silently leaving the picture unedited."""

import base64
import importlib.util
import re
import sys
import xml.etree.ElementTree as ET
from importlib import resources
from pathlib import Path

import pytest

import tavlora_scores_rs as scores
from tavlora_chart import svg_edits
from tavlora_chart.artwork import asset_files, jacket_url
from tavlora_chart.render import theme_css
from tavlora_chart.text_metrics import text_width

SVG_NS = "{http://www.w3.org/2000/svg}"
REPO = Path(__file__).resolve().parents[2]
EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"
HOST = svg_edits.EMBED_HOST
LONG_TITLE = ('#TITLE "A title far longer than the one column of this chart is wide"\n'
              '#SUBTITLE "and a subtitle that goes on and on and on and on past the right edge of the page"\n'
              '#00112:11\n#00212:3111\n')


def generated_chart() -> str:
    spec = importlib.util.spec_from_file_location("gen_charts", REPO / "bench" / "gen_charts.py")
    gen = importlib.util.module_from_spec(spec)
    sys.modules.setdefault("gen_charts", gen)  # its dataclasses look their module up
    spec.loader.exec_module(gen)
    return gen.sus_chart(1500, 3, 30)


def drawn(text: str, **options) -> str:
    """The module's picture of a chart, drawn as the command asks for it."""
    options = {"note_host": HOST, "note_asset_extension": "svg", "style_sheet": theme_css("readable"), **options}
    return scores.Drawing(scores.Score.from_str(text), **options).svg()


@pytest.fixture(scope="module")
def charts():
    return {"example": drawn(EXAMPLE.read_text(encoding="utf-8")), "generated": drawn(generated_chart()),
            "long title": drawn(LONG_TITLE)}


def children(svg, tag):
    return [el for el in ET.fromstring(svg) if el.tag == SVG_NS + tag]


def jacket_of(svg):
    """The image right after the line that tops the meta area."""
    root = list(ET.fromstring(svg))
    line = next(i for i, el in enumerate(root) if el.get("class") == "meta-line")
    assert root[line + 1].tag == SVG_NS + "image"
    return root[line + 1]


@pytest.mark.parametrize("name", ["example", "generated"])
def test_every_note_image_is_embedded(charts, name):
    svg = charts[name]
    hrefs = [el.get("href") for el in ET.fromstring(svg).iter(SVG_NS + "image")]
    ours = [h for h in hrefs if h.startswith(HOST + "/")]
    assert len(ours) >= 20
    edited = svg_edits.embed_assets(svg, asset_files())
    after = [el.get("href") for el in ET.fromstring(edited).iter(SVG_NS + "image")]
    assert len(after) == len(hrefs)
    files = asset_files()
    for before, now in zip(hrefs, after):
        if before.startswith(HOST + "/"):
            name = before[len(HOST) + 1 : -len(".svg")]
            assert now == "data:image/svg+xml;base64," + base64.b64encode(files[name]).decode("ascii")
        else:
            assert now == before


def test_jacket_is_found_and_replaced(charts):
    svg = charts["example"]
    placeholder = svg_edits.placeholder_jacket()
    assert placeholder and jacket_of(svg).get("href") == placeholder == svg_edits.jacket_href(svg)
    edited = svg_edits.replace_placeholder_jacket(svg, jacket_url(HOST))
    assert jacket_of(edited).get("href") == f"{HOST}/jacket_placeholder.svg"
    assert edited.replace(jacket_url(HOST), placeholder, 1) == svg

    own = drawn('#JACKET "cover &amp; back.png"\n#00112:11\n')
    assert jacket_of(own).get("href") == "cover &amp; back.png"
    assert svg_edits.replace_placeholder_jacket(own, "x") == own  # the chart's own jacket stays
    seen = []
    chosen = svg_edits.replace_jacket(own, lambda href: seen.append(href) or "data:image/png;base64,AA==")
    assert seen == ["cover &amp;amp; back.png"]  # as written in the document
    assert jacket_of(chosen).get("href") == "data:image/png;base64,AA=="
    assert svg_edits.replace_jacket(own, lambda href: None) == own


@pytest.mark.parametrize("name", ["example", "generated"])
def test_rasterizer_form_moves_every_clipped_piece(charts, name):
    svg = charts[name]
    defs = ET.fromstring(svg).find(SVG_NS + "defs")
    clipped = [(el.get("href"), el.get("x"), el.get("y")) for el in defs.iter(SVG_NS + "use") if el.get("clip-path")]
    images = list(defs.iter(SVG_NS + "image"))
    assert len(clipped) >= 20 and images
    edited = ET.fromstring(svg_edits.for_rasterizer(svg)).find(SVG_NS + "defs")
    moved = [(el.get("href"), el.get("transform"), el.get("x"), el.get("y"))
             for el in edited.iter(SVG_NS + "use") if el.get("clip-path")]
    assert moved == [(href, f"translate({x},{y})", None, None) for href, x, y in clipped]
    assert all(el.get("preserveAspectRatio") == "none" for el in edited.iter(SVG_NS + "image"))


def labels(svg):
    """(text, needs turning, style) of every label written up from a bar line."""
    for column in children(svg, "svg"):
        for el in column.iter(SVG_NS + "text"):
            m = re.fullmatch(r"rotate\(-90, (-?\d+), (-?\d+)\)", el.get("transform") or "")
            if m is None:
                continue
            assert el.get("class") in ("event-text", "bar-count-text")
            room = int(m.group(2)) - (int(el.get("x")) - int(m.group(1)))
            yield el.text, text_width(el.text, svg_edits.LABEL_SIZE) > room, el.get("style")


@pytest.mark.parametrize("name", ["example", "generated"])
def test_labels_that_run_out_of_their_column_are_turned(charts, name):
    svg = charts[name]
    before = list(labels(svg))
    assert any(too_long for _, too_long, _ in before) and not all(too_long for _, too_long, _ in before)
    after = list(labels(svg_edits.fit_texts(svg)))
    assert [text for text, _, _ in after] == [text for text, _, _ in before]
    for (text, too_long, _), (_, _, style) in zip(before, after):
        assert style == ("text-anchor: end" if too_long else None), text


def test_titles_shrink_and_the_page_widens(charts):
    svg = charts["long title"]
    root = ET.fromstring(svg)
    width = int(root.get("width"))
    edited = ET.fromstring(svg_edits.fit_texts(svg))
    wider = int(edited.get("width"))
    assert wider > width and edited.get("height") == root.get("height")
    for cls in ("title", "subtitle"):
        el = next(e for e in edited.iter(SVG_NS + "text") if e.get("class") == cls)
        assert re.fullmatch(r"font-size: [\d.]+px", el.get("style")), cls
    top = {el.get("class"): el for el in edited}
    assert top["background"].get("width") == top["meta"].get("width") == str(wider)
    assert top["meta-line"].get("x2") == str(wider)
    # The columns stay as they were.
    assert [c.attrib for c in children(svg, "svg")] == [c.attrib for c in edited if c.tag == SVG_NS + "svg"]


def test_columns_tell_a_chart_with_notes(charts):
    for svg in charts.values():
        assert children(svg, "svg") and svg_edits.has_columns(svg)
    empty = drawn('#TITLE "Nothing yet"\n')
    assert not children(empty, "svg") and not svg_edits.has_columns(empty)


def test_style_texts_are_the_style_sheets_as_a_browser_reads_them(charts):
    # The parser's text of the style element is what a browser hashes for the page's policy.
    odd = drawn("#00112:11\n", style_sheet='a > b { content: "&amp; </style> \' " }\r\n.x {}')
    for svg in (*charts.values(), odd):
        styles = [el.text for el in ET.fromstring(svg).iter(SVG_NS + "style")]
        assert svg_edits.style_texts(svg) == [t.replace("\r\n", "\n") for t in styles]
    assert svg_edits.style_texts(odd)[0].endswith('a > b { content: "&amp; </style> \' " }\n.x {}')


def test_negative_sizes_become_zero_and_nothing_else_changes():
    # A negative bar length and a negative tempo: the module draws negative heights for both.
    svg = drawn("#00002: -4\n#00112:11\n#00212:11\n#BPM01: -120\n#00308:01\n#00412:11\n")
    sizes = [(el.tag, k, v) for el in ET.fromstring(svg).iter() for k, v in el.attrib.items()
             if k in ("width", "height")]
    assert any(v.startswith("-") for _, _, v in sizes)
    edited = svg_edits.drop_negative_sizes(svg)
    after = [(el.tag, k, v) for el in ET.fromstring(edited).iter() for k, v in el.attrib.items()
             if k in ("width", "height")]
    assert after == [(tag, k, "0" if v.startswith("-") else v) for tag, k, v in sizes]
    # Only those attributes: the rest of the document is as drawn.
    assert re.sub(r' (width|height)="[^"]*"', "", edited) == re.sub(r' (width|height)="[^"]*"', "", svg)


@pytest.mark.parametrize("chunk", [1, 97, 4096, 1 << 20])
def test_the_page_s_drawing_written_in_pieces_is_the_drawing_edited_whole(charts, chunk):
    # A negative bar length besides: the pieces must find its sizes too, wherever they are cut.
    negative = drawn("#00002: -4\n#00112:11\n#00212:11\n#00316:14\n")
    embed = svg_edits.asset_embedder(asset_files())

    def substitute(piece):
        return svg_edits.drop_negative_sizes(embed(piece))

    for svg in (*charts.values(), negative):
        edits = svg_edits.jacket_edits(svg, lambda href: "data:image/png;base64,AA==")
        assert len(edits) == 1
        whole = substitute(svg_edits.apply(svg, edits))
        pieces = list(svg_edits.streamed(svg, edits, substitute, chunk))
        assert "".join(pieces) == whole
        assert HOST not in whole and not re.search(r' (width|height)="-', whole)
        if chunk < len(svg) // 4:  # the document was really cut
            assert len(pieces) > 4


def test_columns_and_definitions_are_found_where_the_parser_finds_them(charts):
    for name, svg in charts.items():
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
        frame = "".join(svg[a:b] for a, b in zip([0] + [e for _, e in spans], [s for s, _ in spans] + [len(svg)]))
        assert [el.tag for el in ET.fromstring(frame)] == [el.tag for el in root if el.tag != SVG_NS + "svg"]
        defs = ET.fromstring(f'<svg xmlns="{SVG_NS[1:-1]}">{svg[start:end]}</svg>')[0]
        assert defs.tag == SVG_NS + "defs" and len(list(defs.iter())) == len(list(root.find(SVG_NS + "defs").iter()))
    empty = drawn('#TITLE "Nothing yet"\n')
    assert svg_edits.column_spans(empty) == []

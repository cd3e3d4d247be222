"""Drawing.picture: the document as UTF-8 bytes, with a theme, artwork defined once and texts
fitted to the page."""

import base64
import importlib.util
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from tavlora_scores_rs import Drawing, Lyric, Score

REPO = Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "python" / "tavlora_chart" / "examples" / "example.sus"
CHART = "#TITLE \"Song\"\n#BPM01: 120\n#00008:01\n#00212:11\n#00512:1111\n#00313:3\n#00550:11\n#00552:11\n"
SVG_NS = "{http://www.w3.org/2000/svg}"
EXCLUSIVE = "Already borrowed"


def gen_charts():
    spec = importlib.util.spec_from_file_location("gen_charts", REPO / "bench" / "gen_charts.py")
    gen = importlib.util.module_from_spec(spec)
    sys.modules.setdefault("gen_charts", gen)  # its dataclasses look their module up
    spec.loader.exec_module(gen)
    return gen


@pytest.fixture(scope="module")
def scores():
    gen = gen_charts()
    return {
        "example": Score.open(str(EXAMPLE)),
        "sus": Score.from_str(gen.sus_chart(1500, 3, 30)),
        "json": Score.from_dict(gen.chart_json(800, 4, 20)),
        "titled": Score.from_str('#TITLE "曲名 & <タイトル> \\"q\\""\n#ARTIST "Ünïcödé 🎵"\n#00112:11\n'),
        "empty": Score.from_str(""),
    }


# --- nothing added: the document of svg() ------------------------------------------------------


@pytest.mark.parametrize("name", ["example", "sus", "json", "titled", "empty"])
def test_without_extras_it_is_the_svg_encoded(scores, name):
    score = scores[name]
    lyric = Lyric.load("".join(f"{bar}: 歌/詞/é/🎵 <&>\n" for bar in range(0, 60, 3)))
    for drawing in (Drawing(), Drawing(skill=True, music_meta={"skill_score_solo": [0.5]}, style_sheet=".x{}"),
                    Drawing(note_host="https://h.invalid/a&b", note_asset_extension="SVG", generator="ジェネ")):
        picture = drawing.picture(score)
        assert type(picture) is bytes
        assert picture == drawing.svg(score).encode("utf-8")
        assert drawing.picture(score, lyric) == drawing.svg(score, lyric).encode("utf-8")
        assert drawing.picture(score, None, None, None, False) == picture


def test_stored_score_and_lyric_are_chosen_as_by_svg():
    drawing = Drawing(Score.from_str(CHART), Lyric.load("2: stored"))
    other = Score.from_str(CHART.replace("Song", "Other"))
    given = Lyric.load("2: given")
    assert drawing.picture() == drawing.svg().encode()
    assert drawing.picture(other) == drawing.svg(other).encode()
    assert drawing.picture(lyric=given) == drawing.svg(lyric=given).encode()
    assert b"Other" in drawing.picture(other) and b"given" in drawing.picture(lyric=given)


# --- errors and borrows, as svg() has them ----------------------------------------------------


def error_of(call):
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - the error itself is compared
        return type(e), str(e)
    return None


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((None, 1), {}),
    ((None, None, None), {"bogus": 1}),
    ((), {"score": "chart.sus"}),
])
def test_errors_mirror_svg(args, kwargs):
    drawing = Drawing()
    svg_error = error_of(lambda: drawing.svg(*args[:2], **kwargs))
    picture_error = error_of(lambda: drawing.picture(*args, **kwargs))
    assert svg_error is not None
    assert picture_error == (svg_error[0], svg_error[1].replace("svg()", "picture()"))


def test_missing_score_comes_after_the_extras_are_read():
    with pytest.raises(TypeError, match="^score is required when Drawing was created without one$"):
        Drawing().picture(theme="x", artwork={"notes_0": b"<svg/>"}, fit_text=True)
    with pytest.raises(TypeError, match="^argument 'theme': 'int' object is not an instance of 'str'$"):
        Drawing().picture(theme=1)


@pytest.mark.parametrize("kwargs, message", [
    ({"theme": b".x{}"}, "argument 'theme': 'bytes' object is not an instance of 'str'"),
    ({"artwork": [("notes_0", b"")]}, "argument 'artwork': 'list' object is not an instance of 'dict'"),
    ({"artwork": {1: b""}}, "argument 'artwork': 'int' object is not an instance of 'str'"),
    ({"artwork": {"notes_0": 1}}, "argument 'artwork': 'int' object is not an instance of 'bytes' or 'str'"),
    ({"artwork": {"notes_0": None}}, "argument 'artwork': 'NoneType' object is not an instance of 'bytes' or 'str'"),
    ({"fit_text": None}, "argument 'fit_text': 'NoneType' object is not an instance of 'bool'"),
    ({"fit_text": 1}, "argument 'fit_text': 'int' object is not an instance of 'bool'"),
])
def test_extras_are_converted_strictly(kwargs, message):
    with pytest.raises(TypeError) as info:
        Drawing(Score.from_str(CHART)).picture(**kwargs)
    assert str(info.value) == message


def test_refused_bounds_as_svg():
    far = Score.from_json({"NoteList": [{"id": 1, "ticks": 1920 * 2000000, "laneStart": 0, "category": 0}]})
    for call in (Drawing(far).svg, Drawing(far).picture, lambda: Drawing(far).picture(theme="x", fit_text=True)):
        with pytest.raises(ValueError, match="^the chart has 2000000 bars; at most 100000 bars are drawn$"):
            call()


def test_picture_holds_the_drawing_and_its_score_exclusively():
    score = Score.from_str(CHART)
    drawing = Drawing(Score.from_str(CHART))

    class Quality:
        def __init__(self, call):
            self.call = call

        def __index__(self):
            self.call()
            return 90

    # jpg holds its drawing and its score argument while it converts the quality.
    for call in (drawing.picture, lambda: Drawing().picture(score)):
        with pytest.raises(RuntimeError, match=f"^{EXCLUSIVE}$"):
            drawing.jpg(score, jpeg_quality=Quality(call))
    assert drawing.picture() == drawing.svg().encode()


# --- theme, artwork, fitted texts -------------------------------------------------------------


def test_theme_is_appended_to_the_style_sheets():
    score = Score.from_str(CHART)
    plain = Drawing(style_sheet=".a{}").svg(score)
    themed = Drawing(style_sheet=".a{}").picture(score, theme=".title { fill: #123; } /* & */")
    assert themed.decode() == plain.replace(".a{}</style>", ".a{}\n.title { fill: #123; } /* &amp; */</style>")


def test_artwork_is_defined_once_and_used_by_every_note(scores):
    art = {"notes_2": b"<svg xmlns='http://www.w3.org/2000/svg'/>", "notes_flick_arrow_03": bytearray(b"\x89PNG\r\n\x1a\n"),
           "notes_friction_among_long": memoryview(b"GIF89a"), "notes_long_among": "art/relay.svg",
           "jacket_placeholder": b"<svg/>", "unused": b"<svg/>"}
    drawing = Drawing(note_host="host", note_asset_extension="svg")
    score = scores["sus"]
    plain = drawing.svg(score)
    picture = drawing.picture(score, artwork=art).decode()
    root = ET.fromstring(picture)
    urls = {"notes_2": "data:image/svg+xml;base64," + base64.b64encode(art["notes_2"]).decode(),
            "notes_flick_arrow_03": "data:image/png;base64,iVBORw0KGgo=",
            "notes_friction_among_long": "data:image/gif;base64,R0lGODlh", "notes_long_among": "art/relay.svg"}
    definitions = {el.get("id"): el for el in root.iter(SVG_NS + "symbol") if el.get("id").startswith("art-")}
    assert set(definitions) == {f"art-{name}" for name in urls}
    for name, url in urls.items():
        image, = definitions[f"art-{name}"]
        assert image.attrib == {"href": url, "width": "100%", "height": "100%"}
        assert picture.count(url) == 1
        # Every reference that svg() writes to the image is a use of the definition.
        assert picture.count(f'<use href="#art-{name}"') == plain.count(f'href="host/{name}.svg"') > 0
        assert f"host/{name}.svg" not in picture
    assert "host/notes_1.svg" in picture  # images without artwork keep their reference
    # The placeholder stands in for a jacket only where the chart names none.
    for name, href in (("sus", "jacket.png"), ("titled", "data:image/svg+xml;base64,PHN2Zy8+")):
        root = ET.fromstring(drawing.picture(scores[name], artwork=art))
        assert [el.get("href") for el in root.iter(SVG_NS + "image") if el.get("width") == "192"] == [href]


def test_fitted_texts_shrink_wrap_widen_and_turn(scores):
    score = Score.from_str('#TITLE "' + "長い題名" * 10 + '"\n#00112:11\n#00212:3111\n')
    plain = ET.fromstring(Drawing().svg(score))
    fitted = ET.fromstring(Drawing().picture(score, fit_text=True))
    assert int(fitted.get("width")) > int(plain.get("width")) and fitted.get("height") == plain.get("height")
    title = next(el for el in fitted.iter(SVG_NS + "text") if el.get("class") == "title")
    assert title.get("style") == "font-size: 24.0px" and title.text == "長い題名" * 10
    # The subtitle of the example runs over two lines; a label at a column's top runs down.
    example = Drawing().picture(scores["example"], fit_text=True).decode()
    subtitle = next(el for el in ET.fromstring(example).iter(SVG_NS + "text") if el.get("class") == "subtitle")
    assert len(subtitle.findall(SVG_NS + "tspan")) == 2
    assert re.search(r'<text x="32" y="-?\d+" transform="rotate\(-90, 40, 32\)" class="[a-z-]+" '
                     r'style="text-anchor: end">', example)
    # Nothing else changes: the columns are those of svg().
    assert [el.attrib for el in fitted.findall(SVG_NS + "svg")] == [el.attrib for el in plain.findall(SVG_NS + "svg")]


def test_every_extra_together_is_well_formed(scores):
    art = {"notes_0": b"<svg/>", "jacket_placeholder": b"<svg/>"}
    for score in scores.values():
        picture = Drawing(skill=True, music_meta={}).picture(score, theme=".x{}", artwork=art, fit_text=True)
        assert ET.fromstring(picture).tag == SVG_NS + "svg"

import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

import tavlora_scores_rs as t
from tavlora_scores_rs import Drawing, Lyric, Score

CHART = "#TITLE \"Song\"\n#BPM01: 120\n#00008:01\n#00212:11\n#00512:1111\n"
RASTER = "PNG/JPEG output requires the `skia-image` feature; install `tavlora-scores-rs-skia-image` or "


def texts(svg):
    root = ET.fromstring(svg)
    return [el.text for el in root.iter() if el.tag.endswith("text") and el.text]


def test_svg_with_stored_and_given_score():
    stored = Score.from_str(CHART)
    drawing = Drawing(stored)
    svg = drawing.svg()
    assert svg.startswith("<svg ") and svg.endswith("</svg>")
    assert "Song" in texts(svg)
    other = Score.from_str(CHART.replace("Song", "Other"))
    assert "Other" in texts(drawing.svg(other))
    assert drawing.svg() == svg  # rendering twice gives the same document


def test_lyric_given_replaces_stored():
    score = Score.from_str(CHART)
    drawing = Drawing(score, Lyric.load("2: stored"))
    assert "stored" in texts(drawing.svg())
    given = texts(drawing.svg(lyric=Lyric.load("2: given")))
    assert "given" in given and "stored" not in given


def test_missing_score():
    drawing = Drawing()
    for call in (drawing.svg, drawing.png, drawing.jpg, drawing.jpeg):
        with pytest.raises(TypeError, match="^score is required when Drawing was created without one$"):
            call()


def test_raster_methods_raise_after_validation():
    drawing = Drawing(Score.from_str(CHART))
    for call in (drawing.png, drawing.jpg, drawing.jpeg):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value).startswith(RASTER)
    with pytest.raises(RuntimeError, match="skia-image"):
        Drawing().png(Score.from_str(CHART))
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        drawing.jpg(jpeg_quality=300)
    with pytest.raises(TypeError, match="^argument 'jpeg_quality': "):
        drawing.jpeg(jpeg_quality=None)


def test_properties():
    drawing = Drawing()
    assert (drawing.note_size, drawing.lane_width, drawing.time_height) == (16, 16, 360.0)
    drawing.time_height = 200
    assert drawing.time_height == 200.0 and isinstance(drawing.time_height, float)
    drawing.note_size = 20
    assert drawing.note_size == 20
    with pytest.raises(TypeError, match="^argument 'v': "):
        drawing.note_size = "20"
    with pytest.raises(OverflowError):
        drawing.lane_width = 2**40
    with pytest.raises(AttributeError):
        del drawing.lane_width


def test_geometry_properties_change_the_output():
    score = Score.from_str(CHART)
    drawing = Drawing(score)
    before = ET.fromstring(drawing.svg())
    drawing.lane_width = 20
    after = ET.fromstring(drawing.svg())
    assert int(after.get("width")) > int(before.get("width"))


def test_font_lists():
    drawing = Drawing(font_paths=["a", "", "  "], font_dirs=[])
    assert drawing.add_font_path("   ") is None
    drawing.set_font_dirs(["a", "", " b "])
    drawing.add_font_dir("c")
    with pytest.raises(TypeError, match="^argument 'paths': "):
        drawing.set_font_paths("abc")
    with pytest.raises(TypeError, match="^argument 'font_paths': "):
        Drawing(font_paths="abc")
    with pytest.raises(TypeError, match="^argument 'font_dirs': "):
        Drawing(font_dirs=5)


def test_constructor_conversions():
    with pytest.raises(TypeError, match="^argument 'skill': "):
        Drawing(skill=1)
    with pytest.raises(TypeError, match="^argument 'skill': "):
        Drawing(skill=None)
    with pytest.raises(TypeError, match="^argument 'score': 'str' object is not an instance of 'Score'$"):
        Drawing("x")
    with pytest.raises(TypeError, match="^argument 'music_meta': 'list' object is not an instance of 'dict'$"):
        Drawing(music_meta=[])
    with pytest.raises(TypeError) as info:
        Drawing(music_meta={"skill_score_solo": "abc"})
    assert not str(info.value).startswith("argument")
    with pytest.raises(TypeError):
        Drawing(music_meta={"fever_score": "high"})
    Drawing(music_meta={"skill_score_solo": (0.8, 1), "fever_end_time": 3})
    with pytest.raises(TypeError, match=r"^Drawing.__new__\(\) got an unexpected keyword argument 'nope'$"):
        Drawing(nope=1)


def test_style_sheet_and_extension():
    score = Score.from_str(CHART)
    svg = Drawing(score, style_sheet=".x { fill: red; }", note_asset_extension="  .PNG ").svg()
    assert ".x { fill: red; }</style>" in svg
    assert "/notes_2.png" in svg
    assert Drawing(score, note_host="http://h/n", note_asset_extension="..WebP").svg().count("http://h/n/notes_0.webp") == 2


def test_skill_highlights():
    chart = CHART + "#00210:11\n"
    score = Score.from_str(chart)
    plain = Drawing(score, skill=False, music_meta={"skill_score_solo": [0.8], "skill_score_multi": [0.8]}).svg()
    assert "skill-duration" not in plain.split("</style>")[1]
    svg = Drawing(score, skill=True, music_meta={"skill_score_solo": [0.8], "skill_score_multi": [1.0]}).svg()
    body = svg.split("</style>")[1]
    assert 'class="skill-duration"' in body
    assert "solo+80.00% multi+100.00%" in texts(svg)


def test_wide_intermediate_skill_band_renders():
    score = Score.from_str("#BPM01: 150\n#00008:01\n#00010:10\n#00210:000010\n#00513:11\n")
    svg = Drawing(score, skill=True).svg()
    ET.fromstring(svg)


def test_absurd_work_is_refused_with_value_error():
    far = Score.from_json({"NoteList": [{"id": 1, "ticks": 1920 * 2000000, "laneStart": 0, "category": 0}]})
    with pytest.raises(ValueError, match="^the chart has 2000000 bars; at most 100000 bars are drawn$"):
        Drawing(far).svg()
    beats = Score.from_str("#00002: 100000000000000000\n#00112:11\n")
    with pytest.raises(ValueError, match="at most 10000 beat lines per bar are drawn$"):
        t_svg = Drawing(beats).svg()
        del t_svg


def test_stored_score_is_a_copy():
    score = Score.from_str(CHART)
    drawing = Drawing(score)
    before = drawing.svg()
    score.set_meta(title="Changed")
    assert drawing.svg() == before  # later changes to the score do not reach the drawing
    assert "Changed" in texts(drawing.svg(score)) and "Changed" not in texts(before)
    assert drawing.svg() == before  # nor does a rendering of a given score


EXAMPLE = Path(__file__).resolve().parents[2] / "python" / "tavlora_chart" / "examples" / "example.sus"
SVG_NS = "{http://www.w3.org/2000/svg}"


def test_layout_matches_the_svg_of_the_bundled_example():
    score = Score.open(str(EXAMPLE))
    drawing = Drawing(score)
    layout = drawing.layout()
    root = ET.fromstring(drawing.svg())
    assert (layout["width"], layout["height"]) == (int(root.get("width")), int(root.get("height")))
    assert (layout["time_height"], layout["margin_x"], layout["margin_y"]) == (360.0, 40, 32)
    assert (layout["lane_count"], layout["lane_width"], layout["note_size"]) == (12, 16, 16)

    nested = root.findall(SVG_NS + "svg")
    columns = layout["columns"]
    assert len(nested) == len(columns) >= 3
    for col, el in zip(columns, nested):
        assert [col[k] for k in ("x", "y", "width", "height")] == [int(el.get(k)) for k in ("x", "y", "width", "height")]
        assert col["top_time"] == pytest.approx(float(score.get_time(col["end_bar"])), abs=1e-6)
        assert col["bottom_time"] == pytest.approx(float(score.get_time(col["start_bar"])), abs=1e-6)
        # bar lines of the column, bottom to top, where the linear map of the layout puts them
        ys = [float(line.get("y1")) for line in el.iter(SVG_NS + "line") if line.get("class") == "bar-line"]
        expected = [round(layout["time_height"] * (col["top_time"] - float(score.get_time(b))) + layout["margin_y"])
                    for b in range(col["start_bar"], col["end_bar"] + 1)]
        assert ys == expected
    assert [c["start_bar"] for c in columns[1:]] == [c["end_bar"] for c in columns[:-1]]
    # the tempo change at bar 8 makes bars shorter: the columns differ in height but share the bottom line
    assert len({c["height"] for c in columns}) > 1
    assert len({c["y"] + c["height"] for c in columns}) == 1

    notes = layout["notes"]
    assert len(notes) == score.note_count()
    assert notes[0] == {"bar": notes[0]["bar"], "time": pytest.approx(float(score.get_time(1))), "lane": 2,
                        "width": 3, "note_type": 1, "kind": "tap", "critical": False, "mark": "long"}
    assert notes[0]["bar"].numerator == 1 and notes[0]["bar"].denominator == 1
    assert {n["kind"] for n in notes} == {"tap", "directional", "slide", "guide"}
    assert any(n["critical"] for n in notes) and {n["mark"] for n in notes} == {"long", "short", "none"}
    assert [float(n["bar"]) for n in notes] == sorted(float(n["bar"]) for n in notes)


def test_layout_score_choice_and_errors():
    drawing = Drawing(Score.from_str(CHART))
    longer = Score.from_str(CHART + "#01512:11\n")
    assert drawing.layout()["columns"][-1]["end_bar"] == 6
    assert drawing.layout(longer)["columns"][-1]["end_bar"] == 15
    assert drawing.layout(score=None)["columns"] == drawing.layout()["columns"]
    empty = Drawing().layout(Score.from_str(""))
    assert (empty["width"], empty["height"], empty["columns"], empty["notes"]) == (80, 320, [], [])
    with pytest.raises(TypeError, match="^score is required when Drawing was created without one$"):
        Drawing().layout()
    with pytest.raises(TypeError, match="^argument 'score': "):
        drawing.layout("chart.sus")
    drawing.time_height = 100.0
    assert drawing.layout()["time_height"] == 100.0
    # page_layout() is layout() without its notes, with the same choice of score and errors.
    for score in (None, longer):
        whole = drawing.layout(score)
        del whole["notes"]
        assert drawing.page_layout(score) == whole
    assert Drawing().page_layout(Score.from_str(""))["columns"] == []
    with pytest.raises(TypeError, match="^score is required when Drawing was created without one$"):
        Drawing().page_layout()
    with pytest.raises(TypeError, match="^argument 'score': "):
        drawing.page_layout("chart.sus")
    assert drawing.layout()["columns"][0]["height"] < Drawing(Score.from_str(CHART)).layout()["columns"][0]["height"]


@pytest.mark.parametrize("style_sheet", [None, ".title{fill:#000}"])
@pytest.mark.parametrize(("words", "stand_in"), [("café", "cafe"), ("曲", "q"), ("🎵 é", "x e")])
def test_svg_str_of_a_long_document_keeps_wide_words(tmp_path, style_sheet, words, stand_in):
    # The str is built piece by piece as the document is written, widened when a wider
    # character comes. A few hundred kB of document, with lyric words in every column, cross
    # many pieces; the same document with ASCII words of the same length is the reference.
    lines = ["#TITLE \"Song\"", "#BPM01: 120", "#00008:01"]
    lines += [f"#{m:03d}12:1111" for m in range(0, 300, 2)]
    path = tmp_path / "long.sus"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")

    def lyric(w):
        return "\n".join(f"{m}: {w}/{w}" for m in range(0, 300, 3))

    svg = Drawing(style_sheet=style_sheet).svg(Score.open(str(path)), Lyric.load(lyric(words)))
    reference = Drawing(style_sheet=style_sheet).svg(Score.open(str(path)), Lyric.load(lyric(stand_in)))
    assert len(svg) > 300_000
    assert svg.count(words) > 200
    assert svg.replace(words, stand_in) == reference
    assert svg == t.sus_to_svg(str(path), lyric_content=lyric(words), style_sheet=style_sheet)


@pytest.mark.parametrize("title", ["plain", "café", "曲名", "曲 🎵 é"])
@pytest.mark.parametrize("style_sheet", [None, ".title{fill:#000}"])
def test_svg_str_keeps_every_character_width(title, style_sheet):
    # The document is turned into a str by its own widening, eight ASCII bytes at a time; each
    # width of str must round-trip, wherever the wide characters fall among those eight.
    drawing = Drawing(style_sheet=style_sheet)
    for shift in range(9):
        text = "a" * shift + title + "b" * (8 - shift)
        svg = drawing.svg(Score.from_str(f'#TITLE "{text}"\n#00002:1112\n'))
        assert f'class="title">{text}</text>' in svg
        assert svg.encode("utf-8").decode("utf-8") == svg
        ET.fromstring(svg)

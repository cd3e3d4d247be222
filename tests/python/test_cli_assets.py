"""The bundled note artwork, --assets, --embed-assets and the themes of tavlora-chart."""

import base64
import importlib.util
import re
import xml.etree.ElementTree as ET
from importlib import resources
from pathlib import Path
from urllib.parse import unquote

import pytest

import tavlora_scores_rs as scores
from tavlora_chart import cli, render, svg_edits
from tavlora_chart.artwork import EMBED_HOST

SVG_NS = "{http://www.w3.org/2000/svg}"
REPO = Path(__file__).resolve().parents[2]
EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"

# Every image name that the drawing can ask the note host for.
DRAWING_NAMES = (
    [f"notes_{n}" for n in range(7)]
    + ["notes_friction_among_long", "notes_friction_among_flick", "notes_friction_among_crtcl"]
    + ["notes_long_among", "notes_long_among_crtcl"]
    + [
        f"notes_flick_arrow{crit}_{f:02d}{diag}"
        for crit in ("", "_crtcl")
        for f in range(0, 7)
        for diag in ("", "_diagonal")
    ]
)


def shipped() -> dict[str, bytes]:
    folder = resources.files("tavlora_chart") / "assets"
    return {p.name[:-4]: p.read_bytes() for p in folder.iterdir() if p.name.endswith(".svg")}


def svg_root(data: bytes) -> ET.Element:
    return ET.fromstring(data)


def image_hrefs(svg_text: str) -> list[str]:
    root = ET.fromstring(svg_text)
    return [el.get("href") for el in root.iter(SVG_NS + "image")]


def shown_images(root: ET.Element) -> list[str]:
    """The reference of every image the picture shows, in document order; a use of an image
    defined in the picture counts as that image."""
    defined = {s.get("id"): s[0] for s in root.iter(SVG_NS + "symbol") if s.get("id").startswith("art-")}
    inside = {id(image) for image in defined.values()}
    shown = []
    for el in root.iter():
        if el.tag == SVG_NS + "use" and el.get("href")[1:] in defined:
            shown.append(defined[el.get("href")[1:]].get("href"))
        elif el.tag == SVG_NS + "image" and id(el) not in inside:
            shown.append(el.get("href"))
    return shown


def test_artwork_covers_every_name_and_matches_the_generator(tmp_path):
    files = shipped()
    assert set(files) == set(DRAWING_NAMES) | {"jacket_placeholder"}
    spec = importlib.util.spec_from_file_location("gen_note_assets", REPO / "tools" / "gen_note_assets.py")
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    (tmp_path / "stale.svg").write_text("<svg/>")
    gen.write(tmp_path)
    regenerated = {p.stem: p.read_bytes() for p in tmp_path.glob("*.svg")}
    # The committed files are what the script writes (and a stale file is removed).
    assert regenerated == files


def note_rects(data: bytes):
    for el in svg_root(data).iter(SVG_NS + "rect"):
        x, w = float(el.get("x", 0)), float(el.get("width"))
        yield x, x + w, float(el.get("y", 0)), float(el.get("y", 0)) + float(el.get("height"))


@pytest.mark.parametrize("n", range(7))
def test_note_images_fill_the_box_and_stretch_in_the_middle(n):
    data = shipped()[f"notes_{n}"]
    root = svg_root(data)
    assert (root.get("width"), root.get("height"), root.get("viewBox")) == ("118", "62", "0 0 118 62")
    # The middle of a wide note is a sliver near box unit 28 stretched across, so it must join
    # both caps seamlessly: every shape spans box units 28 to 80 whole, or stays out of them.
    band = (3 + 28, 3 + 80)
    rects = list(note_rects(data))
    assert rects
    for x0, x1, y0, y1 in rects:
        assert 3 <= x0 and x1 <= 115 and 3 <= y0 and y1 <= 59, (x0, x1, y0, y1)
        assert (x0 <= band[0] and x1 >= band[1]) or x1 <= band[0] or x0 >= band[1], (x0, x1)
    assert any(x0 <= band[0] and x1 >= band[1] for x0, x1, _, _ in rects)


def test_flick_arrows_have_the_proportions_of_their_boxes():
    files = shipped()
    for f in range(0, 7):
        expected = 1.5 * ((f + 0.5) / 3) ** 0.75 / ((f + 3) / 3) ** 0.75
        for crit in ("", "_crtcl"):
            for diag in ("", "_diagonal"):
                root = svg_root(files[f"notes_flick_arrow{crit}_{f:02d}{diag}"])
                ratio = float(root.get("width")) / float(root.get("height"))
                assert ratio == pytest.approx(expected, rel=0.01), (f, crit, diag)
    for name in ("notes_friction_among_long", "notes_long_among_crtcl", "jacket_placeholder"):
        root = svg_root(files[name])
        assert root.get("width") == root.get("height")


def fills(data: bytes) -> set[str]:
    return {el.get("fill") for el in svg_root(data).iter() if el.get("fill")}


def test_kinds_of_note_differ_in_colour():
    files = shipped()
    tap, critical, flick, slide, trace = (fills(files[f"notes_{n}"]) for n in (2, 0, 3, 1, 4))
    kinds = [tap, critical, flick, slide, trace]
    for i, a in enumerate(kinds):
        for b in kinds[i + 1 :]:
            assert not (a & b) - {"#ffffff"}
    # Critical ones share their colour; plain and critical arrows do not.
    assert fills(files["notes_5"]) & critical and fills(files["notes_flick_arrow_crtcl_03"]) & critical
    assert fills(files["notes_flick_arrow_03"]) & flick


def test_assets_folder_is_reachable_from_the_image(tmp_path):
    out = tmp_path / "images" / "chart.svg"
    out.parent.mkdir()
    assert cli.main(["-o", str(out), "--assets", str(tmp_path / "art")]) == 0
    assert {p.stem for p in (tmp_path / "art").glob("*.svg")} == set(shipped())
    hrefs = image_hrefs(out.read_text(encoding="utf-8"))
    assert len(hrefs) > 20
    for href in hrefs:
        assert href.startswith("../art/") and href.endswith(".svg"), href
        assert (out.parent / unquote(href)).is_file(), href
    # A chart without a jacket of its own shows the bundled placeholder.
    assert "../art/jacket_placeholder.svg" in hrefs


def test_assets_folder_with_spaces_is_quoted(tmp_path):
    assert cli.main(["-o", str(tmp_path / "c.svg"), "--assets", str(tmp_path / "note art")]) == 0
    hrefs = image_hrefs((tmp_path / "c.svg").read_text(encoding="utf-8"))
    assert all(h.startswith("note%20art/") for h in hrefs)
    assert all((tmp_path / unquote(h)).is_file() for h in hrefs)


def decoded(href: str) -> bytes:
    prefix = "data:image/svg+xml;base64,"
    assert href.startswith(prefix), href[:60]
    return base64.b64decode(href[len(prefix) :], validate=True)


def test_embedded_example_is_self_contained(tmp_path):
    out = tmp_path / "e.svg"
    assert cli.main(["-o", str(out), "--embed-assets"]) == 0
    text = out.read_text(encoding="utf-8")
    root = ET.fromstring(text)
    files = shipped()
    by_content = {v: k for k, v in files.items()}
    names = [by_content.get(decoded(h)) for h in shown_images(root)]
    assert None not in names
    assert {f"notes_{n}" for n in range(7)} | {"jacket_placeholder"} <= set(names)
    assert any(n.startswith("notes_flick_arrow") for n in names)
    assert any(n.startswith("notes_friction_among") for n in names)
    assert EMBED_HOST not in text
    # Each image once in the file, however many notes show it.
    for name in set(names):
        assert text.count(base64.b64encode(files[name]).decode("ascii")) == 1, name
    assert max(names.count(n) for n in names if n.startswith("notes_flick_arrow")) > 1
    # Only references and texts changed: the same elements as the module draws, a use of an
    # image for each image, but for the lines of a subtitle too long for one; the images
    # defined after the columns.
    definitions = root[-1]
    assert definitions.tag == SVG_NS + "defs" and all(s.get("id").startswith("art-") for s in definitions)
    root.remove(definitions)
    plain = scores.score_to_svg(str(EXAMPLE), note_host="x", style_sheet=render.theme_css("readable"))
    drawn = [SVG_NS + "image" if el.tag == SVG_NS + "use" and el.get("href").startswith("#art-") else el.tag
             for el in root.iter() if el.tag != SVG_NS + "tspan"]
    assert drawn == [el.tag for el in ET.fromstring(plain).iter()]


def test_embedding_leaves_the_chart_s_texts_and_jacket(tmp_path):
    chart = tmp_path / "c.sus"
    # The title quotes a reference; a flick of width 0 asks for the smallest arrow.
    chart.write_text(f'#TITLE "see {EMBED_HOST}/notes_2.svg"\n#JACKET "cover.png"\n#00012:10\n#00052:10\n#00113:13\n')
    out = tmp_path / "c.svg"
    assert cli.main([str(chart), "-o", str(out), "--embed-assets"]) == 0
    root = ET.fromstring(out.read_text(encoding="utf-8"))
    title = next(el for el in root.iter(SVG_NS + "text") if el.get("class") == "title")
    assert title.text == f"see {EMBED_HOST}/notes_2.svg"
    hrefs = shown_images(root)
    assert "cover.png" in hrefs  # the chart's own jacket stays
    assert shipped()["notes_flick_arrow_00"] in [decoded(h) for h in hrefs if h != "cover.png"]


def test_themes(tmp_path):
    plain, readable, default = tmp_path / "p.svg", tmp_path / "r.svg", tmp_path / "d.svg"
    assert cli.main(["-o", str(plain), "--theme", "plain"]) == 0
    assert cli.main(["-o", str(readable), "--theme", "readable"]) == 0
    assert cli.main(["-o", str(default)]) == 0
    # The plain theme is the module's own picture, byte for byte.
    assert plain.read_text(encoding="utf-8") == scores.score_to_svg(str(EXAMPLE))
    assert default.read_bytes() == readable.read_bytes()
    style = ET.fromstring(readable.read_text(encoding="utf-8")).find(f"{SVG_NS}defs/{SVG_NS}style").text
    # The readable rules follow the module's, so they win the cascade.
    assert style.index(".title {\n") < style.index("/* readable theme */")
    for selector in (".title", ".subtitle", ".bar-count-text"):
        rule = re.search(re.escape(selector) + r"[^{]*\{([^}]*)\}", style[style.index("/* readable theme */") :])
        fill = re.search(r"fill:\s*(#[0-9a-fA-F]{6})", rule.group(1)).group(1)
        # Dark enough to read on the white page.
        assert sum(int(fill[i : i + 2], 16) for i in (1, 3, 5)) < 3 * 128, selector


def test_style_sheet_follows_the_theme(tmp_path):
    (tmp_path / "x.css").write_text(".title { fill: #123456; }")
    out = tmp_path / "o.svg"
    assert cli.main(["-o", str(out), "--style-sheet", str(tmp_path / "x.css")]) == 0
    text = out.read_text(encoding="utf-8")
    assert text.index("/* readable theme */") < text.index(".title { fill: #123456; }")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--assets", "a", "--note-host", "h"], "--assets draws the bundled note artwork"),
        (["--embed-assets", "--note-asset-extension", "png"], "--embed-assets draws the bundled note artwork"),
        (["--png", "--assets", "a"], "--png inlines the note artwork"),
        (["--png", "--note-host", "h"], "--png draws the bundled note artwork"),
    ],
)
def test_artwork_options_that_contradict_each_other(tmp_path, capsys, args, message):
    assert cli.main([*args, "-o", str(tmp_path / "x")]) == 1
    err = capsys.readouterr().err
    assert err.startswith("tavlora-chart: error: ") and message in err and err.count("\n") == 1
    assert not any(tmp_path.iterdir())


def test_default_output_is_complete_and_plain_is_the_module_s(tmp_path):
    outputs = {
        "default": [],
        "embed": ["--embed-assets"],
        "host": ["--note-host", "https://example.invalid/notes"],
        "plain": ["--plain"],
        "plain-embedded": ["--plain", "--embed-assets"],
    }
    texts = {}
    for name, args in outputs.items():
        assert cli.main(["-o", str(tmp_path / f"{name}.svg"), *args]) == 0
        texts[name] = (tmp_path / f"{name}.svg").read_text(encoding="utf-8")
    # --embed-assets is the default now, and still accepted.
    assert texts["default"] == texts["embed"]
    assert all(h.startswith("data:image/svg+xml;base64,") for h in image_hrefs(texts["default"]))
    assert "/* readable theme */" in texts["default"]
    # A note host of one's own: the images point there, the jacket stays the module's.
    hrefs = image_hrefs(texts["host"])
    assert svg_edits.placeholder_jacket() in hrefs
    assert all(h.startswith("https://example.invalid/notes/") for h in hrefs if h != svg_edits.placeholder_jacket())
    assert texts["plain"] == scores.score_to_svg(str(EXAMPLE))
    assert "/* readable theme */" not in texts["plain-embedded"]
    assert all(h.startswith("data:") for h in image_hrefs(texts["plain-embedded"]))

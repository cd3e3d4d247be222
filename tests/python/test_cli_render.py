"""What a person sees: the example chart rendered by tavlora-chart, opened in headless
Chromium and rasterized to PNG, checked pixel by pixel against the drawing's geometry."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from importlib import resources

import pytest

import tavlora_scores_rs as scores
from tavlora_chart import cli

SVG_NS = "{http://www.w3.org/2000/svg}"
LANE = (0xCF, 0xD8, 0xDC)  # the module's lane colour
WHITE = (255, 255, 255)

Image = pytest.importorskip("PIL.Image")


def hex_rgb(text):
    return tuple(int(text[i : i + 2], 16) for i in (1, 3, 5))


def artwork_fill(name):
    """The colour of an artwork's first shape: its body."""
    root = ET.fromstring((resources.files("tavlora_chart") / "assets" / f"{name}.svg").read_bytes())
    return hex_rgb(next(el.get("fill") for el in root.iter() if el.get("fill")))


def close(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Page:
    """The geometry of a rendered document, in page pixels."""

    def __init__(self, svg_text):
        self.root = ET.fromstring(svg_text)
        self.width = int(self.root.get("width"))
        self.height = int(self.root.get("height"))
        self.columns = []
        for col in self.root.findall(SVG_NS + "svg"):
            box = tuple(float(col.get(k)) for k in ("x", "y", "width", "height"))
            self.columns.append((box, col))

    def heads(self):
        """(image number, note width, centre x, centre y) of every note head inside its column."""
        for (cx, cy, cw, ch), col in self.columns:
            for el in col.iter(SVG_NS + "use"):
                m = re.fullmatch(r"#notes-(\d+)-(\d+)", el.get("href"))
                if m is None:  # an image of the artwork
                    continue
                x, y, w, h = (float(el.get(k)) for k in ("x", "y", "width", "height"))
                if 8 < y + h / 2 < ch - 8:  # heads a bar beyond the column are clipped
                    yield int(m.group(1)), int(m.group(2)), cx + x + w / 2, cy + y + h / 2

    def images(self):
        """(artwork name, centre x, centre y, mirrored) of every image of the artwork inside its
        column: a use of the image that the picture defines."""
        folder = resources.files("tavlora_chart") / "assets"
        by_content = {p.read_bytes(): p.name[:-4] for p in folder.iterdir() if p.name.endswith(".svg")}
        prefix = "data:image/svg+xml;base64,"
        defined = {s.get("id"): s[0].get("href") for s in self.root.iter(SVG_NS + "symbol")}
        for (cx, cy, cw, ch), col in self.columns:
            assert not list(col.iter(SVG_NS + "image"))
            for el in col.iter(SVG_NS + "use"):
                href = defined.get(el.get("href")[1:]) if el.get("href").startswith("#art-") else None
                if href is None:
                    continue
                assert href.startswith(prefix), href[:60]
                x, y, w, h = (float(el.get(k)) for k in ("x", "y", "width", "height"))
                name = by_content[base64.b64decode(href[len(prefix) :])]
                if 8 < y + h / 2 < ch - 8:
                    yield name, cx + x + w / 2, cy + y + h / 2, el.get("transform") is not None

    def guide_point(self):
        """A point inside the first guide: above the middle of its lower edge."""
        for (cx, cy, _, ch), col in self.columns:
            for el in col.iter(SVG_NS + "path"):
                if el.get("class") == "decoration":
                    numbers = [float(v) for v in re.findall(r"-?[\d.]+", el.get("d"))]
                    (lx, ly), (rx, ry) = numbers[:2], numbers[-2:]
                    if 0 < ly < ch:
                        return cx + (lx + rx) / 2, cy + (ly + ry) / 2 - 8
        raise AssertionError("no guide on the page")

    def title_box(self):
        title = next(el for el in self.root.iter(SVG_NS + "text") if el.get("class") == "title")
        x, baseline = float(title.get("x")), float(title.get("y"))
        return int(x), int(baseline - 60), self.width, int(baseline)


def check_picture(picture, page, kinds=(0, 1, 2, 3)):
    """The lanes show the lane colour, note heads their artwork's colour, the title dark text."""
    picture = picture.convert("RGB")
    assert picture.size == (page.width, page.height)
    px = picture.load()

    lane_hits = lane_samples = 0
    for (cx, cy, _, ch), _col in page.columns:
        for lane in range(12):
            x = int(cx + 40 + 16 * lane + 8)
            for y in range(int(cy + 40), int(cy + ch - 40), 7):
                lane_samples += 1
                lane_hits += close(px[x, y], LANE, 3)
    assert lane_hits > 0.6 * lane_samples, (lane_hits, lane_samples)

    heads = list(page.heads())

    def alone(head):  # no other head painted over any part of it
        _, w, x, y = head
        return not any(o is not head and abs(oy - y) < 14 and abs(ox - x) < 8 * (w + ow) + 10
                       for o in heads for _, ow, ox, oy in [o])

    for n in kinds:
        colour = artwork_fill(f"notes_{n}")
        found = [(h[1], h[2], h[3]) for h in heads if h[0] == n and alone(h)]
        assert found, n
        for width, x, y in found:
            # Centre of the left cap, the stretched middle and the right cap: a note k lanes
            # wide shows its caps 8k - 1 pixels either side of its centre (16-pixel lanes).
            for at in (x - (8 * width - 1), x, x + (8 * width - 1)):
                around = [px[int(at) + dx, int(y) + dy] for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
                assert any(close(p, colour) for p in around), (n, width, at - x, y, around)

    arrows = [(name, x, y) for name, x, y, mirrored in page.images()
              if name.startswith("notes_flick_arrow") and not name.endswith("_diagonal")]
    assert arrows
    for name, x, y in arrows:
        assert close(px[int(x), int(y)], artwork_fill(name)), (name, x, y)

    x0, y0, x1, y1 = page.title_box()
    dark = sum(1 for x in range(x0, x1) for y in range(y0, y1) if sum(px[x, y]) < 3 * 100)
    assert dark > 300, dark


def render_example(tmp_path, *args):
    out = tmp_path / ("example.png" if "--png" in args else "example.svg")
    assert cli.main(["-o", str(out), *args]) == 0
    return out


# --- headless Chromium ----------------------------------------------------------------------


@pytest.fixture(scope="module")
def chromium():
    for name in ("chromium", "chromium-browser"):
        exe = shutil.which(name)
        if exe:
            return exe
    if os.environ.get("CI"):
        pytest.fail("chromium is not installed (apt-get install chromium)")
    pytest.skip("chromium is not installed")


def run_chromium(exe, tmp_path, *args):
    command = [
        exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
        "--force-device-scale-factor=1", "--no-first-run", "--disable-extensions", "--mute-audio",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-pings",
        # Nothing here may reach another machine: every host name fails to resolve.
        "--host-resolver-rules=MAP * ~NOTFOUND",
        f"--user-data-dir={tmp_path / 'chromium-profile'}",
        *args,
    ]
    result = subprocess.run(command, capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout


# Records every image that fails to load, then loads each distinct image address once more
# with an HTML image, whose outcome is reported even for images inside symbols.
PROBE = """<!doctype html><html><head><meta charset="utf-8"><script>
var failed = [];
document.addEventListener("error", function (e) {
  if (e.target instanceof SVGImageElement) failed.push(e.target.getAttribute("href").slice(0, 80));
}, true);
window.addEventListener("load", function () {
  var images = Array.from(document.querySelectorAll("image"));
  var hrefs = Array.from(new Set(images.map(function (i) { return i.getAttribute("href"); })));
  Promise.all(hrefs.map(function (h) {
    return new Promise(function (done) {
      var probe = new Image();
      probe.onload = function () { done(probe.naturalWidth > 0 ? null : h.slice(0, 80)); };
      probe.onerror = function () { done(h.slice(0, 80)); };
      probe.src = h;
    });
  })).then(function (bad) {
    document.getElementById("result").textContent = JSON.stringify(
      {images: images.length, distinct: hrefs.length, failed: failed, probe_failed: bad.filter(Boolean)});
  });
});
</script></head><body style="margin:0"><pre id="result">pending</pre><!--chart--></body></html>"""


def image_report(chromium, tmp_path, svg_text):
    page = tmp_path / "probe.html"
    page.write_text(PROBE.replace("<!--chart-->", svg_text), encoding="utf-8")
    dom = run_chromium(chromium, tmp_path, "--virtual-time-budget=20000", "--dump-dom", page.as_uri())
    m = re.search(r'<pre id="result">([^<]*)</pre>', dom)
    assert m and m.group(1) != "pending", dom[:500]
    return json.loads(m.group(1))


def test_default_example_in_chromium(chromium, tmp_path):
    # What a newcomer gets without options: the artwork inlined, every image loads.
    svg_path = render_example(tmp_path)
    svg_text = svg_path.read_text(encoding="utf-8")
    page = Page(svg_text)

    shot = tmp_path / "shot.png"
    run_chromium(chromium, tmp_path, f"--screenshot={shot}", f"--window-size={page.width},{page.height}",
                 svg_path.as_uri())
    with Image.open(shot) as picture:
        check_picture(picture, page)

    report = image_report(chromium, tmp_path, svg_text)
    assert report["images"] == svg_text.count("<image ") and report["distinct"] >= 10
    assert report["failed"] == [] and report["probe_failed"] == []


def test_probe_reports_images_that_do_not_load(chromium, tmp_path):
    # The module's own output: every note image points at an unreachable host.
    svg_text = render_example(tmp_path, "--plain").read_text(encoding="utf-8")
    report = image_report(chromium, tmp_path, svg_text)
    assert len(report["failed"]) == report["images"] == svg_text.count("<image ")
    assert len(report["probe_failed"]) == report["distinct"]


# --- PNG through cairosvg ---------------------------------------------------------------------


def test_png_matches_the_svg_size_and_shows_the_notes(tmp_path):
    pytest.importorskip("cairosvg")
    png = render_example(tmp_path, "--png", "--skill")
    svg = render_example(tmp_path, "--embed-assets", "--skill")
    page = Page(svg.read_text(encoding="utf-8"))
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with Image.open(png) as picture:
        assert picture.size == (page.width, page.height)
        check_picture(picture, page)
        # Guides take their colours from the theme's rules, not from var(): green, not black.
        x, y = page.guide_point()
        r, g, b = picture.convert("RGB").getpixel((int(x), int(y)))
        assert g > r and g > b and r + g + b > 300, (r, g, b)


def test_png_to_standard_output_and_in_batch(tmp_path):
    pytest.importorskip("cairosvg")
    chart = tmp_path / "c.sus"
    chart.write_text("#00012:11\n#00114:13\n")
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", str(chart), "--png", "-o", "-"],
                            capture_output=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"\x89PNG\r\n\x1a\n")
    assert cli.main([str(chart), str(chart.with_name("missing.sus")), "--png", "-o", str(tmp_path / "out")]) == 1
    assert [p.name for p in (tmp_path / "out").iterdir()] == ["c.png"]


def test_png_without_cairosvg_names_the_extra(tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "cairosvg", None)  # import fails as if it were not installed
    assert cli.main(["--png", "-o", str(tmp_path / "x.png")]) == 1
    err = capsys.readouterr().err
    assert err == "tavlora-chart: error: --png needs the optional cairosvg package: " \
                  "pip install 'tavlora-scores-rs[png]'\n"
    assert not (tmp_path / "x.png").exists()


# --- texts that fit the image -------------------------------------------------------------------

DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
EXAMPLE_CHART = resources.files("tavlora_chart") / "examples" / "example.sus"
LABEL_SIZE = 12


def dejavu_width(text, size):
    """The width of text set in DejaVu Sans Bold, the widest of the fonts a renderer falls back to."""
    if not os.path.exists(DEJAVU_BOLD):
        pytest.skip("DejaVu Sans Bold is not installed")
    from PIL import ImageFont

    return ImageFont.truetype(DEJAVU_BOLD, 100).getlength(text) * size / 100


def test_width_estimate_is_never_short_of_the_widest_fallback_font():
    # A title too long for a one-column page is set at 24 pixels and widens the page to its
    # estimated width: 352 (where it starts) + width + 24 (kept free) + 1, whole pixels. Six
    # times over, each sample is wider than the subtitle, which widens the page too.
    samples = ["Example Chart - tavlora_scores_rs", "#12, 3/4, SUPER FEVER!!", "MMMM WWWW mmmm wwww @%&",
               "iiii llll .... ||||", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz 0123456789",
               "Ünïcödé Çhàrt – ÀÉÎÕÜ"]
    for text in (" ".join([sample] * 6) for sample in samples):
        score = scores.Score.from_str(f'#TITLE "{text}"\n#00112:11\n')
        page = Page(scores.Drawing().picture(score, fit_text=True))
        estimate = page.width - 352 - 24 - 1  # at most a pixel short of the estimate
        real = dejavu_width(text, 24)
        assert real <= estimate + 1 and estimate <= 1.2 * real, text


def label_extents(page):
    """(text, top, bottom, column height) of every label written along a bar line."""
    for (_, _, _, height), col in page.columns:
        for el in col.iter(SVG_NS + "text"):
            m = re.fullmatch(r"rotate\(-90, (-?\d+), (-?\d+)\)", el.get("transform") or "")
            if m is None:
                continue
            cx, cy, x = int(m.group(1)), int(m.group(2)), float(el.get("x"))
            at = cy - (x - cx)  # where the text starts, in the column
            width = dejavu_width(el.text, LABEL_SIZE)
            if "text-anchor: end" in (el.get("style") or ""):
                yield el.text, at, at + width, height
            else:
                yield el.text, at - width, at, height


def right_edge_is_blank(picture, page, strip=12):
    px = picture.convert("RGB").load()
    meta_top = page.height - 256
    return all(sum(px[x, y]) > 3 * 200 for x in range(page.width - strip, page.width)
               for y in range(meta_top + 2, page.height))


def test_titles_and_labels_fit_the_example(tmp_path):
    pytest.importorskip("cairosvg")
    svg = render_example(tmp_path).read_text(encoding="utf-8")
    page = Page(svg)
    lines = {}
    for cls in ("title", "subtitle"):
        el = next(e for e in page.root.iter(SVG_NS + "text") if e.get("class") == cls)
        size = float(re.fullmatch(r"font-size: ([\d.]+)px", el.get("style")).group(1))
        lines[cls] = [(float(line.get("x")), float(line.get("y")), line.text, size)
                      for line in (el.findall(SVG_NS + "tspan") or [el])]
        for x, _, text, _ in lines[cls]:
            assert x + dejavu_width(text, size) <= page.width, cls
    # The subtitle, here over two lines, stays clear of the title's capitals below it, is the
    # smaller of the two, and says all it said.
    (_, title_y, _, title_size), = lines["title"]
    *_, (_, last_y, _, subtitle_size) = lines["subtitle"]
    assert len(lines["subtitle"]) == 2 and subtitle_size < title_size
    assert last_y + 0.25 * subtitle_size < title_y - 0.8 * title_size
    credit = " ".join(text for _, _, text, _ in lines["subtitle"])
    assert credit == scores.score_to_svg(str(EXAMPLE_CHART)).split('class="subtitle">')[1].split("<")[0]
    labels = list(label_extents(page))
    assert "#10, FEVER CHANCE!" in [text for text, *_ in labels]
    for text, top, bottom, height in labels:
        assert 0 <= top and bottom <= height, (text, top, bottom, height)
    png = render_example(tmp_path, "--png")
    with Image.open(png) as picture:
        assert picture.size == (page.width, page.height)
        assert right_edge_is_blank(picture, page)


def test_long_title_of_a_short_chart_widens_the_page(tmp_path):
    pytest.importorskip("cairosvg")
    chart = tmp_path / "c.sus"
    chart.write_text('#TITLE "A title far longer than the one column of this chart is wide"\n#00112:11\n')
    svg_path, png_path = tmp_path / "c.svg", tmp_path / "c.png"
    assert cli.main([str(chart), "-o", str(svg_path)]) == 0
    assert cli.main([str(chart), "-o", str(png_path), "--png"]) == 0
    page = Page(svg_path.read_text(encoding="utf-8"))
    plain = Page(scores.score_to_svg(str(chart)))
    assert page.width > plain.width and page.height == plain.height
    # The column stays where it was; only the page and its meta area grow.
    assert [box for box, _ in page.columns] == [box for box, _ in plain.columns]
    for cls in ("background", "meta"):
        rect = next(r for r in page.root.iter(SVG_NS + "rect") if r.get("class") == cls)
        assert rect.get("width") == str(page.width)
    with Image.open(png_path) as picture:
        assert right_edge_is_blank(picture, page)

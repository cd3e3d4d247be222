"""tavlora-chart view: the page it writes, its warnings and errors, and the page at work in a
headless Chromium (driven by Playwright through the system browser)."""

import base64
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request
import wave
from pathlib import Path

import pytest

from tavlora_chart import viewer
from tavlora_scores_rs import Drawing, Rebase, Score

EXAMPLE = Path(viewer.__file__).parent / "examples" / "example.sus"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"

try:
    from playwright.sync_api import sync_playwright
except ImportError:  # pragma: no cover - run-tests installs it
    sync_playwright = None

needs_browser = pytest.mark.skipif(
    sync_playwright is None or not Path(CHROMIUM).exists(),
    reason="needs the playwright package and Debian's chromium (run-tests installs both)",
)


def write_wav(path, seconds=30.0, rate=8000):
    """A quiet 440 Hz tone, 8-bit mono."""
    frames = bytes(128 + (8 if (i * 440 * 2 // rate) % 2 else -8) for i in range(int(seconds * rate)))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(frames)
    return path


def page_data(html):
    match = re.search(r'<script type="application/json" id="tv-data">(.*?)</script>', html, re.S)
    return json.loads(match.group(1))


def run_view(args, capsys):
    code = viewer.main([str(a) for a in args])
    out, err = capsys.readouterr()
    return code, out, err


# --- the page as written ----------------------------------------------------------------------------


def test_example_page_is_self_contained_and_carries_the_layout(tmp_path, capsys):
    out = tmp_path / "page.html"
    code, stdout, err = run_view([EXAMPLE, "-o", out], capsys)
    assert (code, stdout, err) == (0, f"{out}\n", "")
    html = out.read_text(encoding="utf-8")
    # every image is inline; nothing points outside the file
    assert re.findall(r'(?:href|src)="(?!data:|#)([^"]*)"', html) == []
    assert 'id="tv-music"' not in html
    data = page_data(html)
    score = Score.open(str(EXAMPLE))
    layout = Drawing(score).layout()
    assert data["layout"] == {k: v for k, v in layout.items() if k != "notes"}
    # Every note in score order at its exact time, with what it is.
    records = score.notes()
    notes = data["notes"]
    assert [notes["times"][k] for k in notes["at"]] == [float(score.get_time(n.bar)) for n in records]
    assert len(set(notes["times"])) == len(notes["times"]) < len(records)  # chords share their time
    assert (notes["lane"], notes["width"]) == ([n.lane for n in records], [n.width for n in records])
    decoded = [(data["kinds"][c & 15], bool(c & 16), ["none", "short", "long"][(c >> 5) & 3],
                [None, "up", "up_left", "up_right"][(c >> 7) & 3]) for c in notes["code"]]
    assert decoded == [(n.kind, n.critical, n.mark, n.direction) for n in records]
    assert notes["chain"] == [-1 if n.chain is None else n.chain for n in records]
    # Bar #N as the picture labels it, at its exact time.
    assert data["bars"] == {"first": 0, "times": [float(score.get_time(b)) for b in range(16)]}
    # The clock runs from 2 s before the first note (at 1.875 s, the end of bar 0) to 2 s past the last.
    assert (data["start"], data["end"]) == (1.875 - 2, data["facts"]["duration"] + 2)
    facts = data["facts"]
    assert (facts["title"], facts["artist"], facts["designer"]) == ("Example Chart", "tavlora_scores_rs", "maintainers")
    # The header's facts are info's, label for label.
    assert [(h["label"], h["text"]) for h in facts["headline"]] == [
        ("level", "EXPERT 24"), ("BPM", "128 to 160"), ("duration", "24.750 s"), ("notes", "42"),
        ("kinds", "tap 21, flick 5, trace 6, hidden 1, slide start 2, slide relay 2, slide end 2, guide start 1, "
                  "guide point 1, guide end 1"),
        ("critical", "8"), ("hit notes", "37"), ("peak", "6 notes in one second, from 5.625 s")]
    # the last note, a critical tap at bar 15: 8 bars at 128 BPM, 4 at 160, 2 of 3 beats at 160, 1 at 160
    assert facts["duration"] == pytest.approx(8 * 1.875 + 4 * 1.5 + 2 * 1.125 + 1.5)
    assert sum(data["density"]["counts"]) == sum(n.mark != "none" for n in records)
    assert data["audio"] == {"offset": 0.0, "name": None, "note": "silent clock (no music)"}


def test_facts_and_density_of_a_hand_made_chart(tmp_path, capsys):
    # 120 BPM: eight taps 0.25 s apart from 2 s, a hidden tap, one tap at 6 s
    chart = tmp_path / "song.sus"
    chart.write_text('#DIFFICULTY "0"\n#BPM01: 120\n#00008:01\n#00112:1111111111111111\n#00213:71\n#00312:11\n',
                     encoding="utf-8")
    out = tmp_path / "p.html"
    assert run_view([chart, "-o", out], capsys)[0] == 0
    data = page_data(out.read_text(encoding="utf-8"))
    facts = data["facts"]
    headline = {h["key"]: h["value"] for h in facts["headline"]}
    # A difficulty of 0 is left out, as the picture leaves it out: no level at all.
    assert headline == {"bpm_range": [120, 120], "duration": 6.0, "note_count": 10, "kinds": {
        "tap": 9, "flick": 0, "trace": 0, "hidden": 1, "slide_start": 0, "slide_relay": 0, "slide_end": 0,
        "guide_start": 0, "guide_point": 0, "guide_end": 0}, "critical": 0, "hit_notes": 9,
        "peak": {"notes": 4, "at": 2.0}}
    assert facts["title"] == "Untitled"
    assert data["density"] == {"start": 0.0, "bin_seconds": 1.0, "counts": [0, 0, 4, 4, 0, 0, 1]}
    assert (data["start"], data["end"]) == (0.0, 8.0)  # the first note at 2 s: the clock starts at 0
    notes = data["notes"]
    hit = [notes["times"][k] for k, c in zip(notes["at"], notes["code"]) if (c >> 5) & 3]
    # The hidden tap has no mark: it is neither clicked nor sounded.
    assert hit == [2 + k / 4 for k in range(8)] + [6.0]


def test_drawing_options_reach_the_picture_and_the_layout(tmp_path, capsys):
    rebase = tmp_path / "r.json"
    rebase.write_text('{"events": [{"bar": 0, "bpm": 240}]}', encoding="utf-8")
    lyric = tmp_path / "l.txt"
    lyric.write_text("2: la/la", encoding="utf-8")
    out = tmp_path / "p.html"
    args = [EXAMPLE, "-o", out, "--rebase", rebase, "--lyric", lyric, "--skill", "--target-segment-seconds", "3"]
    assert run_view(args, capsys)[0] == 0
    html = out.read_text(encoding="utf-8")
    assert 'class="skill-duration"' in html and 'class="lyric-text">la</text>' in html
    data = page_data(html)
    score = Score.open(str(EXAMPLE))
    rebased = Rebase.load(rebase.read_text()).apply(score)
    expected = Drawing(rebased, target_segment_seconds=3.0).layout()["columns"]
    assert data["layout"]["columns"] == expected and len(expected) > 3
    assert data["facts"]["headline"][1] == {"key": "bpm_range", "label": "BPM", "text": "240", "value": [240, 240]}
    code, _, err = run_view([EXAMPLE, "-o", out, "--rebase", tmp_path / "gone.json"], capsys)
    assert code == 1 and err.startswith(f"tavlora-chart: error: {EXAMPLE}: cannot read rebase document ")


def test_default_output_is_the_charts_name_in_the_current_folder(tmp_path, monkeypatch, capsys):
    chart = tmp_path / "charts" / "song.sus"
    chart.parent.mkdir()
    chart.write_text('#TITLE "Song"\n#00112:11\n', encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    assert run_view([chart], capsys)[:2] == (0, "song.html\n")
    assert page_data((work / "song.html").read_text(encoding="utf-8"))["facts"]["title"] == "Song"
    assert run_view([], capsys)[:2] == (0, "example.html\n")  # the bundled example
    assert (work / "example.html").is_file()


@pytest.mark.parametrize("wave_line, content, message", [
    ('#WAVE "missing.ogg"', None, "cannot use the audio 'missing.ogg' (No such file or directory)"),
    ('#WAVE "notes.txt"', b"not audio", "cannot use the audio 'notes.txt' (not a wav, mp3, ogg, flac or m4a file)"),
    ('#WAVE "empty.wav"', b"", "cannot use the audio 'empty.wav' (empty)"),
])
def test_named_audio_that_cannot_play_warns_once_and_uses_the_silent_clock(tmp_path, capsys, wave_line,
                                                                           content, message):
    chart = tmp_path / "song.sus"
    chart.write_text(f"{wave_line}\n#00112:11\n", encoding="utf-8")
    if content is not None:
        (tmp_path / wave_line.split('"')[1]).write_bytes(content)
    code, _, err = run_view([chart, "-o", tmp_path / "p.html"], capsys)
    assert code == 0
    assert err == f"tavlora-chart: warning: {chart}: {message}; playing with a silent clock\n"
    assert 'id="tv-music"' not in (tmp_path / "p.html").read_text(encoding="utf-8")


def test_audio_beside_the_chart_and_its_offset(tmp_path, capsys):
    write_wav(tmp_path / "song.wav", seconds=0.5)
    chart = tmp_path / "song.sus"
    chart.write_text('#WAVE "song.wav"\n#WAVEOFFSET "1.25"\n#00112:11\n', encoding="utf-8")
    out = tmp_path / "p.html"
    assert run_view([chart, "-o", out], capsys) == (0, f"{out}\n", "")
    html = out.read_text(encoding="utf-8")
    music = re.search(r'<script type="text/plain" id="tv-music" data-type="audio/wav">([^<]*)</script>', html)
    assert base64.b64decode(music.group(1)) == (tmp_path / "song.wav").read_bytes()
    assert page_data(html)["audio"]["offset"] == 1.25
    # the option wins over the chart; --audio names another file
    write_wav(tmp_path / "other.wav", seconds=0.5)
    assert run_view([chart, "-o", out, "--audio", tmp_path / "other.wav", "--audio-offset", "-0.5"], capsys)[0] == 0
    data = page_data(out.read_text(encoding="utf-8"))
    assert data["audio"]["offset"] == -0.5 and data["audio"]["name"] == str(tmp_path / "other.wav")
    code, _, err = run_view([chart, "-o", out, "--audio", tmp_path / "gone.mp3"], capsys)
    assert code == 0
    assert err == f"tavlora-chart: warning: {chart}: cannot use the audio '{tmp_path / 'gone.mp3'}' " \
                  "(No such file or directory); playing with a silent clock\n"


def test_unreadable_chart_fails_with_one_line_naming_it(tmp_path, capsys):
    missing = tmp_path / "missing.sus"
    code, out, err = run_view([missing, "-o", tmp_path / "p.html"], capsys)
    assert (code, out) == (1, "")
    assert err.count("\n") == 1 and err.startswith(f"tavlora-chart: error: {missing}: Failed to open score: ")
    bad = tmp_path / "bad.json"
    bad.write_text("{ not json", encoding="utf-8")
    code, _, err = run_view([bad, "-o", tmp_path / "p.html"], capsys)
    assert code == 1 and err.count("\n") == 1 and err.startswith(f"tavlora-chart: error: {bad}: ")
    assert "line 1 column 3" in err
    assert not (tmp_path / "p.html").exists()


def test_jacket_is_embedded_or_replaced_never_fetched(tmp_path, capsys):
    png = b"\x89PNG\r\n\x1a\n" + b"\0" * 16
    (tmp_path / "cover.png").write_bytes(png)
    out = tmp_path / "p.html"
    cases = [("cover.png", "data:image/png;base64,"), ("https://example.invalid/j.png", "data:image/svg+xml;base64,"),
             ("missing.png", "data:image/svg+xml;base64,")]
    for jacket, start in cases:
        chart = tmp_path / "song.sus"
        chart.write_text(f'#JACKET "{jacket}"\n#00112:11\n', encoding="utf-8")
        assert run_view([chart, "-o", out], capsys)[0] == 0
        html = out.read_text(encoding="utf-8")
        href = re.search(r'class="meta-line"/><image href="([^"]*)"', html).group(1)
        assert href.startswith(start), jacket
        assert jacket not in html  # not even as text


def test_page_past_the_bound_is_refused_whole(tmp_path, monkeypatch, capsys):
    chart = tmp_path / "song.sus"
    chart.write_text("#00112:11\n", encoding="utf-8")
    music = write_wav(tmp_path / "music.wav", seconds=200)  # 1.6 MB, more as base64
    monkeypatch.setattr(viewer, "MAX_PAGE_BYTES", 2 << 20)
    out = tmp_path / "p.html"
    assert run_view([chart, "-o", out], capsys)[0] == 0  # without the music the page fits
    out.unlink()
    code, stdout, err = run_view([chart, "-o", out, "--audio", music], capsys)
    assert (code, stdout) == (1, "")
    assert err == f"tavlora-chart: error: {chart}: the page is larger than the page limit of 2 MiB\n"
    assert sorted(tmp_path.iterdir()) == sorted([chart, music])  # no page, no temporary file


@pytest.mark.parametrize("args, message", [
    (["--serve", "-o", "p.html"], "--serve serves the page; leave out -o"),
    (["--serve", "--port", "70000"], "--port must be between 0 and 65535"),
    (["--audio-offset", "nan"], "--audio-offset must be a number of seconds"),
])
def test_option_errors(capsys, args, message):
    assert run_view(args, capsys) == (1, "", f"tavlora-chart: error: {message}\n")


def test_chart_text_cannot_break_out_of_the_page(tmp_path, capsys):
    chart = tmp_path / "song.sus"
    chart.write_text('#TITLE "</script><b>{{JS}}"\n#ARTIST "a & b"\n#00112:11\n', encoding="utf-8")
    out = tmp_path / "p.html"
    assert run_view([chart, "-o", out], capsys)[0] == 0
    html = out.read_text(encoding="utf-8")
    assert page_data(html)["facts"]["title"] == "</script><b>{{JS}}"
    # The data block, the drawing's blocks and the script, nothing from the title.
    assert html.count("</script>") == html.count("<script")
    assert "<title>&lt;/script&gt;&lt;b&gt;{{JS}} - tavlora-chart</title>" in html


def test_serve_answers_with_the_page(tmp_path):
    proc = subprocess.Popen([sys.executable, "-m", "tavlora_chart.viewer", str(EXAMPLE), "--serve"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", url)
        with urllib.request.urlopen(url, timeout=30) as response:
            assert response.headers["Content-Type"] == "text/html; charset=utf-8"
            html = response.read().decode("utf-8")
        assert page_data(html)["facts"]["title"] == "Example Chart"
        with pytest.raises(urllib.error.HTTPError) as info:
            urllib.request.urlopen(url + "other", timeout=30)
        assert info.value.code == 404
    finally:
        proc.terminate()
        proc.wait(timeout=30)


@pytest.fixture
def server(monkeypatch):
    """Serves a page of 8 MB in this process, with connections idle for half a second closed."""
    import threading

    monkeypatch.setattr(viewer, "SERVE_IDLE_SECONDS", 0.5)
    srv = viewer.page_server(b"<!DOCTYPE html>" + b"x" * (8 << 20), "default-src 'none'", 0)
    thread = threading.Thread(target=srv.serve_forever, daemon=True)
    thread.start()
    yield srv, srv.server_address[1]
    srv.shutdown()
    srv.server_close()


def request(port, host, read=True):
    """The status line and headers that the server answers to a GET with this Host header."""
    import socket

    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET / HTTP/1.1\r\n" + (f"Host: {host}\r\n".encode() if host is not None else b"") + b"\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(4096)
            if not chunk:
                break
            head += chunk
    status, *fields = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    return status, dict(f.split(": ", 1) for f in fields)


def test_serve_answers_only_its_own_address(server):
    _, port = server
    for host in (f"127.0.0.1:{port}", f"localhost:{port}", f"LOCALHOST:{port}"):
        status, headers = request(port, host)
        assert status == "HTTP/1.0 200 OK", host
        assert headers["Content-Security-Policy"] == "default-src 'none'; frame-ancestors 'none'"
        assert headers["X-Content-Type-Options"] == "nosniff"
    # A page of another site whose name now points here (DNS rebinding) sends its own name.
    for host in (f"evil.example:{port}", f"127.0.0.1:{port + 1}", "127.0.0.1", f"127.0.0.1:{port}.evil.example",
                 None):
        assert request(port, host)[0] == "HTTP/1.0 421 Misdirected Request", host


def test_serve_bounds_idle_and_concurrent_connections(server, capsys):
    import socket
    import threading

    _, port = server
    threads = threading.active_count()
    idle = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(viewer.SERVE_MAX_CONNECTIONS)]
    try:
        time.sleep(0.2)
        # Every slot is taken: one more connection is closed at once, without a thread.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as extra:
            assert extra.recv(1) == b""
        assert threading.active_count() <= threads + viewer.SERVE_MAX_CONNECTIONS
        # The idle ones are closed after the timeout, and their slots are free again.
        for s in idle:
            assert s.recv(1) == b""
    finally:
        for s in idle:
            s.close()
    assert request(port, f"127.0.0.1:{port}")[0] == "HTTP/1.0 200 OK"
    assert capsys.readouterr().err == ""


def test_serve_says_nothing_of_a_client_that_goes_away(server, capsys):
    import socket
    import struct

    _, port = server
    for _ in range(3):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        s.recv(100)  # the page has started to come
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # then: reset
        s.close()
    time.sleep(1.0)
    assert request(port, f"127.0.0.1:{port}")[0] == "HTTP/1.0 200 OK"
    assert capsys.readouterr().err == ""




def blocks(html):
    """The drawing's blocks of the page in order, as (attributes, text), and where the script is."""
    found = [(m.group(1), m.group(2), m.start()) for m in
             re.finditer(r'<script type="text/plain" ([^>]*)>(.*?)</script>', html, re.S)]
    return found, html.index("<script>")


def test_the_drawing_comes_in_blocks_the_first_screen_before_the_script(tmp_path, capsys):
    chart = tmp_path / "long.sus"
    chart.write_text(generated_chart(3000), encoding="utf-8")
    out = tmp_path / "p.html"
    assert run_view([chart, "-o", out], capsys)[0] == 0
    html = out.read_text(encoding="utf-8")
    found, script = blocks(html)
    columns = page_data(html)["layout"]["columns"]
    kinds = [re.search(r'(id|class)="([^"]*)"', attrs).group(2) for attrs, _, _ in found]
    assert kinds[:2] == ["tv-frame", "tv-defs"] and kinds[2:] == ["tv-column"] * len(columns)
    # Each column once, in order; those within the first screen's width before the script.
    indices = [int(re.search(r'data-index="(\d+)"', a).group(1)) for a, _, _ in found[2:]]
    assert indices == list(range(len(columns)))
    early = [i for i, (_, _, at) in zip(indices, found[2:]) if at < script]
    assert early == [i for i, c in enumerate(columns) if c["x"] < viewer.FIRST_SCREEN_PIXELS] and 0 < len(early) < len(columns)
    # Put back together, the blocks are the drawing: the frame with each column in its place.
    drawing = Drawing(Score.open(str(chart)), note_host="urn:x", note_asset_extension="svg")
    svg = drawing.svg()
    frame, defs = found[0][1], found[1][1]
    assert frame.startswith("<svg ") and defs.startswith("<defs>") and defs in frame
    assert frame.count("<svg") == 1 and all(b.startswith('<svg x="') and b.count("<svg") == 1 for _, b, _ in found[2:])
    # Speed marks outside a column, which its edge hides, are left out of it; the rest are all there.
    changes = len(Score.open(str(chart)).facts()["speed_changes"])
    shown = [b.count('class="speed-line"') for _, b, _ in found[2:]]
    assert svg.count('class="speed-line"') == changes * len(columns)
    assert 0 < sum(shown) < changes * len(columns) / 4
    for (_, block, _), column in zip(found[2:], columns):
        for y in re.findall(r'y1="([^"]*)" x2="[^"]*" y2="[^"]*" class="speed-line"', block):
            assert -viewer.svg_edits.SPEED_MARK_REACH <= float(y) <= column["height"] + viewer.svg_edits.SPEED_MARK_REACH


def test_markup_a_block_cannot_hold_goes_as_base64():
    svg = '<svg width="10" height="10"><defs></defs><svg x="0" y="0" width="5" height="5"><!--<script>--></svg></svg>'
    early, late = viewer._blocks(svg, [{"x": 0, "y": 0, "width": 5, "height": 5}], [])
    page = viewer.Page(("<p>", "<script>x</script>", "</p>"), svg, tuple(early), tuple(late), None, "", ())
    html = page.html().decode("utf-8")
    column = re.search(r'<script type="text/plain" class="tv-column" data-index="0" data-encoding="base64">([^<]*)'
                       r'</script>', html)
    assert base64.b64decode(column.group(1)).decode() == '<svg x="0" y="0" width="5" height="5"><!--<script>--></svg>'
    assert html.count("<!--") == 0


# --- the page in a browser ------------------------------------------------------------------------

OFFSET = 0.5

# Records what every audio buffer source is asked to play: the music is the long buffer, a click
# a short one. Both are scheduled on the audio context's clock.
RECORD_STARTS = """
window.__starts = [];
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function (when, offset) {
    window.__starts.push({when: when || 0, offset: offset || 0, rate: this.playbackRate.value,
                          seconds: this.buffer ? this.buffer.duration : 0});
    return start.apply(this, arguments);
};
"""


@pytest.fixture(scope="module")
def browser():
    if sync_playwright is None or not Path(CHROMIUM).exists():
        pytest.skip("needs the playwright package and Debian's chromium (run-tests installs both)")
    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=CHROMIUM, args=["--autoplay-policy=no-user-gesture-required"])
        yield b
        b.close()


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    folder = tmp_path_factory.mktemp("view")
    wav = write_wav(folder / "music.wav")
    page = folder / "example.html"
    assert viewer.main([str(EXAMPLE), "--audio", str(wav), "--audio-offset", str(OFFSET), "-o", str(page)]) == 0
    score = Score.open(str(EXAMPLE))
    return page, score, Drawing(score).layout()


def wait_ready(tab, music=True):
    tab.wait_for_function("() => document.documentElement.dataset.ready !== undefined")
    if music:
        tab.wait_for_function("() => window.tavloraViewer.music() !== 'decoding'")


@contextlib.contextmanager
def opened(browser, page, viewport=None, music=True, **options):
    """A tab showing the page file once it is ready, and the errors it reports; the page makes
    no request but for its own file, data and blob: URLs."""
    context = browser.new_context(viewport=viewport or {"width": 1280, "height": 800}, **options)
    try:
        tab = context.new_page()
        tab.add_init_script(RECORD_STARTS)
        errors = console_errors(tab)
        requests = []
        tab.on("request", lambda r: requests.append(r.url))
        tab.goto(page.as_uri() if isinstance(page, Path) else page)
        wait_ready(tab, music)
        yield tab, errors
        assert all(url.startswith(("file:", "data:", "blob:")) for url in requests), requests
    finally:
        context.close()


@pytest.fixture
def tab(browser, example):
    with opened(browser, example[0]) as (tab, errors):
        assert tab.evaluate("window.tavloraViewer.music()") == "ready"
        yield tab
        assert errors == []


def console_errors(tab):
    """The errors the page logs or throws, collected while the test runs."""
    errors = []
    tab.on("console", lambda m: errors.append(m.text) if m.type == "error" else None)
    tab.on("pageerror", lambda e: errors.append(str(e)))
    return errors


def expected_place(layout, t):
    """Where the layout puts chart time t: the column whose top lies above t, at its axis."""
    cols = layout["columns"]
    i = next((k for k, c in enumerate(cols) if t < c["top_time"]), len(cols) - 1)
    c = cols[i]
    t = min(max(t, c["bottom_time"]), c["top_time"])
    return i, c["y"] + layout["time_height"] * (c["top_time"] - t) + layout["margin_y"]


def seek(tab, t):
    tab.evaluate("t => new Promise(done => { window.tavloraViewer.seek(t); "
                 "requestAnimationFrame(() => requestAnimationFrame(done)); })", t)


def playhead(tab):
    """Where the playhead is drawn, in the drawing's pixels, and the strip's marker."""
    return tab.evaluate("""() => {
        const head = document.querySelector('.tv-playhead'), sheet = document.getElementById('tv-sheet');
        const r = head.getBoundingClientRect(), s = sheet.getBoundingClientRect(), z = window.tavloraViewer.zoom();
        return {column: Number(head.dataset.column), screen_y: (r.top + r.height / 2 - s.top) / z,
                screen_x: (r.left - s.left) / z,
                marker: Number(document.getElementById('tv-density-marker').getAttribute('x1')),
                time: window.tavloraViewer.time()};
    }""")


def wait_time(tab, t, within=1e-6):
    tab.wait_for_function("([t, d]) => Math.abs(window.tavloraViewer.time() - t) < d", arg=[t, within])


def starts(tab):
    return tab.evaluate("window.__starts")


@needs_browser
def test_playhead_follows_the_layout_across_columns_and_the_tempo_change(tab, example):
    _, score, layout = example
    change = float(score.get_time(8))  # 160 BPM from bar 8
    seen = set()
    for t in [2.0, 8.0, 12.0, change - 0.25, change + 0.25, 16.5, 21.0]:
        seek(tab, t)
        head = playhead(tab)
        column, y = expected_place(layout, t)
        seen.add(column)
        assert head["time"] == pytest.approx(t, abs=1e-9)
        assert head["column"] == column
        assert head["screen_y"] == pytest.approx(y, abs=1.0)
        assert head["screen_x"] == pytest.approx(layout["columns"][column]["x"] + layout["margin_x"], abs=1.0)
        assert head["marker"] == pytest.approx(t)
    assert seen == {0, 1, 2}
    # The picture: one image per column near the view, each made from the page's own data.
    images = tab.evaluate("""() => [...document.querySelectorAll('#tv-sheet img')].map(i =>
        [i.dataset.column === undefined ? -1 : Number(i.dataset.column), i.src.slice(0, 5), i.naturalWidth])""")
    assert sorted(c for c, _, _ in images) == [-1, 0, 1, 2]
    assert all(src == "blob:" and width > 0 for _, src, width in images)


def client_point(tab, x, y):
    """Scrolls page pixel (x, y) of the chart into view and returns it in window coordinates."""
    return tab.evaluate("""([x, y]) => {
        const box = document.getElementById('tv-chart'), sheet = document.getElementById('tv-sheet');
        const z = window.tavloraViewer.zoom();
        document.getElementById('tv-follow').checked && document.getElementById('tv-follow').click();
        let s = sheet.getBoundingClientRect(), b = box.getBoundingClientRect();
        box.scrollLeft += s.left + x * z - b.left - box.clientWidth / 2;
        box.scrollTop += s.top + y * z - b.top - box.clientHeight / 2;
        s = sheet.getBoundingClientRect();
        return [s.left + x * z, s.top + y * z];
    }""", [x, y])


@needs_browser
def test_clicking_a_note_seeks_to_its_exact_time(tab, example):
    _, score, layout = example
    notes = [n for n in layout["notes"] if n["mark"] != "none"]  # hidden notes draw no head
    # the first note after the tempo change, and a critical tap before it
    chosen = [next(n for n in notes if float(n["bar"]) > 8), next(n for n in notes if n["critical"])]
    for note in chosen:
        bar = float(note["bar"])
        col = next(c for c in layout["columns"] if c["start_bar"] <= bar < c["end_bar"])
        x = col["x"] + layout["margin_x"] + (note["lane"] - 2 + note["width"] / 2) * layout["lane_width"]
        # a few pixels off the note's centre: the click still means that note
        y = col["y"] + layout["time_height"] * (col["top_time"] - note["time"]) + layout["margin_y"] + 3
        tab.mouse.click(*client_point(tab, x, y))
        wait_time(tab, float(score.get_time(note["bar"])))

    # away from any note, the click gives the time of the column's axis at that height
    col = layout["columns"][1]
    x, y = col["x"] + col["width"] - 10, col["y"] + col["height"] / 2
    tab.mouse.click(*client_point(tab, x, y))
    wait_time(tab, col["top_time"] - (y - col["y"] - layout["margin_y"]) / layout["time_height"], 0.01)


@needs_browser
def test_density_strip_marker_moves_seeks_and_marks_a_loop(tab, example):
    page, score, layout = example
    seek(tab, 3.0)
    first = playhead(tab)["marker"]
    seek(tab, 20.0)
    assert (first, playhead(tab)["marker"]) == (pytest.approx(3.0), pytest.approx(20.0))
    box = tab.locator("#tv-density").bounding_box()
    data = page_data(page.read_text(encoding="utf-8"))
    start, span = data["start"], data["end"] - data["start"]

    def at(f):
        return box["x"] + box["width"] * f, box["y"] + box["height"] / 2

    tab.mouse.click(*at(0.25))
    wait_time(tab, start + span * 0.25, 0.05)
    # A drag marks a loop over the stretch it covers, and goes to its start.
    tab.mouse.move(*at(0.5))
    tab.mouse.down()
    tab.mouse.move(*at(0.6), steps=4)
    tab.mouse.move(*at(0.7), steps=4)
    tab.mouse.up()
    loop = tab.evaluate("window.tavloraViewer.loop()")
    assert loop["on"] and loop["a"] == pytest.approx(start + span * 0.5, abs=0.1)
    assert loop["b"] == pytest.approx(start + span * 0.7, abs=0.1)
    wait_time(tab, loop["a"])


@needs_browser
def test_keyboard_and_controls(tab, example):
    _, score, _ = example
    seek(tab, 10.0)
    tab.keyboard.press("ArrowUp")  # the next bar line: bar 6 at 128 BPM
    wait_time(tab, float(score.get_time(6)))
    tab.keyboard.press("ArrowDown")
    wait_time(tab, float(score.get_time(5)))
    tab.keyboard.press("ArrowRight")
    wait_time(tab, float(score.get_time(5)) + 5)
    tab.keyboard.press("+")
    tab.keyboard.press("+")
    assert tab.locator("#tv-speed-out").inner_text() == "1.50\u00d7"
    tab.keyboard.press(" ")
    tab.wait_for_function("() => window.tavloraViewer.musicScheduled() !== null")
    assert tab.evaluate("window.tavloraViewer.musicScheduled().rate") == 1.5
    before = tab.evaluate("window.tavloraViewer.time()")
    tab.wait_for_function("t => window.tavloraViewer.time() > t + 0.1", arg=before)
    assert tab.locator("#tv-play").get_attribute("aria-label") == "Pause"
    tab.keyboard.press(" ")
    tab.wait_for_function("() => !window.tavloraViewer.playing()")
    for _ in range(6):
        tab.keyboard.press("-")
    assert tab.locator("#tv-speed-out").inner_text() == "0.50\u00d7"
    # zoom and scroll by keys
    for _ in range(3):
        tab.keyboard.press("]")
    assert tab.evaluate("window.tavloraViewer.zoom()") == pytest.approx(1.25 ** 3)
    tab.evaluate("() => { const b = document.getElementById('tv-chart'); b.scrollTop = 1000; b.scrollLeft = 0; }")
    tab.keyboard.press("PageDown")
    tab.keyboard.press("Shift+PageDown")
    top, left = tab.evaluate("() => [document.getElementById('tv-chart').scrollTop, "
                             "document.getElementById('tv-chart').scrollLeft]")
    assert top > 1000 and left > 0
    # the playhead still lies on the layout at the new zoom
    seek(tab, 12.0)
    assert playhead(tab)["screen_y"] == pytest.approx(expected_place(example[2], 12.0)[1], abs=1.0)
    # the header shows the chart's facts
    facts = tab.locator("#tv-facts").inner_text()
    assert "level EXPERT 24" in facts and "BPM 128 to 160" in facts and f"notes {score.note_count()}" in facts
    assert tab.locator("#tv-title").inner_text() == "Example Chart"


@needs_browser
def test_silent_clock_plays_without_audio(browser, tmp_path):
    page = tmp_path / "silent.html"
    assert viewer.main([str(EXAMPLE), "-o", str(page)]) == 0
    with opened(browser, page) as (tab, errors):
        assert tab.locator("#tv-volume").is_disabled()
        tab.evaluate("window.tavloraViewer.seek(12)")
        tab.keyboard.press(" ")
        tab.wait_for_function("() => window.tavloraViewer.time() > 12.2")
        tab.keyboard.press(" ")
        t = tab.evaluate("window.tavloraViewer.time()")
        tab.wait_for_timeout(200)
        assert tab.evaluate("window.tavloraViewer.time()") == t
        # played to the end, the clock stops 2 s after the last note
        tab.evaluate("window.tavloraViewer.seek(26.5)")
        tab.keyboard.press(" ")
        tab.wait_for_function("() => !window.tavloraViewer.playing()")
        assert tab.evaluate("window.tavloraViewer.time()") == pytest.approx(24.75 + 2)
        assert errors == []


@needs_browser
def test_pages_that_cannot_play_music_or_have_no_notes_still_work(browser, tmp_path):
    # a file that looks like a wav but is not one: the browser refuses it, the page goes on silently
    (tmp_path / "broken.wav").write_bytes(b"RIFF\x24\0\0\0WAVEjunk" + b"\0" * 64)
    chart = tmp_path / "song.sus"
    chart.write_text('#WAVE "broken.wav"\n#00112:11\n', encoding="utf-8")
    empty = tmp_path / "empty.sus"
    empty.write_text('#TITLE "Empty"\n', encoding="utf-8")
    for source, audio in ((chart, True), (empty, False)):
        page = tmp_path / (source.stem + ".html")
        assert viewer.main([str(source), "-o", str(page)]) == 0
        with opened(browser, page) as (tab, errors):
            if audio:
                assert tab.evaluate("window.tavloraViewer.music()") == "failed"
                assert "could not be played" in tab.locator("#tv-audio-note").inner_text()
                assert tab.locator("#tv-volume").is_disabled()
            tab.keyboard.press(" ")
            tab.wait_for_function("() => window.tavloraViewer.time() > 0.1")
            tab.evaluate("window.tavloraViewer.seek(1)")
            tab.wait_for_timeout(100)
            assert errors == []


@contextlib.contextmanager
def served(chart):
    """The URL of chart's page served by tavlora-chart view --serve."""
    proc = subprocess.Popen([sys.executable, "-m", "tavlora_chart", "view", str(chart), "--serve"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        yield proc.stdout.readline().strip()
    finally:
        proc.terminate()
        _, err = proc.communicate(timeout=30)
        assert "Traceback" not in err


@needs_browser
@pytest.mark.parametrize("title", ["<!--<script>", "</script><script>alert(1)</script>"])
def test_markup_in_a_title_is_shown_and_the_page_plays(browser, tmp_path, title):
    chart = tmp_path / "song.sus"
    chart.write_text(f'#TITLE "{title}"\n#ARTIST "<!--"\n#00112:11\n#00212:11\n', encoding="utf-8")
    context = browser.new_context()
    try:
        tab = context.new_page()
        errors = console_errors(tab)
        dialogs = []
        tab.on("dialog", lambda d: (dialogs.append(d.message), d.dismiss()))
        with served(chart) as url:
            response = tab.goto(url)
            wait_ready(tab, music=False)
            policy = response.headers["content-security-policy"]
            script_src = re.search(r"script-src ([^;]*)", policy).group(1)
            assert "unsafe-inline" not in policy and script_src.startswith("'sha256-")
            assert tab.locator("#tv-title").inner_text() == title
            assert tab.title() == f"{title} - tavlora-chart"
            assert tab.locator("#tv-credits").inner_text() == "<!--"
            # The player runs: the silent clock moves once play is pressed.
            tab.keyboard.press(" ")
            tab.wait_for_function("() => window.tavloraViewer.time() > 0.2")
        assert errors == [] and dialogs == []
    finally:
        context.close()


@needs_browser
def test_policy_runs_no_script_but_the_pages_own(browser, tmp_path):
    # Were markup ever to get into the page, its inline scripts and handlers would not run.
    page = tmp_path / "p.html"
    assert viewer.main([str(EXAMPLE), "-o", str(page)]) == 0
    html = page.read_text(encoding="utf-8")
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', html).group(1)
    assert "unsafe-inline" not in policy and "unsafe-eval" not in policy
    injected = ('<script>window.injected = 1</script><img src="data:," onerror="window.injected = 2">'
                '<div style="display: none" id="styled"></div>')
    page.write_text(html.replace("<main ", injected + "<main ", 1), encoding="utf-8")
    with opened(browser, page, music=False) as (tab, errors):
        assert tab.evaluate("window.injected") is None
        assert tab.evaluate("getComputedStyle(document.getElementById('styled')).display") != "none"
        # The page's own style sheet and the drawing's images, made from its blob: URLs, are allowed.
        assert tab.evaluate("getComputedStyle(document.body).display") == "flex"
        assert tab.evaluate("[...document.querySelectorAll('#tv-sheet img')].every(i => i.naturalWidth > 0)")
        assert errors and all("Content Security Policy" in e for e in errors)


@needs_browser
def test_negative_tempo_and_bar_length_load_without_errors(browser, tmp_path):
    # The module draws negative heights for these (its specified output); the page still loads cleanly.
    chart = tmp_path / "song.sus"
    chart.write_text("#00002: -4\n#00112:11\n#00212:11\n#BPM01: -120\n#00308:01\n#00412:11\n", encoding="utf-8")
    page = tmp_path / "p.html"
    assert viewer.main([str(chart), "-o", str(page)]) == 0
    with opened(browser, page) as (tab, errors):
        tab.evaluate("window.tavloraViewer.seek(1)")
        tab.evaluate("window.tavloraViewer.setSounds('metronome', true); window.tavloraViewer.play()")
        tab.wait_for_timeout(300)
        assert tab.locator("#tv-facts").inner_text() != ""
        assert errors == []


def generated_chart(notes):
    import importlib.util

    path = Path(__file__).resolve().parents[2] / "bench" / "gen_charts.py"
    spec = importlib.util.spec_from_file_location("gen_charts", path)
    gen = importlib.util.module_from_spec(spec)
    sys.modules.setdefault("gen_charts", gen)  # its dataclasses look their module up
    spec.loader.exec_module(gen)
    return gen.sus_chart(notes, 7, 40)


@needs_browser
def test_header_shows_what_info_prints(browser, tmp_path):
    long = tmp_path / "long.sus"
    long.write_text(generated_chart(6000), encoding="utf-8")
    for chart in (EXAMPLE, long):
        info = subprocess.run([sys.executable, "-m", "tavlora_chart", "info", "--json", str(chart)],
                              capture_output=True, text=True, timeout=300)
        text = subprocess.run([sys.executable, "-m", "tavlora_chart", "info", str(chart)],
                              capture_output=True, text=True, timeout=300)
        facts = json.loads(info.stdout)
        page = tmp_path / "p.html"
        assert viewer.main([str(chart), "-o", str(page)]) == 0
        with opened(browser, page) as (tab, errors):
            shown = tab.evaluate("""() => [...document.querySelectorAll('#tv-facts li')].map(li =>
                [li.dataset.fact, JSON.parse(li.dataset.value), li.textContent])""")
            total = tab.locator("#tv-total").inner_text()
        assert errors == []
        assert {"bpm_range", "duration", "note_count", "kinds", "critical", "hit_notes", "peak"} <= {
            key for key, _, _ in shown}
        # Each fact in the header is info's value, and reads as info's line does ("  label: text").
        said = {line[2:].replace(": ", " ", 1) for line in text.stdout.splitlines() if re.match(r"  \w[^:]*: ", line)}
        for key, value, line in shown:
            assert value == facts[key], key
            assert line in said
        # One length on the page: the clock's total is the duration (in tenths of a second).
        tenths = int(facts["duration"] * 10 + 1e-6)
        assert total == f"{tenths // 600}:{(tenths % 600) / 10:04.1f}"
    assert facts["note_count"] > 4000 and facts["peak"]["notes"] > 1

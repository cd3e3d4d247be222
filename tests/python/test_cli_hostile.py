"""Charts made to hurt, through every command: files they name outside their folder, pipes,
devices and huge files, tempos that make years of chart time, markup and terminal escapes in
their texts. Each command runs as a process of its own, under a time guard, and its peak memory
is read from the kernel's account of the finished child."""

import base64
import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

# No command may take more than these on any chart of the table.
SECONDS = 5.0
PEAK_MB = 500
MiB = 1 << 20

SECRET_WAV = b"RIFF\x24\0\0\0WAVEfmt " + b"private music " * 8
SECRET_PNG = b"\x89PNG\r\n\x1a\n" + b"private image " * 8
NOTES = "#00112:11\n"
TINY_TEMPO = "#BPM01: 0.000001\n#00008:01\n#00012:11\n#01012:11\n"


@dataclass
class Result:
    code: int
    stdout: str
    stderr: str
    peak_mb: float


# Runs the command in a child, kills it past its time, and reports its peak memory as the kernel
# counts it (wait4). Run from a small process of its own: a child forked from the test process
# would count this process's memory as its own.
LAUNCHER = r"""
import json, os, signal, subprocess, sys, time
args, cwd, timeout, out, err = json.loads(sys.argv[1])
with open(out, "wb") as o, open(err, "wb") as e:
    child = subprocess.Popen(args, cwd=cwd, stdout=o, stderr=e, stdin=subprocess.DEVNULL, start_new_session=True)
deadline = time.monotonic() + timeout
while True:
    pid, status, usage = os.wait4(child.pid, os.WNOHANG)
    if pid:
        break
    if time.monotonic() > deadline:
        os.killpg(child.pid, signal.SIGKILL)
        os.wait4(child.pid, 0)
        status, usage = None, None
        break
    time.sleep(0.01)
child.returncode = 0  # reaped above
print(json.dumps(None if status is None else [os.waitstatus_to_exitcode(status), usage.ru_maxrss]))
"""


def run_measured(args, cwd, timeout=SECONDS):
    """Runs tavlora-chart in a child process; fails the test if it outlives timeout."""
    out_path, err_path = cwd / ".stdout", cwd / ".stderr"
    command = [sys.executable, "-m", "tavlora_chart", *args]
    launched = subprocess.run([sys.executable, "-c", LAUNCHER,
                               json.dumps([command, str(cwd), timeout, str(out_path), str(err_path)])],
                              capture_output=True, text=True, timeout=timeout + 60)
    assert launched.returncode == 0, launched.stderr
    measured = json.loads(launched.stdout)
    if measured is None:
        pytest.fail(f"tavlora-chart {' '.join(map(str, args))} ran past {timeout} s")
    code, peak_kb = measured
    result = Result(code, out_path.read_bytes().decode("utf-8", "backslashreplace"),
                    err_path.read_bytes().decode("utf-8", "backslashreplace"), peak_kb / 1024)
    out_path.unlink()
    err_path.unlink()
    return result


def sparse(size, head=b""):
    """A file of size bytes that costs no disk: head, then a hole."""

    def make(path):
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(size)

    return make


def fifo(path):
    os.mkfifo(path)


def folder(path):
    path.mkdir()


def link(target):
    return lambda path: path.symlink_to(target)


@dataclass
class Case:
    id: str
    chart: str
    args: list  # the command, run in the chart's folder on song.sus
    code: int = 0
    lines: list = field(default_factory=list)  # what standard error says: exact lines or compiled patterns
    files: dict = field(default_factory=dict)  # name in the chart's folder: bytes or a function making it
    check: Callable | None = None  # more to check, given the folder and the result
    peak_mb: float = PEAK_MB


def audio_refused(name, reason):
    return f"tavlora-chart: warning: song.sus: cannot use the audio {name!r} ({reason}); playing with a silent clock"


def jacket_refused(name, reason):
    return f"tavlora-chart: warning: song.sus: cannot use the jacket {name!r} ({reason}); showing the placeholder"


VIEW = ["view", "song.sus", "-o", "song.html"]
OUTSIDE = "outside the chart's folder"


def page_of(charts):
    return (charts / "song.html").read_text(encoding="utf-8")


def data_block(page):
    return re.search(r'<script type="application/json" id="tv-data">(.*?)</script>', page, re.S).group(1)


def no_music(charts, result):
    assert 'id="tv-music"' not in page_of(charts)


def music_embedded(charts):
    assert '<script type="text/plain" id="tv-music" data-type="audio/wav">' in page_of(charts)


def strip_is_bounded(charts, result):
    data = json.loads(data_block(page_of(charts)))
    density = data["density"]
    # Years of chart time, and still no more bins than the strip has room for.
    assert data["end"] > 1e8 and 1 <= len(density["counts"]) <= 2000
    assert sum(density["counts"]) == 2 and density["bin_seconds"] * len(density["counts"]) > data["end"]


def title_is_inert(charts, result):
    page = page_of(charts)
    block = data_block(page)
    assert not re.search(r"<!--|</script|<script", block, re.I)
    assert json.loads(block)["facts"]["title"].startswith(("<!--", "</script>"))
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page).group(1)
    assert "unsafe-inline" not in policy and "script-src 'sha256-" in policy
    # Past the data block, exactly the page's own script; the rest are inert blocks of data.
    assert page.count("<script>") == 1
    assert all(re.match(r'<script type="(application/json|text/plain)"', m.group(0))
               for m in re.finditer(r"<script[^>]*>", page) if m.group(0) != "<script>")


def audio_name_is_inert(charts, result):
    block = data_block(page_of(charts))
    assert "<!--" not in block and json.loads(block)["audio"]["name"] == "<!--<script>.wav"


def strict_json(charts, result):
    def refuse(constant):
        raise AssertionError(f"{constant} is not JSON")

    assert len(result.stdout.splitlines()) == 1  # U+0085 and U+2028 are escaped
    assert "\\u0085" in result.stdout and "\\u2028" in result.stdout
    facts = json.loads(result.stdout, parse_constant=refuse)
    assert facts["meta"]["title"] == "a\x85b\u2028c"
    assert [c["speed"] for c in facts["speed_changes"]] == [None, None]


def escapes_shown(charts, result):
    assert "  title: \\x1b]0;owned\\x07\\x1b[2J" in result.stdout.splitlines()
    assert "  artist: \\x1b]52;c;aGk=\\x07 \\u009b31m" in result.stdout.splitlines()


def no_negative_sizes(charts, result):
    page = page_of(charts)
    assert not re.search(r' (?:width|height)="-', page)
    assert 'class="bar-line"' in page  # the picture is there all the same


WAV = b"RIFF\x24\0\0\0WAVEfmt " + bytes(32)

CASES = [
    # Files a chart names: only beside it, only regular, only bounded, whatever is outside.
    Case("wave up and out", '#WAVE "../secret/private.wav"\n' + NOTES, VIEW,
         lines=[audio_refused("../secret/private.wav", OUTSIDE)], check=no_music),
    Case("wave absolute", '#WAVE "{secret}/private.wav"\n' + NOTES, VIEW,
         lines=[audio_refused("{secret}/private.wav", OUTSIDE)], check=no_music),
    # The same line for a file that is not there: nothing tells which exists.
    Case("wave absolute, missing", '#WAVE "{secret}/missing.wav"\n' + NOTES, VIEW,
         lines=[audio_refused("{secret}/missing.wav", OUTSIDE)]),
    Case("wave link out", '#WAVE "music.wav"\n' + NOTES, VIEW, files={"music.wav": link("../secret/private.wav")},
         lines=[audio_refused("music.wav", OUTSIDE)], check=no_music),
    Case("wave /dev/zero", '#WAVE "/dev/zero"\n' + NOTES, VIEW, lines=[audio_refused("/dev/zero", OUTSIDE)]),
    Case("wave link to /dev/zero", '#WAVE "zero.wav"\n' + NOTES, VIEW, files={"zero.wav": link("/dev/zero")},
         lines=[audio_refused("zero.wav", OUTSIDE)]),
    Case("wave named pipe", '#WAVE "pipe.wav"\n' + NOTES, VIEW, files={"pipe.wav": fifo},
         lines=[audio_refused("pipe.wav", "not a regular file")]),
    Case("wave folder", '#WAVE "sub"\n' + NOTES, VIEW, files={"sub": folder},
         lines=[audio_refused("sub", "not a regular file")]),
    Case("wave 1 GiB with a header", '#WAVE "big.wav"\n' + NOTES, VIEW,
         files={"big.wav": sparse(1 << 30, b"RIFF\xff\xff\xff\xffWAVEfmt ")},
         lines=[audio_refused("big.wav", "larger than the audio limit of 64 MiB")], peak_mb=100),
    Case("wave 1 GiB without a header", '#WAVE "big.bin"\n' + NOTES, VIEW, files={"big.bin": sparse(1 << 30)},
         lines=[audio_refused("big.bin", "larger than the audio limit of 64 MiB")], peak_mb=100),
    # Under the limit but not audio: refused from its first bytes, the rest never read.
    Case("wave 60 MiB not audio", '#WAVE "noise.wav"\n' + NOTES, VIEW, files={"noise.wav": sparse(60 * MiB)},
         lines=[audio_refused("noise.wav", "not a wav, mp3, ogg, flac or m4a file")], peak_mb=80),
    Case("wave holding a NUL", '#WAVE "a\0b.wav"\n' + NOTES, VIEW,
         lines=[audio_refused("a\0b.wav", "its name holds a NUL character")], check=no_music),
    Case("jacket up and out", '#JACKET "../secret/img.png"\n' + NOTES, VIEW,
         lines=[jacket_refused("../secret/img.png", OUTSIDE)]),
    Case("jacket link out", '#JACKET "cover.png"\n' + NOTES, VIEW, files={"cover.png": link("../secret/img.png")},
         lines=[jacket_refused("cover.png", OUTSIDE)]),
    Case("jacket 9 MiB", '#JACKET "cover.png"\n' + NOTES, VIEW,
         files={"cover.png": sparse(9 * MiB, b"\x89PNG\r\n\x1a\n")},
         lines=[jacket_refused("cover.png", "larger than the jacket limit of 8 MiB")]),
    Case("jacket on the web", '#JACKET "https://example.invalid/j.png"\n' + NOTES, VIEW,
         lines=[jacket_refused("https://example.invalid/j.png", "the page makes no requests")]),
    # Given on the command line, the music may be anywhere, but is still a bounded regular file.
    Case("--audio outside the folder", NOTES, VIEW + ["--audio", "{root}/elsewhere.wav"],
         check=lambda charts, result: music_embedded(charts)),
    Case("--audio /dev/zero", NOTES, VIEW + ["--audio", "/dev/zero"],
         lines=[audio_refused("/dev/zero", "not a regular file")]),
    Case("--audio 1 GiB", NOTES, VIEW + ["--audio", "big.wav"],
         files={"big.wav": sparse(1 << 30, b"RIFF\xff\xff\xff\xffWAVEfmt ")},
         lines=[audio_refused("big.wav", "larger than the audio limit of 64 MiB")], peak_mb=100),
    # A tempo near zero: years of chart time, from four notes.
    Case("tiny tempo, view", TINY_TEMPO, VIEW, check=strip_is_bounded),
    Case("tiny tempo, info", TINY_TEMPO, ["info", "song.sus"]),
    Case("tiny tempo, info --json", TINY_TEMPO, ["info", "--json", "song.sus"]),
    Case("tiny tempo, render", TINY_TEMPO, ["song.sus"], lines=[re.compile(r"wrote song\.svg \(\d+ bytes\)")]),
    # Texts that would end the data block or start a comment in it; the policy runs no inline script.
    Case("title <!--<script>", '#TITLE "<!--<script>"\n' + NOTES, VIEW, check=title_is_inert),
    Case("title </script><script>", '#TITLE "</script><script>alert(1)</script>"\n' + NOTES, VIEW,
         check=title_is_inert),
    Case("audio name <!--<script>", NOTES, VIEW + ["--audio", "<!--<script>.wav"],
         files={"<!--<script>.wav": WAV}, check=audio_name_is_inert),
    # Numbers JSON has no word for, and characters that end lines for some readers.
    Case("info --json: infinite and NaN speeds", "#TITLE \"a\u0085b\u2028c\"\n#TIL00: \"0'0:1e400, 1'0:nan\"\n"
         "#HISPEED 00\n" + NOTES, ["info", "--json", "song.sus"], check=strict_json),
    # Terminal escapes in texts, in file names and in the names of files a chart names.
    Case("info: escapes in the title", '#TITLE "\x1b]0;owned\x07\x1b[2J"\n#ARTIST "\x1b]52;c;aGk=\x07 \x9b31m"\n'
         + NOTES, ["info", "song.sus"], check=escapes_shown),
    Case("error naming a file with escapes", NOTES, ["bad\x1b[2J.json"], code=1, files={"bad\x1b[2J.json": b"{"},
         lines=["tavlora-chart: error: bad\\x1b[2J.json: Failed to open score: EOF while parsing an object at "
                "line 1 column 1"]),
    Case("batch, error naming a file with escapes", NOTES, ["bad\x1b[2J.json", "song.sus", "-o", "out"], code=1,
         files={"bad\x1b[2J.json": b"{"},
         lines=["tavlora-chart: error: bad\\x1b[2J.json: Failed to open score: EOF while parsing an object at "
                "line 1 column 1", re.compile(r"rendered 1 of 2 charts into out \(\d+ bytes\) in [\d.]+ s; 1 failed")]),
    Case("warning naming audio with escapes", '#WAVE "\x1b]0;owned\x07.wav"\n' + NOTES, VIEW,
         lines=[audio_refused("\x1b]0;owned\x07.wav", "No such file or directory")]),
    # A chart that is not a regular file is refused before anything opens it.
    *(Case(f"pipe as the chart, {name}", "", [*command, "pipe.sus"], code=1, files={"pipe.sus": fifo},
           lines=["tavlora-chart: error: pipe.sus: cannot read: not a regular file"])
      for name, command in (("render", []), ("view", ["view"]), ("info", ["info"]))),
    Case("/dev/zero as the chart", "", ["view", "zero.sus"], code=1, files={"zero.sus": link("/dev/zero")},
         lines=["tavlora-chart: error: zero.sus: cannot read: not a regular file"]),
    # Negative heights in the module's SVG are left out of the page, where browsers log them.
    Case("negative bar length", "#00002: -4\n#00112:11\n#00212:11\n", VIEW, check=no_negative_sizes),
    # Too many bars to draw: refused by the module's own bound, in one line.
    Case("note at the last tick", '{"NoteList":[{"id":1,"category":0,"ticks":9223372036854775807}]}', VIEW,
         code=1, lines=[re.compile(r"tavlora-chart: error: song\.sus: the chart has \d+ bars; "
                                   r"at most 100000 bars are drawn")]),
]


@pytest.fixture
def place(tmp_path):
    """A chart's folder, beside a folder of private files that no page may hold."""
    secret = tmp_path / "secret"
    secret.mkdir()
    (secret / "private.wav").write_bytes(SECRET_WAV)
    (secret / "img.png").write_bytes(SECRET_PNG)
    (tmp_path / "elsewhere.wav").write_bytes(WAV)
    charts = tmp_path / "charts"
    charts.mkdir()
    return charts, secret


def files_under(root):
    return {str(p.relative_to(root)) for p in root.rglob("*")}


def private_traces(data):
    """What of the private files shows in data, as bytes or as the base64 of a data URL."""
    marks = [SECRET_WAV[12:40], SECRET_PNG[8:40], base64.b64encode(SECRET_WAV)[:32], base64.b64encode(SECRET_PNG)[:32]]
    return [m for m in marks if m in data]


@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_hostile_chart(place, case):
    charts, secret = place
    fill = lambda text: text.replace("{secret}", str(secret)).replace("{root}", str(charts.parent))  # noqa: E731
    (charts / "song.sus").write_text(fill(case.chart), encoding="utf-8")
    for name, content in case.files.items():
        if callable(content):
            content(charts / name)
        else:
            (charts / name).write_bytes(content)
    before = files_under(charts.parent)
    result = run_measured([fill(a) for a in case.args], charts)

    assert result.code == case.code, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == len(case.lines), result.stderr
    for line, expected in zip(lines, case.lines):
        if isinstance(expected, re.Pattern):
            assert expected.fullmatch(line), line
        else:
            assert line == fill(expected)
    assert "Traceback" not in result.stderr
    # Nothing a chart wrote acts on a terminal: every line is plain text.
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", result.stdout + result.stderr)
    assert result.peak_mb < case.peak_mb, f"peak {result.peak_mb:.0f} MB"
    # Whatever was written went into the chart's folder and holds nothing of the private files.
    written = files_under(charts.parent) - before
    assert written <= {"charts/song.html", "charts/song.svg", "charts/out", "charts/out/song.svg"}
    for name in written:
        if (charts.parent / name).is_file():
            assert private_traces((charts.parent / name).read_bytes()) == [], name
    if case.check is not None:
        case.check(charts, result)


@pytest.mark.parametrize("text, shown", [
    ("\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"),  # terminal title, clear screen
    ("\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"),  # clipboard
    ("\x9b31m a\x85b \x7f", "\\u009b31m a\\u0085b \\x7f"),  # C1 controls and DEL
    ("a\u2028b\u2029c\nd\re\tf", "a\\u2028b\\u2029c\\x0ad\\x0de\\x09f"),  # everything that ends a line
    ("abc\u202edcba", "abc\\u202edcba"),  # a bidi override
    ("曲名 Ünïcødé 🎵\u200d ok", "曲名 Ünïcødé 🎵\u200d ok"),  # text is left as it is
])
def test_printable(text, shown):
    from tavlora_chart.safe_text import printable

    assert printable(text) == shown
    assert len(printable(text).splitlines()) == 1


def test_json_for_lines_and_for_pages():
    from tavlora_chart.safe_text import json_line, script_json

    value = {"t": "</script><!--\u2028\u2029\x85\x1b&", "n": [float("inf"), float("nan"), -float("inf"), 1.5]}
    line = json_line(value)
    assert len(line.splitlines()) == 1 and not re.search("[\x00-\x1f\x7f-\x9f\u2028\u2029]", line)
    # Strict JSON: read back with no word for the non-finite numbers, which became null.
    assert json.loads(line, parse_constant=lambda c: pytest.fail(c)) == {
        "t": value["t"], "n": [None, None, None, 1.5]}
    in_page = script_json(value)
    assert not re.search("[<>&\u2028\u2029]", in_page)
    assert json.loads(in_page, parse_constant=lambda c: pytest.fail(c)) == json.loads(line)

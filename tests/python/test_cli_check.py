"""tavlora-chart check: each rule on a small chart that has exactly its fault, the exit statuses,
the JSON lines, and real-looking charts that come out clean."""

import io
import json
import os
import re
import wave
from importlib import resources

import pytest

from conftest import bench_module
from tavlora_chart import check, cli
from tavlora_chart.chart_notes import load
from tavlora_chart.chart_facts import fraction_text as bar_text

EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"
# 150 BPM in 4/4: a bar lasts 1.6 s, so bar 1 plays at 1.6 s.
HEAD = '#TITLE "Song"\n#ARTIST "Band"\n#DESIGNER "Me"\n#BPM01: 150\n#00008:01\n'
TAPS = "#00112:1313\n"  # taps on lanes 2-4 at bars 1 and 3/2


def mp3(seconds):
    """Silent MPEG audio frames (32 kbit/s, 32 kHz, mono: 144 bytes for 1152 samples)."""
    return (bytes([0xFF, 0xFB, 0x18, 0xC0]) + bytes(140)) * (int(seconds * 32000 / 1152) + 1)


def wav(seconds):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(1000)
        w.writeframes(bytes(int(seconds * 1000)))
    return out.getvalue()


def steps(count, *at):
    """A SUS data field of count steps holding a tap of width 3 at each step in at."""
    return "".join("13" if i in at else "00" for i in range(count))


PNG = b"\x89PNG\r\n\x1a\n" + bytes(32)

# (name, chart text, files beside it, expected findings as (code, bar, time))
CASES = [
    ("clean", HEAD + TAPS, {}, []),
    ("empty", HEAD, {}, [("empty", None, None)]),
    ("overlap", HEAD + "#00112:13\n#00113:13\n", {}, [("overlap", "1", 1.6)]),
    ("overlap aside for guide points", HEAD + "#00112:13\n#001920:13\n#002920:23\n", {}, []),
    ("duplicate, not an overlap", HEAD + "#00112:13\n#00112:13\n", {}, [("duplicate", "1", 1.6)]),
    ("too close: 1/192 bar is 8.3 ms", HEAD + f"#00112:{steps(192, 0, 1)}\n", {}, [("too-close", "193/192", 1.608333)]),
    ("not too close: 1/128 bar is 12.5 ms", HEAD + f"#00112:{steps(128, 0, 1)}\n", {}, []),
    ("in a held slide", HEAD + "#001320:16\n#002320:26\n#00114:0013\n", {}, [("in-hold", "3/2", 2.4)]),
    ("beside a held slide", HEAD + "#001320:13\n#002320:23\n#00118:0013\n", {}, []),
    ("past lane 13", HEAD + "#0011c:14\n", {}, [("off-lanes", "1", 1.6)]),
    ("width 0", HEAD + "#00112:10\n", {}, [("off-lanes", "1", 1.6)]),
    ("slide of one point", HEAD + TAPS + "#002320:13\n", {}, [("open-slide", "2", 3.2)]),
    ("slide with no end", HEAD + TAPS + "#002320:1333\n", {}, [("open-slide", "2", 3.2)]),
    ("tempo 0", HEAD + TAPS + "#BPM02: 0\n#00208:02\n", {}, [("tempo", "2", 3.2)]),
    ("tempo beyond 10,000", HEAD + TAPS + "#BPM02: 20000\n#00208:02\n", {}, [("tempo", "2", 3.2)]),
    ("measure length 0", HEAD + TAPS + "#00202: 0\n", {}, [("bar-length", "2", 3.2)]),
    ("speed beyond 100x", HEAD + TAPS + '#TIL00: "2\'0:250"\n', {}, [("speed", "2", 3.2)]),
    ("no tempo map", HEAD.replace("#BPM01: 150\n#00008:01\n", "") + TAPS, {}, [("default-tempo", None, None)]),
    ("first note at 0.8 s", HEAD + "#00012:0013\n" + TAPS, {}, [("leading-silence", "1/2", 0.8)]),
    ("fever chance twice", HEAD + TAPS + "#0011f:1010\n", {}, [("markers", "3/2", 2.4)]),
    ("super fever first", HEAD + TAPS + "#0011f:2010\n", {}, [("markers", "1", 1.6), ("markers", "3/2", 2.4)]),
    ("skill with no note", HEAD + TAPS + "#00510:11\n", {}, [("markers", "5", 8.0)]),
    ("placeholder title, no designer", HEAD.replace("Song", "untitled").replace('#DESIGNER "Me"\n', "") + TAPS, {},
     [("metadata", None, None), ("metadata", None, None)]),
    ("music missing", HEAD + '#WAVE "song.mp3"\n' + TAPS, {}, [("music-missing", None, None)]),
    ("music not audio", HEAD + '#WAVE "song.mp3"\n' + TAPS, {"song.mp3": b"not audio"},
     [("music-missing", None, None)]),
    ("music outside the folder", HEAD + '#WAVE "../song.mp3"\n' + TAPS, {"../song.mp3": mp3(10)},
     [("music-missing", None, None)]),
    ("music beside", HEAD + '#WAVE "song.mp3"\n' + TAPS, {"song.mp3": mp3(10)}, []),
    ("jacket missing", HEAD + '#JACKET "cover.png"\n' + TAPS, {}, [("jacket-missing", None, None)]),
    ("jacket beside, jacket URL", HEAD + '#JACKET "cover.png"\n' + TAPS, {"cover.png": PNG}, []),
    ("jacket as URL", HEAD + '#JACKET "https://example.com/cover.png"\n' + TAPS, {}, []),
    ("last note after the music", HEAD + '#WAVE "song.wav"\n' + TAPS, {"song.wav": wav(2)},
     [("after-music", "3/2", 2.4)]),
    ("after the music with its offset", HEAD + '#WAVE "song.mp3"\n#WAVEOFFSET 1.5\n' + TAPS, {"song.mp3": mp3(3.5)},
     [("after-music", "3/2", 2.4)]),
    ("within the music", HEAD + '#WAVE "song.mp3"\n#WAVEOFFSET 0.5\n' + TAPS, {"song.mp3": mp3(3.5)}, []),
]


@pytest.mark.parametrize("name, text, files, expected", CASES, ids=[c[0] for c in CASES])
def test_each_rule_finds_its_fault_where_it_is(tmp_path, name, text, files, expected):
    folder = tmp_path / "charts"
    folder.mkdir()
    for file, data in files.items():
        (folder / file).write_bytes(data)
    chart = folder / "chart.sus"
    chart.write_text(text, encoding="utf-8")
    found = check.check(load(str(chart)))
    assert [(f.code, None if f.bar is None else bar_text(f.bar), None if f.time is None else round(f.time, 6))
            for f in found] == expected
    for f in found:
        assert f.severity == check.CODES[f.code].severity
        assert f.message and "\n" not in f.message


def test_every_rule_has_a_case():
    assert {code for _, _, _, expected in CASES for code, _, _ in expected} == set(check.CODES)


def test_findings_carry_lanes_and_say_what_the_timing_does(tmp_path):
    chart = tmp_path / "c.sus"
    chart.write_text(HEAD + "#00112:13\n#00113:13\n#BPM02: 0\n#00208:02\n", encoding="utf-8")
    found = {f.code: f for f in check.check(load(str(chart)))}
    assert found["overlap"].lanes == (2, 5)
    assert found["tempo"].message == "a tempo of 0 BPM, which the timing ignores: the tempo stays 150 BPM"


def test_a_chart_json_is_asked_only_for_a_title(tmp_path, chart_dict):
    chart = tmp_path / "c.json"
    chart.write_text(json.dumps(chart_dict), encoding="utf-8")
    assert "metadata" not in {f.code for f in check.check(load(str(chart)))}
    del chart_dict["title"]
    chart.write_text(json.dumps(chart_dict), encoding="utf-8")
    assert [f.message for f in check.check(load(str(chart))) if f.code == "metadata"] == ["no title"]


def test_a_named_pipe_is_refused_without_waiting(tmp_path):
    os.mkfifo(tmp_path / "song.mp3")
    chart = tmp_path / "c.sus"
    chart.write_text(HEAD + '#WAVE "song.mp3"\n' + TAPS, encoding="utf-8")
    [found] = check.check(load(str(chart)))
    assert (found.code, found.message) == ("music-missing", "the music 'song.mp3' cannot be used (not a regular file)")


def lead_in(sus):
    """A SUS chart one measure later: it starts with an empty measure at 120 BPM."""
    sus = re.sub(r"^#(\d{3})", lambda m: f"#{int(m.group(1)) + 1:03}", sus, flags=re.M)
    return re.sub(r"(\d+)'(\d+):", lambda m: f"{int(m.group(1)) + 1}'{m.group(2)}:", sus)


def test_the_example_and_generated_charts_have_only_info_findings(tmp_path):
    # The generator starts its notes at bar 0 and names music and a jacket it does not write:
    # with a measure of lead-in and the files beside them, its charts are what a clean chart is.
    gen, near = bench_module("gen_charts"), bench_module("near_copies")
    (tmp_path / "bench.mp3").write_bytes(mp3(200))
    (tmp_path / "jacket.png").write_bytes(PNG)
    charts = [str(EXAMPLE)]
    for notes, seed, density in ((1000, 1, 20), (2000, 7, 40)):
        sus = tmp_path / f"g{seed}.sus"
        sus.write_text(lead_in(gen.sus_chart(notes, seed, density)), encoding="utf-8")
        doc = tmp_path / f"g{seed}.json"
        doc.write_text(json.dumps(near.near_copy(gen.chart_json(notes, seed, density), ["offset"])), encoding="utf-8")
        charts += [str(sus), str(doc)]
    for chart in charts:
        found = check.check(load(chart))
        assert {f.severity for f in found} <= {"info"}, (chart, [f.text() for f in found if f.severity != "info"])


@pytest.fixture
def charts(tmp_path):
    paths = {}
    for name, text in {"clean": HEAD + TAPS, "warned": HEAD + "#00012:13\n" + TAPS,
                       "wrong": HEAD + "#00112:13\n#00113:13\n"}.items():
        paths[name] = tmp_path / f"{name}.sus"
        paths[name].write_text(text, encoding="utf-8")
    zero = {"chart": {"MusicScoreEventDataList": [{"id": 1, "ticks": 0, "eventType": 3, "changeValue": 0}],
                      "NoteList": [{"id": 1, "ticks": 960, "laneStart": 2, "laneEnd": 3}]}}
    paths["zero"] = tmp_path / "zero.json"
    paths["zero"].write_text(json.dumps(zero), encoding="utf-8")
    return paths


@pytest.mark.parametrize("names, options, status", [
    (["clean"], [], 0),
    (["warned"], [], 0),
    (["warned"], ["--strict"], 1),
    (["clean", "wrong"], [], 1),
    (["wrong"], ["--ignore", "overlap"], 0),
    (["wrong", "warned"], ["--select", "leading-silence"], 0),
    (["wrong", "warned"], ["--select", "leading-silence", "--strict"], 1),
    (["clean", "zero"], [], 2),
    (["wrong", "zero"], [], 2),
])
def test_exit_status(charts, capsys, names, options, status):
    assert cli.main(["check", *options, *(str(charts[n]) for n in names)]) == status
    err = capsys.readouterr().err
    if "zero" in names:
        # The measure of 0 beats ends the module's read in its internal failure: one line.
        assert err == f"tavlora-chart: error: {charts['zero']}: attempt to divide by zero\n"
    else:
        assert err == ""


def test_unknown_code_is_a_usage_error(charts, capsys):
    with pytest.raises(SystemExit) as exit:
        cli.main(["check", "--select", "overlap,nonsense", str(charts["clean"])])
    assert exit.value.code == 2
    assert "unknown code 'nonsense'" in capsys.readouterr().err


def test_text_groups_by_chart_and_sorts_by_time(charts, capsys):
    cli.main(["check", str(charts["warned"]), str(charts["wrong"]), str(charts["clean"])])
    assert capsys.readouterr().out == (
        f"{charts['warned']}\n"
        "  warning leading-silence bar 0 (0.000 s), lanes 2-4: the first note plays 0.000 s after the start: "
        "give the player at least 1 s\n"
        f"{charts['wrong']}\n"
        "  error   overlap         bar 1 (1.600 s), lanes 2-5: a tap overlaps a tap (lanes 2-4) at the same time\n"
        f"{charts['clean']}\n"
        "  no findings\n"
        "3 charts checked: 1 error, 1 warning, 0 info\n")


def test_json_lines_parse(charts, capsys):
    assert cli.main(["check", "--json", str(charts["wrong"]), str(charts["warned"])]) == 1
    lines = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert lines == [
        {"chart": str(charts["wrong"]), "code": "overlap", "severity": "error", "bar": "1", "time": 1.6,
         "lanes": [2, 5], "message": "a tap overlaps a tap (lanes 2-4) at the same time"},
        {"chart": str(charts["warned"]), "code": "leading-silence", "severity": "warning", "bar": "0", "time": 0.0,
         "lanes": [2, 4], "message": "the first note plays 0.000 s after the start: give the player at least 1 s"},
    ]


def test_readme_shows_what_check_prints(tmp_path):
    import shlex
    import subprocess
    import sys
    from pathlib import Path

    text = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    draft = re.search(r"^```sus\n(.*?)^```$", text, re.M | re.S).group(1)
    command, shown = re.search(r"^```text\n(\$ tavlora-chart check [^\n]*)\n(.*?)^```$", text, re.M | re.S).groups()
    (tmp_path / "draft.sus").write_text(draft, encoding="utf-8")
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", *shlex.split(command[2:])[1:]], cwd=tmp_path,
                            capture_output=True, text=True, timeout=300)
    assert (result.returncode, result.stderr, result.stdout) == (1, "", shown)

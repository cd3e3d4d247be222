"""Batch mode of tavlora-chart: several charts or folders in one call."""

import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from urllib.parse import unquote

from tavlora_chart.cli import main

SVG_NS = "{http://www.w3.org/2000/svg}"


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tavlora_chart", *args], cwd=cwd, capture_output=True, text=True)


def title_of(path):
    root = ET.fromstring(path.read_text(encoding="utf-8"))
    return next(el.text for el in root.iter(SVG_NS + "text") if el.get("class") == "title")


def make_charts(folder):
    folder.mkdir()
    good = {
        "one.sus": ('#TITLE "One"\n#00012:11\n#00114:13\n', "One"),
        "two.sus": ('#TITLE "Two"\n#BPM01: 90\n#00008:01\n#00312:22\n', "Two"),
        "three.json": (json.dumps({"title": "Three", "chart": {"NoteList": [
            {"id": 1, "ticks": 1920, "laneStart": 3, "laneEnd": 5, "type": 0, "category": 0}]}}), "Three"),
    }
    for name, (text, _) in good.items():
        (folder / name).write_text(text, encoding="utf-8")
    (folder / "broken.json").write_text('{"title": "Broken", "chart": ', encoding="utf-8")
    (folder / "readme.txt").write_text("not a chart")
    return {name: title for name, (_, title) in good.items()}


def test_folder_with_a_broken_chart(tmp_path):
    good = make_charts(tmp_path / "charts")
    result = run("charts", "-o", "out", "-j", "2", cwd=tmp_path)
    assert result.returncode == 1
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == ["one.svg", "three.svg", "two.svg"]
    for name, title in good.items():
        assert title_of(out / (name.rsplit(".", 1)[0] + ".svg")) == title
    lines = result.stderr.splitlines()
    broken = [line for line in lines if "broken.json" in line]
    assert len(broken) == 1
    assert broken[0].startswith("tavlora-chart: error: ") and "Failed to open score: " in broken[0]
    assert "readme" not in result.stderr
    # One summary line at the end; no progress bar without a terminal.
    assert lines[-1].startswith("rendered 3 of 4 charts into out") and lines[-1].endswith("1 failed")
    assert len(lines) == 2


def test_named_charts_go_into_one_folder_once_each(tmp_path):
    make_charts(tmp_path / "a")
    (tmp_path / "b").mkdir()
    (tmp_path / "b" / "one.sus").write_text('#TITLE "Other one"\n#00012:11\n')
    # a/one.sus, named twice, is rendered once; b/one.sus gets an image of its own.
    result = run("a/one.sus", "a/two.sus", "b/one.sus", "a/one.sus", "-o", "out", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == ["one-2.svg", "one.svg", "two.svg"]
    assert title_of(out / "one.svg") == "One" and title_of(out / "one-2.svg") == "Other one"
    assert result.stderr.splitlines()[-1].startswith("rendered 3 of 3 charts")


def test_charts_of_one_name_and_two_formats(tmp_path):
    (tmp_path / "c").mkdir()
    (tmp_path / "c" / "song.sus").write_text('#TITLE "S"\n#00012:11\n')
    (tmp_path / "c" / "song.json").write_text('{"title": "J", "chart": {"NoteList": []}}')
    assert main([str(tmp_path / "c"), "-o", str(tmp_path / "out"), "-j", "1"]) == 0
    assert title_of(tmp_path / "out" / "song.sus.svg") == "S"
    assert title_of(tmp_path / "out" / "song.json.svg") == "J"


def test_batch_with_shared_assets(tmp_path):
    make_charts(tmp_path / "charts")
    (tmp_path / "charts" / "broken.json").unlink()
    assert main([str(tmp_path / "charts"), "-o", str(tmp_path / "out"), "--assets", str(tmp_path / "art")]) == 0
    for svg in (tmp_path / "out").glob("*.svg"):
        hrefs = [el.get("href") for el in ET.fromstring(svg.read_text()).iter(SVG_NS + "image")]
        assert hrefs and all((svg.parent / unquote(h)).is_file() for h in hrefs)


def test_batch_errors(tmp_path, capsys):
    (tmp_path / "empty").mkdir()
    cases = [
        ([str(tmp_path / "empty")], "no .sus or .json charts in"),
        ([str(tmp_path / "empty"), str(tmp_path / "missing.sus"), "-o", "-"], "cannot go to standard output"),
        ([str(tmp_path / "empty"), str(tmp_path / "x.sus"), "-j", "0"], "--jobs must be at least 1"),
    ]
    for args, message in cases:
        assert main(args) == 1
        err = capsys.readouterr().err
        assert err.startswith("tavlora-chart: error: ") and message in err and err.count("\n") == 1, err


def test_every_chart_missing(tmp_path):
    result = run("a.sus", "b.sus", "-o", "out", cwd=tmp_path)
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert sorted(line.split(": ")[2] for line in lines[:2]) == ["a.sus", "b.sus"]
    assert all("No such file or directory" in line for line in lines[:2])
    assert lines[-1].startswith("rendered 0 of 2 charts") and lines[-1].endswith("2 failed")

"""tavlora-chart similar: near-copies found in a folder through fingerprints, the rest left alone."""

import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import bench_module
from tavlora_chart import cli, similar

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    gen, near = bench_module("gen_charts"), bench_module("near_copies")
    charts = tmp_path_factory.mktemp("catalogue") / "charts"
    charts.mkdir()
    song = gen.chart_json(600, 21)
    (charts / "song.json").write_text(json.dumps(song), encoding="utf-8")
    (charts / "song-mirrored.json").write_text(json.dumps(near.near_copy(song, ["mirror", "flicks", "offset"])),
                                               encoding="utf-8")
    (charts / "other.sus").write_text(gen.sus_chart(600, 22), encoding="utf-8")
    for seed in range(30, 36):  # more charts, some on the tempo map of the song
        doc = gen.chart_json(600, seed)
        if seed % 2:
            doc["chart"]["MusicScoreEventDataList"] = song["chart"]["MusicScoreEventDataList"]
        (charts / f"more{seed}.json").write_text(json.dumps(doc), encoding="utf-8")
    (charts / "short.sus").write_text("#00112:13\n", encoding="utf-8")  # too short for a fingerprint
    return charts


def test_the_copy_is_the_one_pair(folder):
    paths = sorted(str(p) for p in folder.iterdir())
    pairs, compared, unreadable = similar.similar(paths, 0.8)
    assert unreadable == []
    assert [(Path(p.a).name, Path(p.b).name) for p in pairs] in (
        [("song-mirrored.json", "song.json")], [("song.json", "song-mirrored.json")])
    f = pairs[0].figures
    assert (f.rhythm, f.pattern, f.mirrored) == (1.0, 1.0, True) and f.kinds < 0.9
    # Only candidates are compared: far fewer than the 45 pairs of ten charts.
    assert 1 <= compared <= 5
    # A threshold of 0 lists every candidate compared, and still not every pair.
    assert len(similar.similar(paths, 0.0)[0]) == compared


def test_json_lines_and_exit_status(folder, capsys):
    assert cli.main(["similar", "--json", str(folder)]) == 0
    [line] = capsys.readouterr().out.splitlines()
    pair = json.loads(line)
    assert {Path(pair["a"]).name, Path(pair["b"]).name} == {"song.json", "song-mirrored.json"}
    assert (pair["similarity"], pair["rhythm"], pair["pattern"], pair["mirrored"]) == (1.0, 1.0, 1.0, True)


def test_a_chart_that_cannot_be_read_is_reported_and_the_rest_compared(folder, tmp_path, capsys):
    broken = tmp_path / "charts"
    broken.mkdir()
    for name in ("song.json", "song-mirrored.json"):
        (broken / name).write_bytes((folder / name).read_bytes())
    (broken / "broken.json").write_text("{", encoding="utf-8")
    assert cli.main(["similar", str(broken)]) == 2
    out, err = capsys.readouterr()
    assert err.startswith(f"tavlora-chart: error: {broken / 'broken.json'}: Failed to open score: ") and err.count("\n") == 1
    assert out.endswith("2 charts, 1 candidate pair compared, 1 at 0.8 or more\n")


@pytest.mark.parametrize("value", ["1.5", "-0.1", "x"])
def test_threshold_is_between_0_and_1(folder, capsys, value):
    with pytest.raises(SystemExit) as exit:
        cli.main(["similar", "--threshold", value, str(folder)])
    assert exit.value.code == 2


def test_readme_shows_what_similar_prints(folder):
    text = (REPO / "README.md").read_text(encoding="utf-8")
    command, shown = re.search(r"^```text\n(\$ tavlora-chart similar [^\n]*)\n(.*?)^```$", text, re.M | re.S).groups()
    readme = folder.parent / "readme" / "charts"
    readme.mkdir(parents=True)
    for name in ("song.json", "song-mirrored.json", "other.sus"):
        (readme / name).write_bytes((folder / name).read_bytes())
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", *shlex.split(command[2:])[1:]], cwd=readme.parent,
                            capture_output=True, text=True, timeout=300)
    assert (result.returncode, result.stderr, result.stdout) == (0, "", shown)

"""tavlora-chart compare: note matching in passes, timing and metadata changes, the similarity
figures against trivial changes and against other charts, and the exit statuses."""

import itertools
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import bench_module
from tavlora_chart import cli, compare
from tavlora_chart.chart_notes import load

REPO = Path(__file__).resolve().parents[2]
HEAD = '#TITLE "Song"\n#ARTIST "Band"\n#DESIGNER "Me"\n#BPM01: 150\n#00008:01\n'


def chart(tmp_path, name, content):
    path = tmp_path / name
    path.write_text(content if isinstance(content, str) else json.dumps(content), encoding="utf-8")
    return load(str(path))


@pytest.fixture(scope="module")
def generated():
    gen = bench_module("gen_charts")
    return gen.chart_json(1200, 11)


def test_a_chart_against_itself_is_identical(tmp_path, generated, capsys):
    a = chart(tmp_path, "a.json", generated)
    result = compare.compare(a, chart(tmp_path, "b.json", generated))
    assert result.identical
    assert len(result.notes.same) == len(a.notes) > 1000
    assert (result.figures.rhythm, result.figures.pattern, result.figures.kinds) == (1.0, 1.0, 1.0)
    assert cli.main(["compare", a.path, a.path]) == 0
    assert capsys.readouterr().out.endswith("similarity 1.000: rhythm 1.000, pattern 1.000, kinds 1.000\nidentical\n")


CHANGES = ["offset", "mirror", "flicks", "critical", "widths"]


@pytest.mark.parametrize("changes", [[c] for c in CHANGES] + [CHANGES, ["mirror", "widths"], ["offset", "flicks"]],
                         ids="+".join)
def test_similarity_sees_through_trivial_changes(tmp_path, generated, changes):
    near = bench_module("near_copies")
    a = chart(tmp_path, "a.json", generated)
    b = chart(tmp_path, "b.json", near.near_copy(generated, changes))
    result = compare.compare(a, b)
    f = result.figures
    assert f.rhythm >= 0.9 and f.pattern >= 0.9, f
    assert f.mirrored == ("mirror" in changes)
    assert f.offset == (1.6 if "offset" in changes else 0.0)  # one measure at 150 BPM
    # The kinds figure is what tells these apart.
    assert (f.kinds < 0.9) == bool({"flicks", "critical"} & set(changes))
    assert not result.identical


def test_charts_of_other_seeds_on_one_tempo_map_are_not_alike(tmp_path, generated):
    gen = bench_module("gen_charts")
    a = chart(tmp_path, "a.json", generated)
    for seed in (12, 13, 14):
        other = gen.chart_json(1200, seed)
        other["chart"]["MusicScoreEventDataList"] = generated["chart"]["MusicScoreEventDataList"]
        f = compare.compare(a, chart(tmp_path, f"s{seed}.json", other)).figures
        assert max(f.rhythm, f.pattern, f.kinds) <= 0.3, (seed, f)


def movable_taps(doc):
    """Taps (not markers) at most 4 lanes wide with no other note within 200 ticks: free to move
    a little, or to lanes of their own at the other side."""
    notes = doc["chart"]["NoteList"]
    playable = [n for n in notes if 0 <= n["laneStart"] <= n["laneEnd"] < 12]
    return [n for n in playable if n["category"] == 0 and n["laneEnd"] - n["laneStart"] < 4 and not any(
        m is not n and abs(m["ticks"] - n["ticks"]) <= 200 for m in playable)]


def test_three_notes_moved_are_exactly_those_three(tmp_path, generated):
    doc = json.loads(json.dumps(generated))
    first, second, third = movable_taps(doc)[:3]
    moves = {}
    for note, how in ((first, "lane"), (second, "lane"), (third, "time")):
        before = (note["ticks"], note["laneStart"], note["laneEnd"])
        if how == "lane":  # to lanes that do not overlap its own
            width = note["laneEnd"] - note["laneStart"] + 1
            note["laneStart"] = 0 if note["laneStart"] >= width else 12 - width
            note["laneEnd"] = note["laneStart"] + width - 1
        else:  # 24 ticks: 1/20 beat, at most 33 ms at the generator's slowest tempo
            note["ticks"] += 24
        moves[before] = how
    a = chart(tmp_path, "a.json", generated)
    result = compare.compare(a, chart(tmp_path, "b.json", doc))
    n = result.notes
    assert (n.only_a, n.only_b, n.changed) == ([], [], [])
    assert len(n.same) == len(a.notes) - 3
    found = {how for _, _, how in n.moved}
    assert sorted(how for _, _, how in n.moved) == sorted(moves.values()) and found == {"lane", "time"}
    moved_from = sorted((x.lane - 2, x.last_lane - 2) for x, _, _ in n.moved)
    assert moved_from == sorted((start, end) for _, start, end in moves)
    assert not result.identical and result.figures.rhythm > 0.95


def test_changes_in_notes_timing_and_metadata(tmp_path, capsys):
    a = chart(tmp_path, "a.sus", HEAD + "#00112:1313\n#00118:13\n#00212:13\n")
    b = chart(tmp_path, "b.sus", HEAD.replace("Song", "Song (edit)") + "#BPM02: 160\n#00308:02\n#00302: 3\n"
              "#00112:2313\n#00158:13\n#00212:0013\n#00412:13\n")
    assert cli.main(["compare", "--json", a.path, b.path]) == 1
    report = json.loads(capsys.readouterr().out)

    def note(bar, lane, kind, critical=False, direction=None):
        time = {"1": 1.6, "2": 3.2, "5/2": 4.0, "4": 5.925}[bar]  # bar 3 lasts 3 beats at 160 BPM
        return {"bar": bar, "time": time, "lane": lane, "width": 3, "kind": kind, "critical": critical,
                "direction": direction}

    assert report["identical"] is False
    assert report["notes"] == {"a": 4, "b": 5, "same": 1}
    assert report["changed"] == [{"a": note("1", 2, "tap"), "b": note("1", 2, "tap", critical=True),
                                  "fields": ["critical"]},
                                 {"a": note("1", 8, "tap"), "b": note("1", 8, "flick", direction="up"),
                                  "fields": ["kind", "direction"]}]
    assert report["moved"] == []
    assert report["only_in_a"] == [note("2", 2, "tap")]
    assert report["only_in_b"] == [note("5/2", 2, "tap"), note("4", 2, "tap")]
    assert report["tempo"] == {"only_in_a": [], "only_in_b": [{"bar": "3", "bpm": 160.0}]}
    assert report["measures"] == {"only_in_a": [], "only_in_b": [{"bar": "3", "beats": 3.0}]}
    assert report["meta"] == {"title": {"a": "Song", "b": "Song (edit)"}}


def test_notes_moved_in_lane_and_in_time(tmp_path):
    # At 150 BPM 1/64 bar is 25 ms: within the 50 ms of a move in time, past the 10 ms of a match.
    a = chart(tmp_path, "a.sus", HEAD + "#00112:13\n#00212:13\n#00312:13\n")
    b = chart(tmp_path, "b.sus", HEAD + "#00118:13\n#00213:13\n" + "#00312:00" + "13" + "00" * 62 + "\n")
    result = compare.compare(a, b)
    assert [(str(x.bar), str(y.bar), x.lane, y.lane, how) for x, y, how in result.notes.moved] == [
        ("1", "1", 2, 8, "lane"), ("2", "2", 2, 3, "lane"), ("3", "193/64", 2, 2, "time")]
    assert result.notes.same == result.notes.only_a == result.notes.only_b == []


def test_timing_alone_makes_charts_differ(tmp_path):
    a = chart(tmp_path, "a.sus", HEAD + "#00112:13\n")
    # A tempo of 0 and a restated tempo change nothing; the measure length does.
    same = chart(tmp_path, "b.sus", HEAD + "#BPM02: 0\n#BPM03: 150\n#00208:0203\n#00112:13\n")
    assert compare.compare(a, same).identical
    other = chart(tmp_path, "c.sus", HEAD + "#00202: 3\n#00112:13\n")
    assert not compare.compare(a, other).identical


def test_a_chart_that_cannot_be_read_is_trouble(tmp_path, capsys):
    a = tmp_path / "a.sus"
    a.write_text(HEAD + "#00112:13\n", encoding="utf-8")
    missing = tmp_path / "missing.sus"
    assert cli.main(["compare", str(a), str(missing)]) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(f"tavlora-chart: error: {missing}: ") and err.count("\n") == 1


def readme_example():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    return re.search(r"^```text\n(\$ tavlora-chart compare [^\n]*)\n(.*?)^```$", text, re.M | re.S).groups()


def test_readme_shows_what_compare_prints(tmp_path):
    # The README compares the bundled example with an edited copy: the edit is made here as there.
    command, shown = readme_example()
    example = REPO / "python" / "tavlora_chart" / "examples" / "example.sus"
    (tmp_path / "example.sus").write_text(example.read_text(encoding="utf-8"), encoding="utf-8")
    edited = example.read_text(encoding="utf-8")
    edited = edited.replace('#TITLE "Example Chart"', '#TITLE "Example Chart (edit)"')
    edited = edited.replace("#00112:13001300", "#00112:13000013").replace("#00118:00240024", "#00118:00140024")
    edited = edited.replace("#0011c:1200", "#0011a:1200")
    (tmp_path / "edited.sus").write_text(edited, encoding="utf-8")
    argv = shlex.split(command[2:])
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", *argv[1:]], cwd=tmp_path, capture_output=True,
                            text=True, timeout=300)
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout == shown


def test_matching_is_one_to_one_in_every_pass(tmp_path, generated):
    near = bench_module("near_copies")
    a = chart(tmp_path, "a.json", generated)
    b = chart(tmp_path, "b.json", near.near_copy(generated, ["mirror"]))
    n = compare.compare(a, b).notes
    lefts = [x for x, _ in n.same] + [x for x, _, _ in itertools.chain(n.changed, n.moved)] + n.only_a
    rights = [y for _, y in n.same] + [y for _, y, _ in itertools.chain(n.changed, n.moved)] + n.only_b
    assert sorted(map(id, lefts)) == sorted(map(id, a.notes)) and len(set(map(id, rights))) == len(rights)

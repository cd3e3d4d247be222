"""tavlora-chart info: chart facts, checked against values worked out by hand."""

import json
import os
import re
import subprocess
import sys
from importlib import resources

import pytest

import tavlora_scores_rs as scores
from tavlora_chart import chart_facts, cli

EXAMPLE = resources.files("tavlora_chart") / "examples" / "example.sus"


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tavlora_chart", "info", *args], cwd=cwd, capture_output=True,
                          text=True, timeout=300)


def test_example_facts_by_hand(capsys):
    assert cli.main(["info", "--json", str(EXAMPLE)]) == 0
    out, err = capsys.readouterr()
    assert err == ""
    facts = json.loads(out)
    assert facts["format"] == "SUS"
    assert {k: v for k, v in facts["meta"].items() if v is not None} == {
        "title": "Example Chart", "artist": "tavlora_scores_rs", "designer": "maintainers",
        "difficulty": "expert", "playlevel": "24"}
    assert facts["level"] == "EXPERT 24"
    # Note lines are #mmmcl: measure, channel, lane; a value's pairs are type and width.
    #  taps: measure 1: 2 + 2 critical (lane 8, "24") + 1; measure 11: 4; 12: 3 + 1; 13: 4;
    #    14: 2 + 1; 15: 1 critical = 21 (the taps of measure 2 go under its flicks)
    #  flicks: measure 2 lanes 4, 9 and 10 (each on its tap), measure 3 lane 12 (on a trace),
    #    measure 13 lane 11 = 5
    #  traces: measure 3: 4 on lane 2, 2 critical on lane 8 (lane 12's is under the flick) = 6
    #  hidden: measure 10 lane 3, code 7 = 1 (lane 15 there is the fever marker, not a note)
    #  slides on channel 0: 4 (start, curve), 4 1/2 (relay, code 3), 5 (end); then 8 (start with
    #    a critical tap), 8 1/2 (relay, code 5), 9 (end under a flick): 2 starts, 2 relays, 2 ends
    #  guide: 6, 6 1/2, 7 = its start, one point and its end
    #  critical: 2 taps + 2 traces + the 3 points of the critical slide + the tap of bar 15 = 8
    #  hit (marked on the time ruler): all but the hidden tap, the relay of code 5 and the 3 guide
    #    points, which carry no tap = 37
    assert facts["kinds"] == {"tap": 21, "flick": 5, "trace": 6, "hidden": 1, "slide_start": 2, "slide_relay": 2,
                              "slide_end": 2, "guide_start": 1, "guide_point": 1, "guide_end": 1}
    assert (facts["note_count"], facts["critical"], facts["hit_notes"]) == (42, 8, 37)
    # 128 BPM in 4/4 to bar 8: 1.875 s a bar, bar 8 at 15 s. Then 160 BPM: 1.5 s a bar, bars 10,
    # 11, 12 at 18, 19.5, 21 s; bars 12 and 13 have 3 beats (1.125 s): 13 at 22.125, 14 at 23.25;
    # 4/4 again: the last note, at bar 15, at 24.75 s. The first note is at bar 1: 1.875 s.
    assert (facts["first_note"], facts["last_note"], facts["duration"]) == (1.875, 24.75, 24.75)
    assert facts["bpm_changes"] == [{"bar": "0", "time": 0.0, "bpm": 128}, {"bar": "8", "time": 15.0, "bpm": 160}]
    assert facts["bpm_range"] == [128, 160]
    # Speed entry 6'960: tick 960 at 480 ticks a beat and 4 beats a bar is half a bar.
    assert facts["speed_changes"] == [
        {"bar": "0", "time": 0.0, "speed": 1.0}, {"bar": "4", "time": 7.5, "speed": 1.5},
        {"bar": "13/2", "time": 12.1875, "speed": 0.75}, {"bar": "8", "time": 15.0, "speed": 1.0}]
    assert facts["markers"] == [
        {"bar": "10", "time": 18.0, "text": "FEVER CHANCE!"}, {"bar": "11", "time": 19.5, "text": "SKILL"},
        {"bar": "12", "time": 21.0, "text": "SUPER FEVER!!"}]
    # Measure 3 from 5.625 s: 2 notes at bar 3, 1 at 3 1/4, 3 at 3 1/2 (6.5625 s), and 3 3/4 comes
    # at 7.03 s, past the second. No other second holds more than 5.
    assert facts["peak"] == {"notes": 6, "at": 5.625}
    density = facts["density"]
    assert (density["start"], density["bin_seconds"]) == (0.0, 1.0)
    assert sum(density["counts"]) == 37 and max(density["counts"]) <= 6


def test_readable_block(capsys):
    assert cli.main(["info", str(EXAMPLE)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == str(EXAMPLE)
    for expected in ["  format: SUS", "  title: Example Chart", "  level: EXPERT 24", "  BPM: 128 to 160",
                     "  duration: 24.750 s", "  notes: 42",
                     "  kinds: tap 21, flick 5, trace 6, hidden 1, slide start 2, slide relay 2, slide end 2, "
                     "guide start 1, guide point 1, guide end 1",
                     "  critical: 8", "  hit notes: 37", "  peak: 6 notes in one second, from 5.625 s",
                     "  first note: 1.875 s, last note: 24.750 s", "    160 BPM at bar 8 (15.000 s)",
                     "    0.75x at bar 13/2 (12.188 s)", "    SKILL at bar 11 (19.500 s)"]:
        assert expected in lines


@pytest.mark.parametrize("difficulty, shown", [
    ("0", None), ("0.0", None), ("-0", None), ("+.0e5", None), ("0e999999", None),
    ("3", "3"), ("00x", "00X"), ("master", "MASTER"), ("straße", "STRASSE"), ("0 ", "0 "), ("", None),
])
def test_level_is_the_difficulty_as_the_picture_shows_it(difficulty, shown):
    # The picture's subtitle starts with the difficulty it shows, then the play level.
    score = scores.Score.from_str(f'#DIFFICULTY "{difficulty}"\n#PLAYLEVEL 30\n#00112:11\n')
    subtitle = re.search(r'class="subtitle">([^<]*)<', scores.Drawing(score).svg()).group(1)
    assert chart_facts.level(score.meta) == " ".join(x for x in (shown, "30") if x)
    assert subtitle.startswith(chart_facts.level(score.meta) + " ")


CHART_JSON = {
    "title": "Json Song",
    "chart": {
        "MusicScoreEventDataList": [{"ticks": 0, "id": 1, "eventType": 0, "changeValue": 150},
                                    {"ticks": 1920, "id": 2, "eventType": 3, "changeValue": 3}],
        "NoteList": [
            # A slide: start with its tap, a relay point (code 3), an end with its tap.
            {"id": 2, "ticks": 480, "laneStart": 4, "laneEnd": 6, "noteBaseType": 5,
             "previousConnectionId": 1, "nextConnectionId": 3},
            {"id": 3, "ticks": 960, "laneStart": 4, "laneEnd": 6, "noteBaseType": 2, "isConnectedLast": True,
             "previousConnectionId": 2, "nextConnectionId": -1},
            {"id": 1, "ticks": 0, "laneStart": 3, "laneEnd": 5, "noteBaseType": 1, "IsConnectedFirst": True,
             "previousConnectionId": -1, "nextConnectionId": 2},
            # A critical flick (its tap and flick merge), a trace, and a note of a measure of 3 beats.
            {"id": 4, "ticks": 240, "laneStart": 0, "laneEnd": 1, "type": 1, "category": 3, "direction": 2},
            {"id": 5, "ticks": 1440, "laneStart": 7, "laneEnd": 8, "category": 4},
            {"id": 6, "ticks": 3360, "laneStart": 0, "laneEnd": 0, "category": 0},
        ],
    },
}


def test_chart_json_facts(tmp_path, capsys):
    chart = tmp_path / "song.json"
    chart.write_text(json.dumps(CHART_JSON))
    assert cli.main(["info", "--json", str(chart)]) == 0
    facts = json.loads(capsys.readouterr().out)
    assert facts["format"] == "chart JSON" and facts["meta"]["title"] == "Json Song"
    assert {k: n for k, n in facts["kinds"].items() if n} == {
        "tap": 1, "flick": 1, "trace": 1, "slide_start": 1, "slide_relay": 1, "slide_end": 1}
    assert (facts["note_count"], facts["critical"], facts["hit_notes"]) == (6, 1, 6)
    assert facts["note_count"] == scores.Score.open(str(chart)).note_count()
    # 150 BPM, 1920 ticks a bar of 4 beats: 1.6 s a bar. From tick 1920 (bar 1) 3 beats a bar:
    # tick 3360 is 1440 ticks (one bar of 3 beats) later, bar 2: 1.6 + 1.2 = 2.8 s.
    assert (facts["first_note"], facts["last_note"]) == (0.0, 2.8)
    assert facts["bpm_changes"] == [{"bar": "0", "time": 0.0, "bpm": 150}]
    assert facts["bpm_range"] == [150, 150]
    # Bars 0, 1/8, 1/4 and 1/2 come at 0, 0.2, 0.4 and 0.8 s; the trace at bar 3/4 at 1.2 s.
    assert facts["peak"] == {"notes": 4, "at": 0.0}


def test_json_lines_of_a_folder_have_the_same_keys(tmp_path):
    charts = tmp_path / "charts"
    charts.mkdir()
    (charts / "a.sus").write_text(EXAMPLE.read_text(encoding="utf-8"))
    (charts / "b.json").write_text(json.dumps(CHART_JSON))
    (charts / "empty.sus").write_text("")
    (charts / "notes.txt").write_text("not a chart")
    result = run("--json", "charts", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    assert [f["chart"] for f in lines] == ["charts/a.sus", "charts/b.json", "charts/empty.sus"]
    for f in lines:
        assert f.keys() == lines[0].keys()
        assert f["meta"].keys() == lines[0]["meta"].keys() and f["kinds"].keys() == lines[0]["kinds"].keys()
    empty = lines[2]
    assert empty["note_count"] == 0 and empty["duration"] is None and empty["peak"] is None
    assert empty["bpm_range"] == [120, 120] and set(empty["kinds"].values()) == {0}


def test_errors_name_the_chart_and_the_rest_is_described(tmp_path):
    (tmp_path / "good.sus").write_text("#00112:11\n")
    (tmp_path / "broken.json").write_text("{")
    (tmp_path / "loop.sus").symlink_to("loop.sus")
    result = run("--json", "broken.json", "good.sus", "missing.sus", "loop.sus", cwd=tmp_path)
    assert result.returncode == 1
    errors = result.stderr.splitlines()
    assert [line.split(": ")[2] for line in errors] == ["broken.json", "missing.sus", "loop.sus"]
    assert all(line.startswith("tavlora-chart: error: ") for line in errors)
    assert "Failed to open score: No such file or directory (os error 2)" in errors[1]
    assert [json.loads(line)["chart"] for line in result.stdout.splitlines()] == ["good.sus"]


def test_a_chart_too_long_to_draw_has_all_its_facts(tmp_path, capsys):
    # The drawing refuses more than 100,000 bars; the facts need no drawing.
    chart = tmp_path / "long.json"
    chart.write_text(json.dumps({"chart": {"NoteList": [
        {"id": 1, "ticks": 0, "laneStart": 0, "laneEnd": 1, "category": 0},
        {"id": 2, "ticks": 1920 * 2_000_000, "laneStart": 0, "laneEnd": 1, "category": 0}]}}))
    assert cli.main(["info", "--json", str(chart)]) == 0
    out, err = capsys.readouterr()
    assert err == ""
    facts = json.loads(out)
    # 120 BPM, 2 s a bar: the second note comes after 4,000,000 s, in the last of at most 2,000 bins.
    assert facts["note_count"] == 2 and facts["kinds"]["tap"] == 2 and facts["duration"] == 4_000_000.0
    assert facts["peak"] == {"notes": 1, "at": 0.0}
    counts = facts["density"]["counts"]
    assert len(counts) <= 2000 and counts[0] == counts[-1] == 1 and sum(counts) == 2


def test_closed_standard_output():
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", "info", str(EXAMPLE)], capture_output=False,
                            stderr=subprocess.PIPE, text=True, timeout=300, preexec_fn=lambda: os.close(1))
    assert result.returncode == 1
    assert result.stderr == "tavlora-chart: error: cannot write to standard output: it is closed\n"


@pytest.mark.parametrize(
    "name, text, shown",
    [("c.sus", "#00112:11", "SUS"), ("c.JSON", "{}", "chart JSON"), ("c.sus", " \n{}", "chart JSON"),
     (".json", "#00112:11", "SUS")],
)
def test_format_is_the_module_s_choice(tmp_path, capsys, name, text, shown):
    (tmp_path / name).write_text(text)
    assert cli.main(["info", "--json", str(tmp_path / name)]) == 0
    assert json.loads(capsys.readouterr().out)["format"] == shown


@pytest.mark.parametrize("command", [["info"], ["info", "--json"], []])
def test_folder_without_charts_fails_as_render_does(tmp_path, capsys, command):
    folder = tmp_path / "empty"
    folder.mkdir()
    (folder / "notes.txt").write_text("not a chart")
    assert cli.main([*command, str(folder)]) == 1
    assert capsys.readouterr() == ("", f"tavlora-chart: error: no .sus or .json charts in {str(folder)!r}\n")


def test_long_lists_are_cut_in_the_text_only(tmp_path, capsys):
    # 12 speed changes, one a measure, and a skill marker in each of measures 1 to 14.
    speeds = ", ".join(f"{m}'0:{1 + m / 10}" for m in range(12))
    skills = "".join(f"#{m:03d}10:11\n" for m in range(1, 15))
    chart = tmp_path / "long.sus"
    chart.write_text(f'#TIL00: "{speeds}"\n#HISPEED 00\n{skills}#01512:11\n')

    def block(*options):
        assert cli.main(["info", *options, str(chart)]) == 0
        lines = capsys.readouterr().out.splitlines()
        return lines[lines.index("  speed changes: 12") :]

    speed_lines = [f"    {1 + m / 10:g}x at bar {m} ({2 * m:.3f} s)" for m in range(12)]
    marker_lines = [f"    SKILL at bar {m} ({2 * m:.3f} s)" for m in range(1, 15)]
    assert block() == ["  speed changes: 12", *speed_lines[:10], "    … 2 more (--all)",
                       "  markers: 14", *marker_lines[:10], "    … 4 more (--all)"]
    assert block("--all") == ["  speed changes: 12", *speed_lines, "  markers: 14", *marker_lines]
    assert cli.main(["info", "--json", str(chart)]) == 0
    facts = json.loads(capsys.readouterr().out)
    assert (len(facts["speed_changes"]), len(facts["markers"])) == (12, 14)

"""A chart that reads and rebases without error also draws: here one whose first markers land
before bar 0 with long denominators once it is rebased 2 s later."""

import re
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

import tavlora_scores_rs as t

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
CHART = FIXTURES / "rebased-gap.sus"
REBASE = (FIXTURES / "rebased-gap.rebase.json").read_text(encoding="utf-8")
MUSIC = {"fever_end_time": 12.5, "fever_score": 0.25, "skill_score_solo": [0.8], "skill_score_multi": [0.8]}
LYRIC = "0: la/la//la\n1: lu\n"


def rebased():
    return t.Rebase.from_json(REBASE).apply(t.Score.open(str(CHART)))


def event_labels(svg):
    return re.findall(r'class="event-text">([^<]*)</text>', svg)


def test_markers_before_bar_zero_are_labelled_apart():
    score = rebased()
    before = [e for e in score.events() if float(e.bar) < 0]
    assert [e.text for e in before] == ["SKILL", "SUPER FEVER!!"]
    # A quarter bar apart: two labels, not one group.
    assert event_labels(t.Drawing(score).svg()) == ["SKILL", "SUPER FEVER!!", "#0, 120 BPM", "SKILL", "FEVER CHANCE!"]


@pytest.mark.parametrize("skill", [False, True])
@pytest.mark.parametrize("lyric", [None, LYRIC])
def test_every_route_draws_the_same_document(skill, lyric):
    score = rebased()
    drawing = t.Drawing(score, skill=skill, music_meta=MUSIC if skill else None)
    svg = drawing.svg(lyric=t.Lyric.load(lyric) if lyric else None)
    ET.fromstring(svg)
    for convert in (t.sus_to_svg, t.score_to_svg):
        assert convert(str(CHART), rebase_json=REBASE, lyric_content=lyric, skill=skill,
                       music_meta=MUSIC if skill else None) == svg
    if skill:
        bands = re.findall(r'class="(skill-[a-z]+|fever-duration)"', svg)
        assert bands.count("skill-duration") == 2 and bands.count("fever-duration") == 1


def test_layout_places_the_notes_before_bar_zero():
    score = rebased()
    layout = t.Drawing(score).layout()
    times = [n["time"] for n in layout["notes"]]
    assert times == sorted(times)
    # 2 s earlier than on the original chart, as the offset says.
    original = t.Drawing(t.Score.open(str(CHART))).layout()
    assert [round(a["time"] - b["time"], 5) for a, b in zip(original["notes"], layout["notes"])] == [2.0] * len(times)


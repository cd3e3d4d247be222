import pytest

import tavlora_scores_rs as t
from tavlora_scores_rs import Drawing, Lyric, Rebase, Score

CHART = "#TITLE \"Song\"\n#BPM01: 120\n#00008:01\n#00212:11\n#00512:1111\n#00210:11\n"
SVG_FUNCS = [t.sus_to_svg, t.score_to_svg]
RASTER_FUNCS = [t.sus_to_png, t.sus_to_jpg, t.sus_to_jpeg, t.score_to_png, t.score_to_jpg, t.score_to_jpeg]


@pytest.fixture
def chart(tmp_path):
    path = tmp_path / "chart.sus"
    path.write_text(CHART)
    return str(path)


def test_svg_matches_the_classes(chart):
    score = Score.open(chart)
    rebase = '{"offset": 0.5, "events": [{"bar": 0, "bpm": 150}]}'
    lyric = "2: la/la"
    expected = Drawing(Rebase.from_json(rebase).apply(score), Lyric.load(lyric), skill=True).svg()
    for f in SVG_FUNCS:
        assert f(chart, rebase_json=rebase, lyric_content=lyric, skill=True) == expected
    assert t.sus_to_svg(chart) == Drawing(Score.open(chart)).svg()


def test_json_chart_through_both_families(tmp_path):
    path = tmp_path / "c.json"
    path.write_text('{"NoteList": [{"id": 1, "ticks": 0, "laneStart": 0, "laneEnd": 1, "category": 0}]}')
    assert t.sus_to_svg(str(path)) == t.score_to_svg(score_path=str(path))


def test_array_rebase_is_empty_rebase(chart):
    assert t.sus_to_svg(chart, rebase_json="[]") == Drawing(Rebase.from_json("{}").apply(Score.open(chart))).svg()


def test_pipeline_errors_in_order(chart, tmp_path):
    missing = str(tmp_path / "missing.sus")
    for f in RASTER_FUNCS:
        with pytest.raises(RuntimeError, match="skia-image"):
            f(chart)
        with pytest.raises(OSError, match="^Failed to open score: "):
            f(missing)
        with pytest.raises(ValueError, match="^Invalid rebase JSON: "):
            f(chart, rebase_json="{")
    for f in (t.sus_to_jpg, t.score_to_jpeg):
        with pytest.raises(OverflowError):
            f(missing, jpeg_quality=256)
        with pytest.raises(TypeError, match="^argument 'jpeg_quality': "):
            f(missing, jpeg_quality=None)
    with pytest.raises(ValueError, match="^Invalid rebase JSON: "):
        t.sus_to_svg(chart, rebase_json="{", music_meta={"fever_score": "x"})
    with pytest.raises(TypeError):
        t.sus_to_svg(chart, music_meta={"fever_score": "x"})


def test_argument_errors(chart):
    with pytest.raises(TypeError) as info:
        t.sus_to_svg()
    assert str(info.value) == "sus_to_svg() missing 1 required positional argument: 'sus_path'"
    with pytest.raises(TypeError, match="^argument 'score_path': "):
        t.score_to_svg(5)
    with pytest.raises(TypeError, match="^argument 'rebase_json': "):
        t.sus_to_svg(chart, rebase_json={"offset": 1})
    with pytest.raises(TypeError, match="^argument 'lyric_content': "):
        t.sus_to_svg(chart, lyric_content=open(chart))
    with pytest.raises(TypeError, match=r"^sus_to_svg\(\) takes from 1 to 12 positional arguments but 13 were given$"):
        t.sus_to_svg(*([chart] + [None] * 12))


def test_wide_intermediate_skill_case(tmp_path):
    path = tmp_path / "w.sus"
    path.write_text("#BPM01: 150\n#00008:01\n#00010:10\n#00210:000010\n#00513:11\n")
    assert t.sus_to_svg(str(path), skill=True).endswith("</svg>")

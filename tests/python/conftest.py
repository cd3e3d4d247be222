import pytest

SUS_SIMPLE = """#TITLE "Song"
#ARTIST "Band"
#DIFFICULTY "master"
#PLAYLEVEL 30
#BPM01: 120
#00008:01
#00002: 4
#00010:00
#00112:11111111
#00415:1111
#01012:1
"""


@pytest.fixture
def sus_text():
    return SUS_SIMPLE


@pytest.fixture
def sus_file(tmp_path):
    path = tmp_path / "chart.sus"
    path.write_text(SUS_SIMPLE, encoding="utf-8")
    return path


CHART_JSON = {
    "title": "Json Song",
    "musicDifficultyType": "expert",
    "playLevel": 27,
    "musicId": 42,
    "chart": {
        "MusicScoreEventDataList": [
            {"ticks": 0, "id": 1, "eventType": 0, "changeValue": 150},
        ],
        "NoteList": [
            {"id": 1, "ticks": 0, "laneStart": 3, "laneEnd": 5, "type": 0, "noteBaseType": 1,
             "IsConnectedFirst": True, "previousConnectionId": -1, "nextConnectionId": 2},
            {"id": 2, "ticks": 960, "laneStart": 4, "laneEnd": 6, "type": 0, "noteBaseType": 2,
             "isConnectedLast": True, "previousConnectionId": 1, "nextConnectionId": -1},
            {"id": 3, "ticks": 240, "laneStart": 0, "laneEnd": 1, "type": 1, "category": 3, "direction": 2},
        ],
    },
}


@pytest.fixture
def chart_dict():
    import copy

    return copy.deepcopy(CHART_JSON)


def internal_failure(fn):
    """Runs fn, which must raise the module's internal failure (not an Exception); returns it."""
    try:
        fn()
    except Exception as e:  # pragma: no cover - a failure of the test
        raise AssertionError(f"caught as Exception: {e!r}")
    except BaseException as e:
        assert not isinstance(e, (KeyboardInterrupt, SystemExit))
        return e
    raise AssertionError("no internal failure")


def internal_failure_message(fn):
    """Runs fn, which must raise the module's internal failure (not an Exception)."""
    return str(internal_failure(fn))


def bench_module(name):
    """A script of bench/ as a module (the chart generator, the near-copy changes)."""
    import importlib.util
    import sys
    from pathlib import Path

    if name not in sys.modules:
        spec = importlib.util.spec_from_file_location(name, Path(__file__).resolve().parents[2] / "bench" / f"{name}.py")
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module  # its dataclasses look their module up
        spec.loader.exec_module(module)
    return sys.modules[name]

import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

from tavlora_chart import cli, render
from tavlora_chart.cli import main


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tavlora_chart", *args], cwd=cwd, capture_output=True, text=True)


def test_renders_the_bundled_example(tmp_path):
    result = run(cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    svg = (tmp_path / "example.svg").read_text(encoding="utf-8")
    root = ET.fromstring(svg)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    texts = [el.text for el in root.iter() if el.text]
    assert "Example Chart - tavlora_scores_rs" in texts
    columns = [el for el in root if el.tag.endswith("svg")]
    assert len(columns) >= 2
    assert "#11, SKILL" in texts and "1.5x" in texts


def test_options_reach_the_drawing(tmp_path):
    chart = tmp_path / "c.sus"
    chart.write_text("#TITLE x\n#00010:11\n#00212:11\n")
    (tmp_path / "m.json").write_text('{"skill_score_solo": [0.5], "skill_score_multi": [0.5]}')
    (tmp_path / "l.txt").write_text("1: hello")
    assert main([str(chart), "-o", str(tmp_path / "out.svg"), "--skill", "--music-meta", str(tmp_path / "m.json"),
                 "--lyric", str(tmp_path / "l.txt"), "--note-host", "assets", "--note-asset-extension", "svg"]) == 0
    svg = (tmp_path / "out.svg").read_text()
    assert "+50.00%" in svg and "hello" in svg and 'href="assets/notes_2.svg"' in svg


@pytest.mark.parametrize(
    "args, message",
    [
        (["missing.sus"], "Failed to open score: No such file or directory (os error 2)"),
        (["c.sus", "--rebase", "bad.json"], "rebase document 'bad.json': Invalid JSON: "),
        (["c.sus", "--lyric", "nothing.txt"], "cannot read lyric document"),
        (["c.sus", "--music-meta", "list.json"], "must hold a JSON object"),
    ],
)
def test_errors_are_one_line_with_status_1(tmp_path, args, message):
    (tmp_path / "c.sus").write_text("#00212:11\n")
    (tmp_path / "bad.json").write_text("{")
    (tmp_path / "list.json").write_text("[]")
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith("tavlora-chart: error: ") and message in result.stderr
    assert result.stderr.count("\n") == 1


def test_help():
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", "--help"], capture_output=True, text=True)
    assert result.returncode == 0 and "usage: tavlora-chart" in result.stdout
    assert "tavlora-chart info [--json] CHART" in result.stdout and "tavlora-chart view CHART" in result.stdout


def test_view_goes_to_the_viewer(monkeypatch):
    import types

    import tavlora_chart

    calls = []
    viewer = types.ModuleType("tavlora_chart.viewer")
    viewer.main = lambda argv: calls.append(argv) or 3
    monkeypatch.setitem(sys.modules, "tavlora_chart.viewer", viewer)
    monkeypatch.setattr(tavlora_chart, "viewer", viewer, raising=False)
    assert main(["view", "c.sus", "-o", "p.html"]) == 3
    assert calls == [["c.sus", "-o", "p.html"]]


def test_raster_message_points_at_png_from_the_command_line():
    import tavlora_scores_rs as scores

    with pytest.raises(RuntimeError) as info:
        scores.Drawing().png(scores.Score.from_str("#00112:11\n"))
    message = str(info.value)
    assert message.startswith("PNG/JPEG output requires the `skia-image` feature; install "
                              "`tavlora-scores-rs-skia-image` or build ")
    assert "`tavlora-chart --png`" in message and "pip install 'tavlora-scores-rs[png]'" in message
    assert render.PNG_EXTRA_HINT in message


@pytest.mark.parametrize("command, where", [([], "render.render_image"), (["view"], "viewer.build_page"),
                                             (["info"], "info.facts")])
@pytest.mark.parametrize("raised, code, message", [
    (ZeroDivisionError("boom"), 1, "tavlora-chart: error: {chart}: boom\n"),
    (KeyboardInterrupt(), 130, "tavlora-chart: interrupted\n"),
    (LookupError("a fault of ours"), None, ""),
])
def test_every_command_reports_errors_alike(monkeypatch, capsys, tmp_path, command, where, raised, code, message):
    import importlib

    module, name = where.split(".")
    chart = tmp_path / "c.sus"
    chart.write_text("#00112:11\n")

    def fail(*args, **kwargs):
        raise raised

    monkeypatch.setattr(importlib.import_module(f"tavlora_chart.{module}"), name, fail)
    argv = [*command, str(chart)] + ([] if command == ["info"] else ["-o", str(tmp_path / "out")])
    if code is None:  # not ours to report: it reaches the interpreter with its traceback
        with pytest.raises(LookupError):
            main(argv)
        return
    assert main(argv) == code
    assert capsys.readouterr().err == message.format(chart=chart)
    assert not (tmp_path / "out").exists()


def test_package_modules_import_public_names_without_a_circle():
    import ast
    from pathlib import Path

    import tavlora_chart

    folder = Path(tavlora_chart.__file__).parent
    graph, private = {}, []
    for path in sorted(folder.glob("*.py")):
        name, modules = path.stem, {}
        graph[name] = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.ImportFrom) and (node.module or "").startswith("tavlora_chart"):
                inner = node.module.partition(".")[2]
                for alias in node.names:
                    target = inner or alias.name
                    graph[name].add(target)
                    if inner and alias.name.startswith("_"):
                        private.append(f"{name}: {inner}.{alias.name}")
                    if not inner:
                        modules[alias.asname or alias.name] = target
            elif isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.attr.startswith("_"):
                if node.value.id in modules:
                    private.append(f"{name}: {modules[node.value.id]}.{node.attr}")
    # The commands imported by name when asked for are edges too.
    graph["cli"] |= {target.partition(".")[2] for target in cli.COMMANDS.values()}
    assert private == []
    assert {"cli", "render", "batch", "info", "viewer", "svg_edits", "output", "artwork"} <= graph.keys()

    def visit(module, path):
        assert module not in path, " -> ".join([*path, module])
        for target in graph.get(module, ()):
            visit(target, [*path, module])

    for module in graph:
        visit(module, [])


def test_version_comes_from_the_installed_metadata(tmp_path):
    import tomllib
    from importlib.metadata import version
    from pathlib import Path

    result = run("--version", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"tavlora-chart {version('tavlora-scores-rs')}\n"
    with open(Path(__file__).parents[2] / "pyproject.toml", "rb") as f:
        assert version("tavlora-scores-rs") == tomllib.load(f)["project"]["version"]

"""The README runs as written.

Every ```python block of README.md runs, in the README's order and in one namespace (a later
block goes on from the names of the earlier ones), in a fresh folder where the repository's
`python` folder is at hand: the paths the README names resolve, and nothing lands in the
checkout. A top-level print ends with a comment that is exactly the line it prints,

    print(score.title())  # Example Chart

and the two are compared; an explanation goes on a line of its own. A print inside a loop or a
function runs but is not compared. In a ```console block, each `$ tavlora-chart ...` command
runs the same way and must print the lines that follow it, up to the next `$` line.
"""

import ast
import contextlib
import io
import re
import shlex
import subprocess
import sys
import tokenize
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def blocks(kind):
    """(line of the opening fence, text) of every block of that kind."""
    text = (REPO / "README.md").read_text(encoding="utf-8")
    return [(text[: m.start()].count("\n") + 1, m.group(2)) for m in FENCE.finditer(text) if m.group(1) == kind]


def comments(block):
    """The comment of each line that has one, by line number within the block, without its "# "."""
    found = {}
    for token in tokenize.generate_tokens(io.StringIO(block).readline):
        if token.type == tokenize.COMMENT:
            found[token.start[0]] = token.string[1:].strip()
    return found


def is_print(statement):
    call = getattr(statement, "value", None) if isinstance(statement, ast.Expr) else None
    return isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == "print"


@pytest.fixture
def in_fresh_folder(tmp_path, monkeypatch):
    (tmp_path / "python").symlink_to(REPO / "python")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_python_blocks_print_what_their_comments_say(in_fresh_folder):
    found = blocks("python")
    assert len(found) >= 3
    namespace = {"__name__": "readme"}
    compared = 0
    for fence, block in found:
        said = comments(block)
        for statement in ast.parse(block).body:
            where = f"README.md line {fence + statement.lineno}"
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                exec(compile(ast.Module([statement], []), where, "exec"), namespace)
            if is_print(statement):
                assert statement.end_lineno in said, f"{where}: say what the print prints in a comment after it"
                assert printed.getvalue() == said[statement.end_lineno] + "\n", where
                compared += 1
    assert compared >= 6
    assert list(in_fresh_folder.iterdir()) == [in_fresh_folder / "python"]  # the blocks wrote nothing


def test_console_blocks_print_what_they_show(in_fresh_folder):
    commands = 0
    for fence, block in blocks("console"):
        lines = block.splitlines()
        starts = [i for i, line in enumerate(lines) if line.startswith("$ ")]
        for begin, end in zip(starts, [*starts[1:], len(lines)]):
            argv = shlex.split(lines[begin][2:])
            assert argv[0] == "tavlora-chart", f"README.md line {fence + 1 + begin}"
            result = subprocess.run([sys.executable, "-m", "tavlora_chart", *argv[1:]], cwd=in_fresh_folder,
                                    capture_output=True, text=True, timeout=300)
            assert (result.returncode, result.stderr) == (0, "")
            assert result.stdout.splitlines() == lines[begin + 1 : end], f"README.md line {fence + 1 + begin}"
            commands += 1
    assert commands >= 1

"""tavlora-chart under stress: Ctrl-C, outputs that would destroy inputs, unreadable entries,
closed standard output, and outputs written whole or not at all."""

import contextlib
import os
import re
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tavlora_scores_rs
from tavlora_chart import cli

CHART = "#TITLE \"C\"\n#00012:11\n#00114:13\n"


def run(*args, cwd, **kwargs):
    return subprocess.run([sys.executable, "-m", "tavlora_chart", *args], cwd=cwd, capture_output=True,
                          text=True, timeout=300, **kwargs)


def write_charts(folder, names, text=CHART):
    folder.mkdir(parents=True, exist_ok=True)
    for name in names:
        (folder / name).write_text(text, encoding="utf-8")


def error_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("tavlora-chart: error: ")]


def slow_chart(path):
    """A chart that takes a worker a few seconds: 2,000 bars of 32 taps."""
    path.write_text("#BPM01: 240\n#00008:01\n" + "".join(f"#{m}12:{'11' * 32}\n" for m in range(1, 2000)))


def test_ctrl_c_stops_a_batch_at_once(tmp_path):
    # Two small charts, then 38 names of one slow chart: the batch is still busy when the
    # signal comes, and only stopping the workers ends it soon.
    charts = tmp_path / "charts"
    write_charts(charts, ["c00.sus", "c01.sus"])
    slow_chart(tmp_path / "slow.sus")
    for i in range(2, 40):
        os.link(tmp_path / "slow.sus", charts / f"c{i:02d}.sus")
    out = tmp_path / "out"
    names = sorted(p.name for p in charts.iterdir())
    errors = tmp_path / "stderr.txt"
    with open(errors, "w") as stderr_file:
        process = subprocess.Popen(
            [sys.executable, "-m", "tavlora_chart", *names, "-o", str(out), "-j", "2"],
            cwd=charts, stdout=subprocess.DEVNULL, stderr=stderr_file, start_new_session=True,
            # Started from a shell's background job SIGINT may be ignored; a terminal's is not.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        )
    try:
        while not ((out / "c00.svg").exists() and (out / "c01.svg").exists()):
            assert process.poll() is None, errors.read_text()
            time.sleep(0.02)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=120)
    finally:
        # Whatever happened, leave no worker of this batch running.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    stderr = errors.read_text()
    assert process.returncode == 130, stderr
    # One line, counting exactly the images there are, whether or not the batch had heard back
    # from their workers when the signal came.
    rendered = sorted(p.name for p in out.iterdir())
    assert stderr == f"tavlora-chart: interrupted; {len(rendered)} of 40 charts rendered\n"
    # Nothing half-written is left: every file is a whole image, no temporary file.
    assert rendered[:2] == ["c00.svg", "c01.svg"] and all(name.endswith(".svg") for name in rendered)
    assert all((out / name).read_text().rstrip().endswith("</svg>") for name in rendered)


def test_interrupted_batch_counts_the_images_it_wrote(tmp_path, monkeypatch, capsys):
    # A worker renames its image into place, and Ctrl-C comes before its answer arrives.
    from tavlora_chart import batch, output

    write_charts(tmp_path, ["a.sus", "b.sus", "c.sus"])
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "c.svg").write_text("there before")

    def interrupted(work, chosen, jobs, report):
        output.write_atomically(Path(work[1][1]), b"<svg/>")  # its answer never arrives
        raise KeyboardInterrupt

    monkeypatch.setattr(batch, "_render_in_pool", interrupted)
    assert cli.main([str(tmp_path / n) for n in ("a.sus", "b.sus", "c.sus")] + ["-o", str(tmp_path / "out")]) == 130
    # b.svg was written; a.svg never was, and c.svg is the file that was there before.
    assert capsys.readouterr().err == "tavlora-chart: interrupted; 1 of 3 charts rendered\n"


def test_ctrl_c_in_a_single_rendering(monkeypatch, capsys, tmp_path):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(tavlora_scores_rs, "Drawing", interrupted)
    assert cli.main(["-o", str(tmp_path / "x.svg")]) == 130
    assert capsys.readouterr().err == "tavlora-chart: interrupted\n"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "args, what",
    [
        (["c.sus", "-o", "c.sus"], "chart 'c.sus'"),
        (["c.sus", "-o", "alias.sus"], "chart 'c.sus'"),  # a symbolic link to the chart
        (["c.sus", "-o", "hard.sus"], "chart 'c.sus'"),  # a second name of the same file
        (["c.sus", "--rebase", "r.json", "-o", "r.json"], "rebase document 'r.json'"),
        (["c.sus", "--lyric", "l.txt", "-o", "l.txt"], "lyric document 'l.txt'"),
        (["c.sus", "--music-meta", "m.json", "-o", "m.json"], "music meta 'm.json'"),
        (["c.sus", "--style-sheet", "s.css", "-o", "s.css"], "style sheet 's.css'"),
        # The artwork written by --assets would land on a style sheet of the same name.
        (["c.sus", "--style-sheet", "notes_1.svg", "--assets", ".", "-o", "x.svg"], "style sheet 'notes_1.svg'"),
        (["view", "c.sus", "-o", "c.sus"], "chart 'c.sus'"),
        (["view", "c.sus", "-o", "alias.sus"], "chart 'c.sus'"),
        (["view", "c.sus", "-o", "hard.sus"], "chart 'c.sus'"),
        (["view", "c.sus", "--rebase", "r.json", "-o", "r.json"], "rebase document 'r.json'"),
        (["view", "c.sus", "--lyric", "l.txt", "-o", "l.txt"], "lyric document 'l.txt'"),
        (["view", "c.sus", "--audio", "a.wav", "-o", "a.wav"], "audio 'a.wav'"),
        # The music and the jacket that the chart names are inputs too.
        (["view", "named.sus", "-o", "music.wav"], "audio 'music.wav'"),
        (["view", "named.sus", "-o", "cover.png"], "jacket 'cover.png'"),
    ],
)
def test_never_writes_over_an_input(tmp_path, args, what):
    inputs = {"c.sus": CHART, "named.sus": '#WAVE "music.wav"\n#JACKET "cover.png"\n' + CHART,
              "r.json": '{"events": []}', "l.txt": "1: la", "m.json": "{}", "s.css": ".a {}", "notes_1.svg": ".b {}"}
    for name, text in inputs.items():
        (tmp_path / name).write_text(text)
    for name in ("a.wav", "music.wav"):
        (tmp_path / name).write_bytes(b"RIFF\x24\0\0\0WAVEfmt " + bytes(32))
    (tmp_path / "cover.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(32))
    (tmp_path / "alias.sus").symlink_to("c.sus")
    os.link(tmp_path / "c.sus", tmp_path / "hard.sus")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith("tavlora-chart: error: ") and result.stderr.count("\n") == 1
    assert result.stderr.endswith(f": refusing to write over the {what}\n")
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


# Each command that writes one file, and the name it gives its output.
WRITERS = pytest.mark.parametrize("command, suffix", [([], ".svg"), (["view"], ".html")], ids=["render", "view"])
BEGINS = {".svg": "<svg", ".html": "<!DOCTYPE html>"}


def test_batch_skips_an_output_that_is_an_input(tmp_path):
    # Named as a chart, b.svg would be rendered onto itself.
    write_charts(tmp_path, ["a.sus", "b.svg"])
    result = run("a.sus", "b.svg", "-o", ".", cwd=tmp_path)
    assert result.returncode == 1
    assert error_lines(result.stderr) == ["tavlora-chart: error: b.svg: refusing to write over the chart 'b.svg'"]
    assert (tmp_path / "b.svg").read_text() == CHART
    assert (tmp_path / "a.svg").read_text().startswith("<svg")


@WRITERS
def test_output_replaced_whole_by_a_rename(tmp_path, command, suffix):
    chart = tmp_path / "c.sus"
    chart.write_text(CHART)
    out = tmp_path / f"c{suffix}"
    out.write_text("old")
    out.chmod(0o640)
    os.link(out, tmp_path / f"other-name{suffix}")
    assert cli.main([*command, str(chart), "-o", str(out)]) == 0
    # The output arrived as a new file: the old one, under its other name, is untouched.
    assert out.read_text().startswith(BEGINS[suffix]) and (tmp_path / f"other-name{suffix}").read_text() == "old"
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["c.sus", f"c{suffix}", f"other-name{suffix}"])


@WRITERS
def test_failed_write_leaves_no_temporary_file(tmp_path, capsys, command, suffix):
    chart = tmp_path / "c.sus"
    chart.write_text(CHART)
    (tmp_path / f"c{suffix}").mkdir()  # a folder where the output should go
    assert cli.main([*command, str(chart), "-o", str(tmp_path / f"c{suffix}")]) == 1
    err = capsys.readouterr().err
    assert err.startswith(f"tavlora-chart: error: {chart}: cannot write ") and "Is a directory" in err
    assert err.count("\n") == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["c.sus", f"c{suffix}"])


@WRITERS
def test_single_output_creates_its_folders(tmp_path, command, suffix):
    out = tmp_path / "a" / "b" / f"c{suffix}"
    assert cli.main([*command, "-o", str(out)]) == 0
    assert out.read_text().startswith(BEGINS[suffix])


def test_unreadable_batch_entries_are_reported_and_counted(tmp_path):
    charts = tmp_path / "charts"
    write_charts(charts, ["good.sus"])
    (charts / "loop.sus").symlink_to("loop.sus")
    (charts / "nowhere.json").symlink_to("missing.json")
    (charts / "notes.txt").symlink_to("notes.txt")  # not a chart by its name: not looked at
    result = run("charts", "-o", "out", cwd=tmp_path)
    assert result.returncode == 1
    errors = sorted(error_lines(result.stderr))
    assert errors == [
        "tavlora-chart: error: charts/loop.sus: cannot read: Too many levels of symbolic links",
        "tavlora-chart: error: charts/nowhere.json: cannot read: No such file or directory",
    ]
    assert result.stderr.splitlines()[-1].startswith("rendered 1 of 3 charts into out")
    assert result.stderr.splitlines()[-1].endswith("; 2 failed")
    assert [p.name for p in (tmp_path / "out").iterdir()] == ["good.svg"]


def test_unreadable_folder_is_reported_and_counted(tmp_path, monkeypatch, capsys):
    write_charts(tmp_path / "a", ["one.sus"])
    write_charts(tmp_path / "locked", ["two.sus"])
    listing = os.scandir

    def scandir(path):  # what a folder without read permission answers (root would read it)
        if os.path.basename(path) == "locked":
            raise PermissionError(13, "Permission denied", path)
        return listing(path)

    monkeypatch.setattr(os, "scandir", scandir)
    assert cli.main([str(tmp_path / "a"), str(tmp_path / "locked"), "-o", str(tmp_path / "out")]) == 1
    lines = capsys.readouterr().err.splitlines()
    assert lines[0] == f"tavlora-chart: error: {tmp_path / 'locked'}: cannot read the folder: Permission denied"
    assert lines[1].startswith("rendered 1 of 2 charts") and len(lines) == 2


@pytest.mark.parametrize("args", [["a.sus", "b.sus", "-o", "loop"], ["a.sus", "-o", "loop/a.svg"],
                                  ["view", "a.sus", "-o", "loop/a.html"]])
def test_looping_output_folder(tmp_path, args):
    write_charts(tmp_path, ["a.sus", "b.sus"])
    (tmp_path / "loop").symlink_to("loop")
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1
    assert "'loop' is a symbolic link that cannot be followed (Too many levels of symbolic links)" in result.stderr
    assert "File exists" not in result.stderr


def test_closed_or_broken_standard_output(tmp_path):
    write_charts(tmp_path, ["c.sus"])
    closed = run("c.sus", "-o", "-", cwd=tmp_path, stdout=None, preexec_fn=lambda: os.close(1))
    assert closed.returncode == 1
    assert closed.stderr == "tavlora-chart: error: c.sus: cannot write to standard output: it is closed\n"

    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody reads: every write fails with a broken pipe
    try:
        broken = subprocess.run([sys.executable, "-m", "tavlora_chart", "c.sus", "-o", "-"], cwd=tmp_path,
                                stdout=write_end, stderr=subprocess.PIPE, text=True, timeout=300)
    finally:
        os.close(write_end)
    assert broken.returncode == 1
    assert broken.stderr == "tavlora-chart: error: c.sus: cannot write to standard output: Broken pipe\n"


def test_error_lines_name_the_chart(tmp_path):
    write_charts(tmp_path, ["good.sus"])
    (tmp_path / "bad.json").write_text("{")
    single = run("missing.sus", cwd=tmp_path)
    assert single.returncode == 1
    assert single.stderr == "tavlora-chart: error: missing.sus: Failed to open score: " \
                            "No such file or directory (os error 2)\n"
    batch = run("bad.json", "good.sus", "missing.sus", "-o", "out", cwd=tmp_path)
    assert batch.returncode == 1
    assert sorted(line.split(": ")[2] for line in error_lines(batch.stderr)) == ["bad.json", "missing.sus"]


def test_chart_without_notes_warns(tmp_path):
    (tmp_path / "empty.sus").write_text('#TITLE "Nothing yet"\n')
    write_charts(tmp_path, ["good.sus"])
    single = run("empty.sus", cwd=tmp_path)
    assert single.returncode == 0
    warning = "nothing to draw: the chart has no notes after bar 0, so the image shows only its title"
    lines = single.stderr.splitlines()
    assert lines[0] == f"tavlora-chart: warning: empty.sus: {warning}"
    assert lines[1].startswith("wrote empty.svg (") and len(lines) == 2
    assert (tmp_path / "empty.svg").is_file()
    batch = run("empty.sus", "good.sus", "-o", "out", cwd=tmp_path)
    assert batch.returncode == 0
    lines = batch.stderr.splitlines()
    assert lines[0] == f"tavlora-chart: warning: empty.sus: {warning}"
    assert lines[1].startswith("rendered 2 of 2 charts")


@WRITERS
def test_links_and_pipes_are_written_through(tmp_path, command, suffix):
    import threading

    chart = tmp_path / "c.sus"
    chart.write_text(CHART)
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / f"c{suffix}").write_text("old")
    (tmp_path / f"link{suffix}").symlink_to(tmp_path / "real" / f"c{suffix}")
    assert cli.main([*command, str(chart), "-o", str(tmp_path / f"link{suffix}")]) == 0
    assert (tmp_path / f"link{suffix}").is_symlink()
    assert (tmp_path / "real" / f"c{suffix}").read_text().startswith(BEGINS[suffix])
    assert sorted(p.name for p in (tmp_path / "real").iterdir()) == [f"c{suffix}"]

    # A pipe (or a device such as /dev/null) takes the output and stays what it is.
    pipe = tmp_path / f"pipe{suffix}"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()))
    reader.start()
    try:
        assert cli.main([*command, str(chart), "-o", str(pipe)]) == 0
    finally:
        reader.join(60)
    assert stat.S_ISFIFO(os.stat(pipe).st_mode) and received[0].startswith(BEGINS[suffix].encode())

"""Mutated charts through render, view and info, for a time budget (TAVLORA_CLI_FUZZ_SECONDS,
default 10; run-tests gives it 60): no traceback, no hang, one line per error or warning, and
nothing written outside the output folder nor taken from outside the chart's folder.

The charts run in one worker process under a memory limit; this test watches it for progress
and stops it when one chart takes too long. Run this file as a script (worker ROOT SEED
SECONDS) to replay a run; a failing chart is left in ROOT/failed.*"""

import ast
import base64
import contextlib
import io
import json
import os
import random
import re
import resource
import select
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SEEDS = [*sorted((REPO / "fuzz" / "corpus").glob("fuzz_sus*/*")), *sorted((REPO / "fuzz" / "corpus").glob("fuzz_chart_json/*")),
         REPO / "python" / "tavlora_chart" / "examples" / "example.sus"]
MEMORY_LIMIT = 2 << 30  # address space of the worker
HANG_SECONDS = 30  # one chart through the three commands, on a busy machine
SECRET = b"RIFF\x24\0\0\0WAVEfmt " + b"private music " * 8

# Lines a hostile chart would hold; mixed into the seeds beside the fuzzers' dictionary.
HOSTILE_LINES = [
    '#WAVE "../secret/private.wav"', '#WAVE "{root}/secret/private.wav"', '#WAVE "/dev/zero"', '#WAVE "in"',
    '#WAVE "a\0b.wav"', '#JACKET "../secret/private.wav"', '#JACKET "{root}/secret/private.wav"',
    '#JACKET "/dev/zero"', '#JACKET "https://example.invalid/j.png"', '#WAVEOFFSET "nan"', '#WAVEOFFSET "1e400"',
    "#BPM01: 0.000001", "#BPM01: -120", "#BPM02: 1e-300", "#BPM01: 0", "#00002: -4", "#00002: 0.0001",
    "#00008:01", "#00108:02", "#TIL00: \"0'0:1e400, 1'0:nan, 2'0:-1\"", "#HISPEED 00",
    '#TITLE "<!--<script>"', '#TITLE "</script><script>alert(1)</script>"', '#ARTIST "\x1b]0;owned\x07\x1b[2J"',
    '#SUBTITLE "\u2028\u0085\x9b31m"', '#DIFFICULTY 0', "#99912:11", "#00112:" + "11" * 64, "#00015:11",
    "#00033a:13003300", "#00055:13", "#00116:14",
]


def dictionary():
    entries = []
    for line in (REPO / "fuzz" / "dict" / "fuzz_sus_svg.dict").read_text(encoding="utf-8").splitlines():
        if line.startswith('"'):
            entries.append(ast.literal_eval(line).encode("utf-8", "surrogateescape"))
    return entries


# Values put into chart JSON in place of others: extremes, wrong types, hostile texts.
JSON_VALUES = [0, -1, 1, 2, 7, 8, 1e308, -1e308, 1e-300, 9223372036854775807, -9223372036854775808,
               18446744073709551615, 10**30, 0.5, "1/3", "", None, True, [], {}, "<!--<script>",
               "../secret/private.wav", "\x1b]0;owned\x07", "\u2028"]


def mutate_json(rng, tree):
    """tree with a few of its values replaced, or list items repeated."""

    def walk(node):
        if isinstance(node, dict):
            for key in list(node):
                if rng.random() < 0.15:
                    node[key] = rng.choice(JSON_VALUES)
                else:
                    walk(node[key])
        elif isinstance(node, list):
            if node and rng.random() < 0.2:
                node.extend(node[rng.randrange(len(node))] for _ in range(rng.randint(1, 50)))
            for i, item in enumerate(node):
                if rng.random() < 0.1:
                    node[i] = rng.choice(JSON_VALUES)
                else:
                    walk(item)

    walk(tree)
    return json.dumps(tree).encode("utf-8")


def mutate(rng, data, tokens, root):
    """A few random edits of data: values of chart JSON changed, or bytes cut, repeated, changed,
    or lines and tokens put in."""
    if rng.random() < 0.7:
        try:
            return mutate_json(rng, json.loads(data))
        except ValueError:  # not JSON: a SUS chart
            pass
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.random()
        at = rng.randint(0, len(data))
        if choice < 0.4:
            line = rng.choice(HOSTILE_LINES).replace("{root}", str(root))
            data[at:at] = ("\n" + line + "\n").encode("utf-8")
        elif choice < 0.6:
            data[at:at] = rng.choice(tokens)
        elif choice < 0.65 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif choice < 0.85:
            data[at : at + rng.randint(1, 64)] = b""
        else:
            piece = bytes(data[at : at + rng.randint(1, 200)])
            data[at:at] = piece * rng.randint(1, 20)
    return bytes(data)


CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def run_command(cli, argv):
    """Runs one command in this process: its status, standard output and standard error."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main(argv)
        except BaseException as e:  # an escape from main is a fault: main reports everything
            code = f"raised {type(e).__name__}: {e}"
    return code, out.getvalue(), err.getvalue()


def problems_of(code, stdout, stderr, command):
    found = []
    if code not in (0, 1):
        found.append(f"exit status {code!r}")
    if "Traceback" in stderr:
        found.append("a traceback")
    for line in stderr.splitlines():
        if not line.startswith("tavlora-chart: ") and not line.startswith("wrote "):
            found.append(f"a stray line on standard error: {line[:200]!r}")
    if CONTROL.search(stderr) or (command == "info" and CONTROL.search(stdout)):
        found.append("a control character in the output")
    return found


def listing(root):
    """Every file under root but the outputs."""
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.parts[len(root.parts)] != "out")


def worker(root, seed, seconds):
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    from tavlora_chart import cli

    rng = random.Random(seed)
    tokens = dictionary()
    seeds = [p.read_bytes() for p in SEEDS]
    chart_dir, out_dir = root / "in", root / "out"
    chart_dir.mkdir()
    out_dir.mkdir()
    (root / "secret").mkdir()
    (root / "secret" / "private.wav").write_bytes(SECRET)
    marks = [SECRET[12:40], base64.b64encode(SECRET)[:32]]
    deadline = time.monotonic() + seconds
    count = 0
    succeeded = dict.fromkeys(("render", "view", "info"), 0)
    while time.monotonic() < deadline:
        suffix = rng.choice([".sus", ".sus", ".json"])
        chart = chart_dir / f"chart{suffix}"
        before = listing(root)
        chart.write_bytes(mutate(rng, rng.choice(seeds), tokens, root))
        # Told before each chart, so that a hang names it.
        print(f"chart {count} {chart}", flush=True)
        for command, argv in (("render", [str(chart), "-o", str(out_dir / "chart.svg")]),
                              ("view", ["view", str(chart), "-o", str(out_dir / "chart.html")]),
                              ("info", ["info", "--json", str(chart)]), ("info", ["info", str(chart)])):
            code, stdout, stderr = run_command(cli, argv)
            succeeded[command] += code == 0
            found = problems_of(code, stdout, stderr, command)
            for name in os.listdir(out_dir):
                data = (out_dir / name).read_bytes()
                if any(m in data for m in marks):
                    found.append(f"{name} holds a file from outside the chart's folder")
            written = set(listing(root)) - set(before) - {str(chart.relative_to(root))}
            if written:
                found.append(f"files written outside the output folder: {sorted(written)}")
            if found:
                kept = root / f"failed{suffix}"
                kept.write_bytes(chart.read_bytes())
                print(f"FAILED {command}: {'; '.join(found)}; the chart is {kept}\n{stderr[-2000:]}", flush=True)
                return 1
        for name in os.listdir(out_dir):
            os.unlink(out_dir / name)
        chart.unlink()
        count += 1
    print(f"done {count} charts; succeeded: {succeeded}", flush=True)
    return 0


def test_mutated_charts_through_every_command(tmp_path):
    seconds = float(os.environ.get("TAVLORA_CLI_FUZZ_SECONDS", "10"))
    seed = int(os.environ.get("TAVLORA_CLI_FUZZ_SEED", str(random.randrange(1 << 32))))
    child = subprocess.Popen([sys.executable, __file__, "worker", str(tmp_path), str(seed), str(seconds)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    try:
        while True:
            ready, _, _ = select.select([child.stdout], [], [], HANG_SECONDS)
            if not ready:
                raise AssertionError(f"seed {seed}: no progress in {HANG_SECONDS} s on {lines[-1] if lines else '-'}")
            line = child.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
        child.wait(timeout=HANG_SECONDS)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    report = "\n".join(lines[-20:])
    assert child.returncode == 0 and lines[-1].startswith("done "), f"seed {seed}:\n{report}"
    assert int(lines[-1].split()[1]) > 0, report


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "worker":
        sys.exit("usage: test_cli_fuzz.py worker ROOT SEED SECONDS")
    sys.exit(worker(Path(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])))

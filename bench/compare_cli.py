#!/usr/bin/env python3
"""Checks that two builds of tavlora-chart write the same files and say the same things.

Runs the command of each build on the bundled example, generated charts (both formats, sparse
and dense) and a few charts that take the rarer roads (a title too long for its page, a chart
with no notes, a jacket beside the chart, one the module refuses): the image by default,
`--plain`, `--skill`, `--assets`, `--png` (on a few, when cairosvg is installed), the `view` page and
`info` (text and JSON). Each run is digested: its exit status, standard output, standard
error and the bytes of every file it wrote. The runs take place in a fresh folder outside the
checkout, with the charts named relative to it, so that nothing of the place leaks into a
digest.

    python3 bench/compare_cli.py --base DIR_WITH_OLD_BUILD [--new DIR_WITH_NEW_BUILD]

DIR holds the package `tavlora_chart` and the module `tavlora_scores_rs` (an installed build;
a checkout's `python` folder works too, with the module then coming from the interpreter).
Without --new the build installed in the running interpreter is the new one.
"""

from __future__ import annotations

import hashlib
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Rarer roads through the command, each a small chart of its own.
HAND_MADE = {
    "long-title.sus": '#TITLE "A title far longer than the one column of this chart is wide"\n'
                      '#SUBTITLE "and a subtitle that goes on and on and on past the edge of the page"\n#00112:11\n',
    "empty.sus": '#TITLE "Nothing yet"\n',
    "jacket.sus": '#JACKET "cover.png"\n#WAVEOFFSET "0.25"\n#00112:11\n#00212:3111\n',
    "broken.json": '{"title": "Broken", "chart": ',
}
# cairosvg takes tens of seconds on a dense chart: PNG for a few only.
PNG_CHARTS = (None, "gen-1.sus", "long-title.sus", "jacket.sus")
COVER = b"\x89PNG\r\n\x1a\n" + bytes(16)


def write_charts(folder: str) -> list[str]:
    """Writes every chart into folder; returns their names."""
    sys.path.insert(0, HERE)
    import gen_charts

    charts = dict(HAND_MADE)
    for seed, notes, density in ((1, 600, 8), (2, 3000, 30), (3, 1500, 40)):
        charts[f"gen-{seed}.sus"] = gen_charts.sus_chart(notes, seed, density)
        charts[f"gen-{seed}.json"] = json.dumps(gen_charts.chart_json(notes, seed, density))
    for name, text in charts.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    with open(os.path.join(folder, "cover.png"), "wb") as f:
        f.write(COVER)
    return sorted(charts)


def runs(charts: list[str], png: bool) -> dict[str, list[str]]:
    """Every command line compared, by name. None for the chart means the bundled example."""
    out: dict[str, list[str]] = {}
    for chart in [None, *charts]:
        label = chart or "example"
        named = [chart] if chart else []
        out[f"{label} default"] = [*named, "-o", "out/image.svg"]
        out[f"{label} --plain"] = [*named, "--plain", "-o", "out/image.svg"]
        out[f"{label} view"] = ["view", *named, "-o", "out/page.html"]
        out[f"{label} info"] = ["info", chart or "example.sus"]
        out[f"{label} info --json"] = ["info", "--json", chart or "example.sus"]
        if png and chart in PNG_CHARTS:
            out[f"{label} --png"] = [*named, "--png", "-o", "out/image.png"]
    out["example --skill"] = ["--skill", "-o", "out/image.svg"]
    out["example --assets"] = ["--assets", "out/art", "-o", "out/image.svg"]
    out["example --theme plain --embed-assets"] = ["--theme", "plain", "--embed-assets", "-o", "out/image.svg"]
    out["example stdout"] = ["-o", "-"]
    return out


def digest(folder: str, argv: list[str]) -> str:
    out = os.path.join(folder, "out")
    result = subprocess.run([sys.executable, "-m", "tavlora_chart", *argv], cwd=folder, capture_output=True,
                            timeout=600)
    h = hashlib.sha256(repr((result.returncode, result.stdout, result.stderr)).encode())
    for root, dirs, files in os.walk(out):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            h.update(os.path.relpath(path, out).encode() + b"\0")
            with open(path, "rb") as f:
                h.update(hashlib.sha256(f.read()).digest())
            os.unlink(path)
    return h.hexdigest()


def digests(_args) -> dict[str, str]:
    with tempfile.TemporaryDirectory(prefix="compare-cli-") as folder:
        charts = write_charts(folder)
        # The bundled example, named by info as the other commands find it without a name.
        import tavlora_chart

        example = os.path.join(os.path.dirname(tavlora_chart.__file__), "examples", "example.sus")
        with open(example, "rb") as src, open(os.path.join(folder, "example.sus"), "wb") as dst:
            dst.write(src.read())
        png = importlib.util.find_spec("cairosvg") is not None
        return {name: digest(folder, argv) for name, argv in runs(charts, png).items()}


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    from two_builds import compare

    compare(__file__, __doc__, digests, "runs")

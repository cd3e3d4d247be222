#!/usr/bin/env python3
"""Checks that two builds of the module read every chart alike.

Reads the bundled example, the fuzz corpora and generated charts (several seeds, densities 2
to 40, both formats) with each build, and digests everything observable of each score: note
and event counts, every event field, the metadata, Drawing(score).layout() and
Drawing(score).svg(), or the error a read raises. Each build runs in its own interpreter
(both are the module `tavlora_scores_rs`); the digests are then compared chart by chart.

    python3 bench/compare_reads.py --base DIR_WITH_OLD_MODULE [--new DIR_WITH_NEW_MODULE]

Without --new the module installed in the running interpreter is the new one.
"""

from __future__ import annotations

import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def inputs() -> list[tuple[str, str, str]]:
    """(name, format, text) of every chart compared."""
    sys.path.insert(0, HERE)
    import gen_charts

    out = []
    example = os.path.join(ROOT, "python", "tavlora_chart", "examples", "example.sus")
    out.append(("example.sus", "sus", open(example, encoding="utf-8").read()))
    for corpus, fmt in (("fuzz_sus", "sus"), ("fuzz_sus_svg", "sus"), ("fuzz_chart_json", "json")):
        folder = os.path.join(ROOT, "fuzz", "corpus", corpus)
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                out.append((f"{corpus}/{name}", fmt, f.read()))
    for seed in (1, 2, 3, 7):
        for density in (2, 5, 12, 20, 31, 40):
            measures = 60 if density > 20 else 120
            notes = measures * density
            out.append((f"gen/{seed}/{density}.sus", "sus", gen_charts.sus_chart(notes, seed, density)))
            out.append((f"gen/{seed}/{density}.json", "json",
                        json.dumps(gen_charts.chart_json(notes, seed, density))))
    return out


def digest(fmt: str, text: str) -> str:
    import tavlora_scores_rs as t

    parts = []
    readers = (t.Score.from_str, t.Score.load) if fmt == "sus" else (t.Score.from_json, t.Score.load)
    score = None
    for read in readers:
        try:
            score = read(text)
            parts.append("ok")
        except BaseException as e:  # noqa: BLE001 - the internal failure derives from BaseException
            parts.append(f"{type(e).__name__}: {e}")
            score = None
    if score is None:
        return hashlib.sha256(repr(parts).encode()).hexdigest()
    parts.append((score.note_count(), score.event_count()))
    meta = score.meta
    parts.append([getattr(meta, k) for k in sorted(dir(meta)) if not k.startswith("_") and not callable(getattr(meta, k))])
    parts.append([(str(e.bar), str(e.bpm), str(e.bar_length), e.sentence_length, repr(e.speed), e.section, e.text)
                  for e in score.events()])
    for what in ("layout", "svg"):
        try:
            drawing = t.Drawing(score)
            parts.append(getattr(drawing, what)())
        except BaseException as e:  # noqa: BLE001
            parts.append(f"{type(e).__name__}: {e}")
    return hashlib.sha256(repr(parts).encode()).hexdigest()


def digests(_args) -> dict[str, str]:
    return {name: digest(fmt, text) for name, fmt, text in inputs()}


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    from two_builds import compare

    compare(__file__, __doc__, digests, "charts")

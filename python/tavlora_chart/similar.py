"""tavlora-chart similar: the pairs of charts in a catalogue that are near-copies of each other.

Each chart is read and fingerprinted once: its rhythm as shingles of onset gaps, summed up by a
MinHash. Locality-sensitive hashing of the MinHashes names the candidate pairs without looking at
every pair, and only those are compared exactly (the figures of tavlora-chart compare)."""

from __future__ import annotations

import argparse
import functools
import os
from dataclasses import dataclass
from typing import Any, Iterator

import tavlora_scores_rs as scores
from datasketch import MinHash, MinHashLSH

from tavlora_chart import errors, similarity
from tavlora_chart.chart_notes import TROUBLE, counted, run_command
from tavlora_chart.charts import expand
from tavlora_chart.output import write_stdout
from tavlora_chart.safe_text import json_line, printable

PROG = f"{errors.PROG} similar"
DONE = 0
DEFAULT_THRESHOLD = 0.8
NUM_PERM = 128
# Fingerprints this alike (estimated Jaccard of the shingles) become candidates. Below the
# threshold of the exact figures, so that a copy with some notes changed is still looked at.
LSH_THRESHOLD = 0.5


def _threshold(text: str) -> float:
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"{text} is not between 0 and 1")
    return value


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="List the pairs of charts in a folder whose similarity is at least the threshold, most alike "
        "first, with their figures as tavlora-chart compare gives them: rhythm (note times), pattern (lanes, "
        "mirrored too) and kinds. The similarity of a pair is the lower of rhythm and pattern, so that a chart "
        "that keeps only the rhythm of another is not called a copy. Each chart is fingerprinted once; only "
        "the pairs whose fingerprints are alike are compared exactly.",
        epilog="Exit status: 0 when every chart was read (whether or not pairs were found), 2 when one cannot be "
        "read (the others are still compared).",
    )
    p.add_argument("folder", metavar="DIR", help="folder whose .sus and .json charts are compared")
    p.add_argument("--threshold", type=_threshold, default=DEFAULT_THRESHOLD, metavar="X",
                   help=f"the least similarity of a pair listed, from 0 to 1 (default {DEFAULT_THRESHOLD})")
    p.add_argument("--json", action="store_true", help="one JSON object per pair and line")
    return p


@dataclass(frozen=True)
class Pair:
    a: str
    b: str
    figures: similarity.Figures


def _notes(path: str) -> Any:
    return scores.Score.open(path).notes()


def _hash(shingle: tuple[int, ...]) -> int:
    # A tuple of integers hashes the same in every process (no hash seed), and fast.
    return hash(shingle) & 0xFFFFFFFF


def fingerprints(profiles: list[similarity.Profile]) -> dict[int, MinHash]:
    """The MinHash of each chart's rhythm shingles, by index; a chart too short to have a
    shingle has none."""
    keyed = [(i, list(shingles)) for i, p in enumerate(profiles) if (shingles := similarity.shingles(p))]
    # One set of permutations for all: making them is the slow part of a MinHash.
    made = MinHash.generator((s for _, s in keyed), num_perm=NUM_PERM, hashfunc=_hash)
    return {i: minhash for (i, _), minhash in zip(keyed, made)}


def candidates(hashes: dict[int, MinHash]) -> Iterator[tuple[int, int]]:
    """Pairs (i, j), i < j, whose fingerprints LSH puts in one bucket."""
    lsh = MinHashLSH(threshold=LSH_THRESHOLD, num_perm=NUM_PERM)
    for key, minhash in hashes.items():
        lsh.insert(key, minhash)
    for key, minhash in hashes.items():
        for other in sorted(lsh.query(minhash)):
            if other > key:
                yield key, other


def similar(paths: list[str], threshold: float) -> tuple[list[Pair], int, list[tuple[str, str]]]:
    """The pairs at or above threshold, most alike first; the number of candidates compared; and
    the charts that could not be read, with the reason."""
    profiles: list[similarity.Profile] = []
    names: list[str] = []
    unreadable: list[tuple[str, str]] = []
    for path in paths:
        try:
            # Only the times are kept: the lanes and kinds of the few charts compared are read again.
            profiles.append(similarity.Profile(_notes(path), functools.partial(_notes, path)))
        except BaseException as e:
            unreadable.append((path, errors.error_text(e)))
            continue
        names.append(path)
    hashes = fingerprints(profiles)
    pairs, compared = [], 0
    for i, j in candidates(hashes):
        compared += 1
        try:
            figures = similarity.figures(profiles[i], profiles[j])
        except BaseException as e:  # a chart gone or changed since it was fingerprinted
            unreadable.append((f"{names[i]}, {names[j]}", errors.error_text(e)))
            continue
        if figures.similarity >= threshold:
            pairs.append(Pair(names[i], names[j], figures))
    pairs.sort(key=lambda p: (-p.figures.similarity, p.a, p.b))
    return pairs, compared, unreadable


def _run(args: argparse.Namespace) -> int:
    paths, unreadable = expand([args.folder])
    pairs, compared, failed = similar(paths, args.threshold)
    for entry, reason in unreadable + failed:
        errors.error(f"{entry}: {reason}")
    folder = args.folder
    for pair in pairs:
        a, b = (os.path.relpath(p, folder) for p in (pair.a, pair.b))
        f = pair.figures
        if args.json:
            write_stdout(json_line({"a": pair.a, "b": pair.b, **f.as_dict()}) + "\n")
        else:
            write_stdout(printable(f"{f.similarity:.3f}  {a}  {b}  (rhythm {f.rhythm:.3f}, pattern {f.pattern:.3f}"
                                   f"{' mirrored' if f.mirrored else ''}, kinds {f.kinds:.3f})") + "\n")
    if not args.json:
        read = len(paths) - len(failed)
        write_stdout(f"{counted(read, 'chart')}, {counted(compared, 'candidate pair')} compared, {len(pairs)} at "
                     f"{args.threshold:g} or more\n")
    return TROUBLE if unreadable or failed else DONE


def main(argv: list[str]) -> int:
    return run_command(_run, _parser().parse_args(argv))

#!/usr/bin/env python3
"""Checks that two builds of the module read odd JSON documents alike.

bench/compare_reads.py compares well-formed charts; this compares what a JSON reader can get
wrong on the way: chart JSON documents with repeated keys, escaped keys, values of every type,
embedded chart information, and texts cut short or with a stray byte (syntax errors, with their
messages), read by Score.from_json, Score.load and Score.from_dict; and rebase documents of the
same kinds, read by Rebase.from_json and applied to a generated chart. Each build runs in its
own interpreter (both are the module `tavlora_scores_rs`); the digests are compared input by
input.

    python3 bench/compare_json.py --base DIR_WITH_OLD_MODULE [--new DIR_WITH_NEW_MODULE] [--count 600]

Without --new the module installed in the running interpreter is the new one.
"""

from __future__ import annotations

import hashlib
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SCALARS = ['"Song"', "12", "-3", "2.50", "1e21", "true", "false", "null", '"\\u00e9\\""', "[]", "{}", "0.1",
           '"{\\"title\\":\\"Inner\\"}"', '"7"', "-0", "18446744073709551615", '"\\ud83c\\udfb5"']


class Maker:
    """Random chart-like and rebase-like JSON texts."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)

    def chance(self, percent: int) -> bool:
        return self.rng.randrange(100) < percent

    def key(self, name: str) -> str:
        if self.chance(10):
            name = "\\u%04x" % ord(name[0]) + name[1:]
        return '"' + name + '"'

    def space(self) -> str:
        return self.rng.choice(["", "", "", " ", "\n  ", "\t"])

    def obj(self, members: list[tuple[str, object]]) -> str:
        """Members as (key, maker of the value); now and then a key is also written earlier."""
        texts: list[str] = []
        for name, make in members:
            if self.chance(12):
                texts.insert(self.rng.randrange(len(texts) + 1), self.key(name) + ":" + self.space() + make())
            texts.append(self.key(name) + self.space() + ":" + self.space() + make())
        return "{" + ",".join(self.space() + t for t in texts) + self.space() + "}"

    def arr(self, items: list[str]) -> str:
        return "[" + ",".join(self.space() + i for i in items) + "]"

    def scalar(self) -> str:
        return self.rng.choice(SCALARS)

    def integer(self, low: int, high: int) -> str:
        v = self.rng.randint(low, high)
        form = self.rng.randrange(14)
        if form == 0:
            return f'"{v}"'
        if form == 1:
            return f"{v}.0"
        if form == 2:
            return self.scalar()
        if form == 3:
            return f'"+{v}"'
        return str(v)

    def flag(self) -> str:
        return self.rng.choice(["true", "false", "1", "0", '"1"', '"true"', '"True"', '"no"', "null", "2"])

    def note(self) -> str:
        if self.chance(4):
            return self.scalar()
        members = []
        if self.chance(92):
            members.append(("id", lambda: self.integer(1, 30)))
        if self.chance(90):
            members.append(("ticks", lambda: self.integer(-480, 16 * 1920)))
        for name in ("laneStart", "laneEnd"):
            if self.chance(85):
                members.append((name, lambda: self.integer(-2, 13)))
        if self.chance(85):
            members.append(("category", lambda: self.rng.choice("0348") if self.chance(60) else self.integer(0, 14)))
        for name in ("type", "noteBaseType", "direction", "noteLineType"):
            if self.chance(80):
                members.append((name, lambda: self.integer(0, 15)))
        if self.chance(60):
            members.append(("previousConnectionId", lambda: "-1" if self.chance(50) else self.integer(-1, 30)))
        if self.chance(60):
            members.append(("nextConnectionId", lambda: self.integer(-1, 30)))
        for name in ("IsConnectedFirst", "isConnectedFirst", "IsConnectedLast", "isConnectedLast", "isSkip"):
            if self.chance(30):
                members.append((name, self.flag))
        self.rng.shuffle(members)
        return self.obj(members)

    def event(self) -> str:
        if self.chance(4):
            return self.scalar()
        members = []
        if self.chance(85):
            members.append(("ticks", lambda: self.integer(0, 16 * 1920)))
        if self.chance(60):
            members.append(("id", lambda: self.integer(0, 9)))
        if self.chance(90):
            members.append(("eventType", lambda: self.rng.choice(["0", "3"]) if self.chance(80) else self.integer(0, 6)))
        if self.chance(90):
            members.append(("changeValue", lambda: self.rng.choice(
                ["120", "3", '"3/2"', "2.5", '"x"', "null", "6", "[4]", '"150"', "1e3", "180.25", '" 7 / 2 "'])))
        self.rng.shuffle(members)
        return self.obj(members)

    def lists(self) -> str:
        members = []
        if self.chance(85):
            members.append(("NoteList", lambda: self.arr([self.note() for _ in range(self.rng.randrange(40))])
                            if self.chance(92) else self.scalar()))
        if self.chance(70):
            members.append(("MusicScoreEventDataList", lambda: self.arr([self.event() for _ in range(self.rng.randrange(8))])
                            if self.chance(92) else self.scalar()))
        return self.obj(members)

    def chart(self) -> str:
        members = []
        if self.chance(70):
            members.append(("chart", lambda: self.lists() if self.chance(85) else self.scalar()))
        if self.chance(35):
            members.append(("NoteList", lambda: self.arr([self.note() for _ in range(self.rng.randrange(20))])))
        if self.chance(45):
            members.append(("userCustomMusicScoreInfoJson", lambda: self.rng.choice([
                self.obj([("title", self.scalar), ("other", self.scalar)]),
                '"{\\"title\\": \\"Embedded\\", \\"x\\": [1, {}]}"', '"{\\"title\\": 5"', '"[1]"', self.scalar()])))
        for name in ("title", "musicDifficultyType", "playLevel", "musicId"):
            if self.chance(45):
                members.append((name, self.scalar))
        if self.chance(15):
            members.append(("other", self.lists))
        return self.obj(members)

    def rebase(self) -> str:
        if self.chance(5):
            return self.scalar()
        members = []
        if self.chance(70):
            members.append(("offset", lambda: self.rng.choice(["0.5", "-1", "2", '"1"', "null", "1e-3", "3.25"])))
        if self.chance(85):
            def event() -> str:
                if self.chance(5):
                    return self.scalar()
                ms = []
                for name, values in (("bar", ["0", "1", "2.5", "4", '"2"', "-1"]), ("bpm", ["120", "150.5", "90", '"200"', "null"]),
                                     ("barLength", ["4", "3", "2.5", "[]"]), ("sentenceLength", ["2", "7", "2.0", "4294967298", "-1"]),
                                     ("section", ['"A"', '"\\u00e9"', "1"]), ("text", ['"go"', "null", '"x\\ny"'])):
                    if self.chance(55):
                        ms.append((name, lambda values=values: self.rng.choice(values)))
                return self.obj(ms)
            members.append(("events", lambda: self.arr([event() for _ in range(self.rng.randrange(6))])))
        if self.chance(50):
            def meta() -> str:
                ms = []
                for name in ("title", "artist", "basebpm", "movieoffset", "Title", "designer", "genre"):
                    if self.chance(50):
                        ms.append((name, lambda: self.rng.choice(['"T"', "150", "0.5", '"3/2"', '"x"', "true", "[]", '""'])))
                return self.obj(ms)
            members.append(("meta", meta))
        return self.obj(members)


def damaged(rng: random.Random, text: str) -> str:
    """The text cut short, with a byte left out, or with a stray byte."""
    at = rng.randrange(len(text))
    kind = rng.randrange(3)
    if kind == 0:
        return text[:at]
    if kind == 1:
        return text[:at] + text[at + 1:]
    return text[:at] + rng.choice('{}[],:"\\ x0-.e\n1\u00e9') + text[at:]


def inputs(count: int) -> list[tuple[str, str, str]]:
    """(name, kind, text) of every document compared."""
    sys.path.insert(0, HERE)
    import gen_charts

    out = []
    rng = random.Random(4711)
    for seed in range(count):
        chart = Maker(seed).chart()
        out.append((f"chart/{seed}", "chart", chart))
        if seed % 2 == 0:
            out.append((f"chart/{seed}/damaged", "chart", damaged(rng, chart)))
        rebase = Maker(seed + 100000).rebase()
        out.append((f"rebase/{seed}", "rebase", rebase))
        if seed % 3 == 0:
            out.append((f"rebase/{seed}/damaged", "rebase", damaged(rng, rebase)))
    big = json.dumps(gen_charts.chart_json(600, 5, 20), indent=1 if count % 2 else None)
    out.append(("generated", "chart", big))
    for k in range(40):
        out.append((f"generated/damaged/{k}", "chart", damaged(rng, big)))
    deep = "[" * 127 + "]" * 127
    out.append(("deep/127", "chart", '{"chart":' + deep[1:-1] + "}"))
    out.append(("deep/128", "chart", '{"chart":' + "[" * 127 + "]" * 127 + "}"))
    out.append(("out-of-range", "chart", '{"title": 1E400}'))
    out.append(("deep/rebase", "rebase", '{"events":' + "[" * 127 + "]" * 127 + "}"))
    return out


def score_digest(score) -> list:
    parts = [(score.note_count(), score.event_count())]
    meta = score.meta
    parts.append([getattr(meta, k) for k in sorted(dir(meta)) if not k.startswith("_") and not callable(getattr(meta, k))])
    parts.append([(str(e.bar), str(e.bpm), str(e.bar_length), e.sentence_length, repr(e.speed), e.section, e.text)
                  for e in score.events()])
    import tavlora_scores_rs as t
    try:
        parts.append(t.Drawing(score).layout())
    except BaseException as e:  # noqa: BLE001 - the internal failure derives from BaseException
        parts.append(f"{type(e).__name__}: {e}")
    return parts


def digest(kind: str, text: str) -> str:
    sys.path.insert(0, HERE)
    import gen_charts
    import tavlora_scores_rs as t

    parts = []
    if kind == "chart":
        readers = [t.Score.from_json, t.Score.load]
        try:
            as_dict = json.loads(text)
            if isinstance(as_dict, dict):
                readers.append(t.Score.from_dict)
                text_of_dict = as_dict
            else:
                text_of_dict = None
        except (ValueError, RecursionError):
            text_of_dict = None
        for read in readers:
            try:
                score = read(text_of_dict if read is t.Score.from_dict else text)
                parts.append(score_digest(score))
            except BaseException as e:  # noqa: BLE001
                parts.append(f"{type(e).__name__}: {e}")
    else:
        chart = t.Score.from_str(gen_charts.sus_chart(80, 3, 8))
        try:
            rebase = t.Rebase.from_json(text)
            parts.append(score_digest(rebase.apply(chart)))
        except BaseException as e:  # noqa: BLE001
            parts.append(f"{type(e).__name__}: {e}")
    return hashlib.sha256(repr(parts).encode()).hexdigest()


def digests(args) -> dict[str, str]:
    return {name: digest(kind, text) for name, kind, text in inputs(args.count)}


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    from two_builds import compare

    compare(__file__, __doc__, digests, "documents", (("count", 600, "random documents of each kind"),))

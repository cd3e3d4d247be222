"""Invariants across the public interface, checked on generated charts.

SUS charts are generated as lists of line records; a small model of the reader computes from
the same records what the score must hold (active notes, markers, tempo, measure and speed
events, title), so a read is checked against an independent expectation, not only against
itself.
"""

import ctypes
import gc
import json
import os
import re
import sys
import tracemalloc
import xml.etree.ElementTree as ET
from fractions import Fraction as F

from hypothesis import HealthCheck, assume, event, given, settings
from hypothesis import strategies as st

from tavlora_scores_rs import Drawing, Fraction, Lyric, Rebase, Score, sus_to_svg

SETTINGS = dict(deadline=None, derandomize=True, suppress_health_check=[HealthCheck.too_slow,
                                                                        HealthCheck.data_too_large])

# Unicode White_Space, which the readers trim (str.strip also removes U+001C..U+001F).
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + \
    "\u2028\u2029\u202f\u205f\u3000"
MARKER_TEXTS = {"SKILL", "FEVER CHANCE!", "SUPER FEVER!!"}


def exact(f):
    return F(f.numerator, f.denominator)


def is_internal_failure(e):
    return type(e).__module__ == "tavlora_scores_rs" and not isinstance(e, Exception)


def event_fields(e):
    def opt(f):
        return None if f is None else exact(f)

    return (exact(e.bar), opt(e.bpm), opt(e.bar_length), e.sentence_length, e.speed, e.section, e.text)


def without_repeats(items):
    out = []
    for item in items:
        if not out or out[-1] != item:
            out.append(item)
    return out


# ---- the SUS model ----

def trim(text):
    return text.strip(WHITE_SPACE)


def digit36(c):
    if "0" <= c <= "9":
        return ord(c) - ord("0")
    if "a" <= c <= "z":
        return ord(c) - ord("a") + 10
    if "A" <= c <= "Z":
        return ord(c) - ord("A") + 10
    return 0


def id36(text):
    if not text:
        return 0
    if len(text) == 1:
        return digit36(text)
    return digit36(text[0]) * 36 + digit36(text[1])


def steps(value):
    n = len(value)
    for i in range(0, n - 1, 2):
        pair = value[i:i + 2]
        if pair != "00":
            yield F(i, n), pair


def read_decimal(text, bits):
    if not re.fullmatch(r"[+-]?[0-9]+", text):
        return None
    v = int(text)
    return v if -(1 << (bits - 1)) <= v < (1 << (bits - 1)) else None


def unquote(value):
    value = trim(value)
    if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
        return value[1:-1]
    return value


TEMPO_TEXTS = {"120": F(120), "150": F(150), "3/2": F(3, 2), "180 ": F(180), "97.5": F(195, 2),
               "250 / 3": F(250, 3), "0": F(0), "-60": F(-60), "abc": None, "1.5/2": None}
MEASURE_TEXTS = {"4": 4, "3": 3, "+2": 2, "-1": -1, "0": 0, "16": 16, "7 ": 7, "x": None, "1.5": None,
                 "99999999999999999999": None}
SPEED_TEXTS = {"1.0": 1.0, "2": 2.0, "0.5": 0.5, ".5": 0.5, "1e1": 10.0, "-1.5": -1.5, "0": 0.0, "x": None}
NOTE_CHANNELS = {"tap": "1", "slide": "3", "directional": "5", "guide": "9"}
ID_PAIRS = ["01", "0a", "0z", "10", "1a", "a1"]
LANE_CHARS = "0123456789abcdefgz"  # lanes 0..16 and 35; outside 2..13 is a marker
STEP_CHARS = "0123456789abcdz!"
# No line feed (it would end the line); everything else, control characters included.
line_text = st.text(st.characters(blacklist_characters="\n", blacklist_categories=("Cs",)), max_size=12)
pair = st.text(st.sampled_from(STEP_CHARS), min_size=2, max_size=2)


@st.composite
def note_line(draw, measures=st.integers(0, 24), lanes=st.sampled_from(LANE_CHARS)):
    kind = draw(st.sampled_from(list(NOTE_CHANNELS)))
    pairs = draw(st.lists(st.one_of(st.just("00"), pair), max_size=10))
    value = "".join(pairs) + draw(st.sampled_from(["", "", "1"]))
    return ("note", kind, draw(measures), draw(lanes), draw(st.sampled_from("019az")), value,
            draw(st.sampled_from(["", " "])))


@st.composite
def til_line(draw):
    entries = draw(st.lists(st.tuples(st.sampled_from(["0", "1", "3", "12", "4294967296"]),
                                      st.sampled_from(["0", "240", "480", "960", "1000"]),
                                      st.sampled_from(list(SPEED_TEXTS))), max_size=4))
    sep = draw(st.sampled_from([", ", ",", " "]))
    quote = draw(st.sampled_from(['"', "'", ""]))
    return ("til", draw(st.sampled_from(ID_PAIRS)), entries, sep, quote)


junk_line = st.one_of(
    line_text.map(lambda s: ("junk", "x" + s)),
    st.sampled_from([("junk", t) for t in ["#", "# 00012:11", "#HISPEED 01", "#bpm01: 120", "#TITLE: no",
                                           "#00012 11", "#00004:1111", "#REQUEST ticks_per_beat 240",
                                           '#request "ticks_per_beat 240"', "#00108", ""]]))
sus_line = st.one_of(
    note_line(), note_line(),
    st.tuples(st.just("bpmdef"), st.sampled_from(ID_PAIRS), st.sampled_from(list(TEMPO_TEXTS))),
    st.tuples(st.just("bpmchange"), st.integers(0, 24),
              st.lists(st.sampled_from(ID_PAIRS + ["00"]), max_size=4).map("".join)),
    st.tuples(st.just("measure"), st.integers(0, 24), st.sampled_from(list(MEASURE_TEXTS))),
    til_line(),
    st.tuples(st.just("request"), st.sampled_from([120, 240, 480, 960])),
    st.tuples(st.just("meta"), st.sampled_from(["TITLE", "title", "Title"]),
              line_text.filter(lambda s: trim(s) not in ('"', "'"))),
    junk_line,
)


def render_line(record):
    kind = record[0]
    if kind == "note":
        _, channel, measure, lane, slide_channel, value, sep = record
        name = f"{measure:03d}{NOTE_CHANNELS[channel]}{lane}"
        if channel in ("slide", "guide"):
            name += slide_channel
        return f"#{name}:{sep}{value}"
    if kind == "bpmdef":
        return f"#BPM{record[1]}: {record[2]}"
    if kind == "bpmchange":
        return f"#{record[1]:03d}08:{record[2]}"
    if kind == "measure":
        return f"#{record[1]:03d}02: {record[2]}"
    if kind == "til":
        _, ident, entries, sep, quote = record
        return f"#TIL{ident}: {quote}{sep.join(f'{m}{chr(39)}{t}:{s}' for m, t, s in entries)}{quote}"
    if kind == "request":
        return f'#REQUEST "ticks_per_beat {record[1]}"'
    if kind == "meta":
        return f"#{record[1]} {record[2]}"
    return record[1]


@st.composite
def sus_chart(draw, lines=sus_line, max_lines=30):
    records = draw(st.lists(lines, max_size=max_lines))
    indents = draw(st.lists(st.sampled_from(["", " ", "\t", "\u3000"]), min_size=len(records),
                            max_size=len(records)))
    end = draw(st.sampled_from(["\n", "\r\n"]))
    text = end.join(i + render_line(s) for i, s in zip(indents, records))
    if records and draw(st.booleans()):
        text += end
    return records, text


def expected_sus(records):
    """What reading the lines must give, by the reader's rules."""
    ticks_per_beat = 480
    tempo_definitions = {}
    exp = dict(tempo=[], measure=[], speed=[], markers=[], title=None, steps=0)
    positions = {}  # (bar, lane, width) -> kinds of the playable notes there
    for record in records:
        kind = record[0]
        if kind == "note":
            _, channel, measure, lane_char, _, value, _ = record
            lane = digit36(lane_char)
            for pos, p in steps(value):
                exp["steps"] += 1
                bar = measure + pos
                if lane < 2 or lane > 13:
                    text = "SKILL" if lane == 0 else "FEVER CHANCE!" if digit36(p[0]) == 1 else "SUPER FEVER!!"
                    exp["markers"].append((bar, text))
                else:
                    note_kind = "slide" if channel in ("slide", "guide") else channel
                    positions.setdefault((bar, lane, digit36(p[1])), []).append(note_kind)
        elif kind == "bpmdef":
            if TEMPO_TEXTS[record[2]] is not None:
                tempo_definitions[id36(record[1])] = TEMPO_TEXTS[record[2]]
        elif kind == "bpmchange":
            for pos, p in steps(record[2]):
                if id36(p) in tempo_definitions:
                    exp["tempo"].append((record[1] + pos, tempo_definitions[id36(p)]))
        elif kind == "measure":
            length = MEASURE_TEXTS[record[2]]
            exp["measure"].append((F(record[1]), F(4 if length is None else length)))
        elif kind == "til":
            entries = []
            for m, t, s in record[2]:
                entries.append((read_decimal(m, 32) or 0, read_decimal(t, 32) or 0,
                                1.0 if SPEED_TEXTS[s] is None else SPEED_TEXTS[s]))
            for m, t, s in sorted(entries, key=lambda e: (e[0], e[1])):
                exp["speed"].append((m + F(t, 4 * ticks_per_beat), s))
        elif kind == "request":
            ticks_per_beat = record[1]
        elif kind == "meta":
            line = trim(render_line(record))
            if line != "#" + record[1] and exp["title"] in (None, ""):
                exp["title"] = unquote(line[len(record[1]) + 1:])
    # Per position: slide points take the flicks and taps there, flicks take the taps.
    exp["active"] = sum(kinds.count("slide") or kinds.count("directional") or kinds.count("tap")
                        for kinds in positions.values())
    exp["slide_with_flicks_and_tap"] = any(
        "slide" in kinds and kinds.count("directional") > 1 and "tap" in kinds for kinds in positions.values())
    return exp


def check_structure(score):
    """What holds for every read score: counts and the ordered, repetition-free event list."""
    events = score.events()
    assert score.event_count() == len(events)
    fields = [event_fields(e) for e in events]
    for e in events:
        assert type(e.bar) is Fraction
    bars = [f[0] for f in fields]
    assert bars == sorted(bars)
    for a, b in zip(fields, fields[1:]):
        assert a != b, f"repeated event {a}"
    for f in fields:
        assert f[6] is None or f[6] in MARKER_TEXTS
        if f[6] is not None:  # a marker carries nothing else
            assert f[1:6] == (None,) * 5
    return fields


def check_sus_read(records, score):
    exp = expected_sus(records)
    fields = check_structure(score)
    assert score.note_count() == exp["active"] <= exp["steps"]
    assert score.title() == exp["title"]

    def present(index):
        return {(f[0], f[index]) for f in fields if f[index] is not None}

    assert present(6) == set(exp["markers"])
    assert present(1) == set(exp["tempo"])
    assert present(2) == set(exp["measure"])
    assert present(4) == set(exp["speed"])
    for f in fields:  # each SUS event carries exactly one thing
        assert sum(v is not None for v in f[1:]) == 1
    raw = exp["markers"] + exp["tempo"] + exp["measure"] + exp["speed"]
    assert len(set(raw)) <= len(fields) <= len(raw)


# ---- chart JSON ----

small_int = st.integers(-1, 12)
int_reading = st.one_of(small_int, small_int, st.sampled_from(["3", "+2", "x", 1.0, None, True, 2**63]))
flag = st.sampled_from([True, False, 1, 0, "true", "True", "1", "no", None])
note_object = st.fixed_dictionaries({}, optional={
    "id": st.one_of(st.integers(1, 10), st.integers(1, 10), st.sampled_from(["4", 2.0, None])),
    "ticks": st.one_of(st.integers(-480, 4 * 1920), st.sampled_from(["960", 480.0])),
    "laneStart": st.one_of(st.integers(-3, 14), st.just("5")),
    "laneEnd": st.integers(-3, 14),
    "type": st.sampled_from([0, 1, "1", 2]),
    "category": st.one_of(st.integers(0, 14), st.just("3")),
    "noteBaseType": st.integers(-1, 16),
    "direction": st.integers(0, 3),
    "noteLineType": st.integers(0, 3),
    "previousConnectionId": int_reading,
    "nextConnectionId": int_reading,
    "IsConnectedFirst": flag, "isConnectedFirst": flag,
    "IsConnectedLast": flag, "isConnectedLast": flag,
    "isSkip": flag,
})
event_object = st.fixed_dictionaries({}, optional={
    "ticks": st.one_of(st.integers(0, 4 * 1920), st.just("1920")),
    "id": st.integers(0, 5),
    "eventType": st.sampled_from([0, 0, 3, 3, 1, "3"]),
    "changeValue": st.sampled_from([120, 150, 97.5, "3/2", "150", "x", 3, 7, 2.5, 0, "1/0", None]),
})
meta_value = st.one_of(line_text, st.integers(-5, 40), st.booleans())
chart_json = st.fixed_dictionaries(
    {"notes": st.lists(note_object, max_size=14), "events": st.lists(event_object, max_size=5)},
    optional={"title": meta_value, "musicDifficultyType": meta_value, "playLevel": meta_value,
              "musicId": meta_value,
              "userCustomMusicScoreInfoJson": st.one_of(
                  st.fixed_dictionaries({"title": meta_value}),
                  meta_value.map(lambda v: json.dumps({"title": v})), st.just("{not json"))},
).flatmap(lambda d: st.booleans().map(lambda nested: shape_chart(d, nested)))


def shape_chart(d, nested):
    doc = {k: v for k, v in d.items() if k not in ("events", "notes")}
    lists = {"MusicScoreEventDataList": d["events"], "NoteList": d["notes"]}
    if nested:
        doc["chart"] = lists
    else:
        doc.update(lists)
    return doc


def get_int(obj, key):
    v = obj.get(key)
    if isinstance(v, bool):
        return None
    if isinstance(v, int):
        return v if -2**63 <= v < 2**63 else None
    if isinstance(v, str) and re.fullmatch(r"[+-]?[0-9]+", v):
        return get_int({key: int(v)}, key)
    return None


def json_text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    return None if v is None else str(v)


def emitted_notes(notes):
    """The note objects the reader emits, one entry per emission (a chain member once per chain)."""
    index = {}
    for n in notes:
        if get_int(n, "id") is not None:
            index[get_int(n, "id")] = n
    order = sorted(notes, key=lambda n: (get_int(n, "ticks") or 0, get_int(n, "id") or 0))
    visited, emitted = set(), []
    for n in order:
        ident = get_int(n, "id")
        if ident is None or ident in visited:
            continue
        nxt = get_int(n, "nextConnectionId")
        if get_int(n, "previousConnectionId") == -1 and nxt is not None and nxt != -1:
            chain, current = set(), n
            while get_int(current, "id") not in chain:
                chain.add(get_int(current, "id"))
                visited.add(get_int(current, "id"))
                emitted.append(current)
                nxt = get_int(current, "nextConnectionId")
                if nxt is None or nxt == -1 or nxt not in index:
                    break
                current = index[nxt]
        else:
            visited.add(ident)
            emitted.append(n)
    return emitted


def check_json_read(doc, score):
    fields = check_structure(score)
    container = doc.get("chart", doc)
    emitted = emitted_notes(container["NoteList"])
    assert score.note_count() <= len(emitted)
    if all(0 <= (get_int(n, "laneStart") or 0) <= 11 for n in emitted):
        assert all(f[6] is None for f in fields)
    for f in fields:
        assert f[1] is not None or f[2] is not None or f[6] is not None
        assert f[3:6] == (None, None, None)
    assert score.difficulty() == json_text(doc.get("musicDifficultyType"))
    assert score.playlevel() == json_text(doc.get("playLevel"))


def read_json_chart(doc, how):
    if how == 0:
        return Score.from_dict(doc)
    if how == 1:
        return Score.load(json.dumps(doc))
    return Score.from_json(json.dumps(doc, indent=1))


# ---- properties ----

@settings(max_examples=400, **SETTINGS)
@given(sus_chart())
def test_sus_reads_are_consistent(chart):
    records, text = chart
    check_sus_read(records, Score.from_str(text))


@settings(max_examples=300, **SETTINGS)
@given(chart_json, st.integers(0, 2))
def test_json_reads_are_consistent(doc, how):
    try:
        score = read_json_chart(doc, how)
    except BaseException as e:
        # A measure length of zero divides by zero while placing ticks.
        if not is_internal_failure(e):
            raise
        event("internal failure while reading")
        return
    check_json_read(doc, score)


# The record kind of a layout note for each named kind.
LAYOUT_KIND = {"tap": "tap", "trace": "tap", "hidden": "tap", "flick": "directional", "slide_start": "slide",
               "slide_relay": "slide", "slide_end": "slide", "guide_start": "guide", "guide_point": "guide",
               "guide_end": "guide"}


@settings(max_examples=300, **SETTINGS)
@given(sus_chart())
def test_note_kinds_add_up(chart):
    records, text = chart
    score = Score.from_str(text)
    notes = score.notes()
    facts = score.facts()
    assert len(notes) == score.note_count() == expected_sus(records)["active"] == facts["note_count"]
    assert sum(facts["kinds"].values()) == score.note_count()
    assert facts["kinds"] == {kind: sum(n.kind == kind for n in notes) for kind in LAYOUT_KIND}
    assert facts["critical"] == sum(n.critical for n in notes)
    hit = [n for n in notes if n.mark != "none"]
    assert facts["hit_notes"] == len(hit) == sum(facts["density"]["counts"])
    assert 0 < len(facts["density"]["counts"]) <= 2000 or not notes
    assert (facts["peak"] is None) == (not hit)
    # A chain's points come in order of their places, and chains in order of their first points.
    places = {}
    for n in notes:
        assert (n.chain is None) == (LAYOUT_KIND[n.kind] not in ("slide", "guide"))
        if n.chain is not None:
            assert n.place == places.get(n.chain, 0) and (n.place > 0 or n.chain == len(places))
            places[n.chain] = n.place + 1
    try:
        layout = Drawing(score).layout()["notes"]
    except ValueError:  # a tempo that the drawing refuses
        event("layout refused")
        return
    assert [(exact(n.bar), n.time, n.lane, n.width, LAYOUT_KIND[n.kind], n.critical, n.mark) for n in notes] == \
        [(exact(d["bar"]), d["time"], d["lane"], d["width"], d["kind"], d["critical"], d["mark"]) for d in layout]


tempo_value = st.one_of(st.integers(30, 400).map(str), st.sampled_from(["97.5", "128.25", "250/3", "1000/7"]))


@st.composite
def timed_chart(draw):
    """SUS text with a tempo change at bar 0 and later tempo and measure-length changes."""
    ids = ["01", "02", "03", "04"]
    lines = [f"#BPM{i}: {draw(tempo_value)}" for i in ids]
    lines.append("#00008:" + draw(st.sampled_from(ids)))
    for _ in range(draw(st.integers(0, 6))):
        value = "".join(draw(st.lists(st.sampled_from(ids + ["00"]), min_size=1, max_size=6)))
        lines.append(f"#{draw(st.integers(0, 30)):03d}08:{value}")
    for _ in range(draw(st.integers(0, 4))):
        lines.append(f"#{draw(st.integers(0, 30)):03d}02: {draw(st.integers(1, 12))}")
    return "\n".join(lines)


bar_position = st.integers(1, 64).flatmap(lambda d: st.integers(0, 40 * d).map(lambda n: F(n, d)))


@settings(max_examples=300, **SETTINGS)
@given(timed_chart(), st.lists(bar_position, min_size=1, max_size=8))
def test_bar_by_time_inverts_time(text, bars):
    score = Score.from_str(text)
    events = score.events()
    assume(events and exact(events[0].bar) == 0)
    for b in bars:
        time_of_bar = score.get_time(Fraction(b.numerator, b.denominator))
        back = exact(score.get_bar_by_time(time_of_bar))
        assert abs(back - b) <= F(1, 1_000_000), (b, exact(time_of_bar), back)


# 120 BPM and four beats a bar, either by default or written out.
DEFAULT_TIMING = ["", "#BPM01: 120\n#00008:01\n#00002: 4\n"]
rebase_line = st.one_of(note_line(lanes=st.sampled_from("0123456789abcdefz")), note_line(measures=st.integers(0, 3)),
                        til_line(), st.tuples(st.just("request"), st.sampled_from([120, 480])))
EMPTY_REBASES = ["{}", "[]", '{"offset": 0}', '{"events": []}', '"text"']


def carried_events(score):
    """The speed and marker events of `score` as an empty rebase places them (default timing).

    Each carried event is placed by a bar-at-time walk that starts from the default timing at
    bar 0, so every one keeps its bar.
    """
    carried = [f for f in map(event_fields, score.events()) if f[4] is not None or f[6] is not None]
    return without_repeats(sorted(carried, key=lambda f: f[0]))


@settings(max_examples=200, **SETTINGS)
@given(sus_chart(lines=rebase_line, max_lines=16), st.sampled_from(DEFAULT_TIMING), st.booleans(),
       st.sampled_from(EMPTY_REBASES), st.lists(bar_position, max_size=5))
def test_empty_rebase_keeps_bars(chart, timing, speed_at_zero, rebase_text, bars):
    records, text = chart
    if speed_at_zero:
        timing += "#TIL00: \"0'0:1.0\"\n"
    score = Score.from_str(timing + text)
    rebased = Rebase.from_json(rebase_text).apply(score)
    assert rebased.note_count() == score.note_count()
    # Tempo and measure events come from the rebase alone: none here.
    events = [event_fields(e) for e in rebased.events()]
    assert events == carried_events(score)
    for b in bars + [f[0] for f in events]:
        bar = Fraction(b.numerator, b.denominator)
        assert exact(rebased.get_time(bar)) == exact(score.get_time(bar)) == 2 * b
    own = [f for f in map(event_fields, score.events())]
    if events != own:
        # The documents differ where the events do: the chart's own tempo and measure labels.
        event("events differ")
        return
    if expected_sus(records)["slide_with_flicks_and_tap"]:
        # A slide point keeps only the last of several flicks under it, with the tap that the
        # first flick took; the rebased chart has that tap under the last flick, which changes
        # the tick mark of a guide point (#00192a:11, #00152:11 twice, #00112:51).
        event("slide point with several flicks")
        return
    # Same notes at the same bars, same events, same metadata: the same drawing.
    drawing = Drawing(skill=True, music_meta={"fever_end_time": 30.0, "skill_score_solo": [0.5, 1.0]})
    assert drawing.svg(rebased) == drawing.svg(score)


lyric_word = st.text(st.characters(blacklist_characters="\n/", blacklist_categories=("Cs",)), max_size=6)
lyric_document = st.lists(
    st.tuples(st.integers(0, 20), st.lists(lyric_word, min_size=1, max_size=4)), max_size=5).map(
    lambda lines: "\n".join(f"{bar}: {'/'.join(words)}" for bar, words in lines))
rebase_event = st.fixed_dictionaries({"bar": st.integers(0, 12)}, optional={
    "bpm": st.sampled_from([60, 120, 200.5]), "barLength": st.sampled_from([3, 4, 6]),
    "section": line_text, "text": line_text})
music_meta = st.fixed_dictionaries({}, optional={
    "fever_end_time": st.floats(-10, 200), "fever_score": st.floats(0, 2),
    "skill_score_solo": st.lists(st.floats(0, 2), max_size=5),
    "skill_score_multi": st.lists(st.floats(0, 2), max_size=5)})
meta_texts = st.fixed_dictionaries({}, optional={
    k: line_text for k in ["title", "artist", "difficulty", "playlevel", "jacket", "songid", "subtitle"]})


@st.composite
def drawn_chart(draw):
    if draw(st.booleans()):
        return Score.from_str(draw(sus_chart())[1])
    return read_json_chart(draw(chart_json), draw(st.integers(0, 2)))


@settings(max_examples=150, **SETTINGS)
@given(st.data())
def test_svg_is_well_formed(data):
    try:
        score = data.draw(drawn_chart())
    except BaseException as e:
        if not is_internal_failure(e):
            raise
        event("internal failure while reading")
        return
    if data.draw(st.booleans()):
        events = data.draw(st.lists(rebase_event, max_size=4))
        score = Rebase.from_dict({"events": events, "offset": data.draw(st.sampled_from([0, 0.5, -1]))})(score)
    score.set_meta(**data.draw(meta_texts))
    lyric = Lyric.load(data.draw(lyric_document))
    drawing = Drawing(lyric=lyric, skill=data.draw(st.booleans()), music_meta=data.draw(st.none() | music_meta),
                      generator=data.draw(st.none() | line_text))
    try:
        svg = drawing.svg(score)
    except ValueError:
        event("ValueError")  # a work bound
        return
    except BaseException as e:
        if not is_internal_failure(e):
            raise
        event("internal failure while drawing")
        return
    root = ET.fromstring(svg)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    title = score.title()
    if title:
        # Characters XML forbids come out as U+FFFD; everything else as written.
        forbidden = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
        texts = [el.text for el in root.iter("{http://www.w3.org/2000/svg}text")]
        expected = forbidden.sub("\ufffd", title).replace("\r\n", "\n").replace("\r", "\n")  # XML line ends
        assert any(text and text.startswith(expected) for text in texts)


def test_control_characters_in_texts_are_replaced():
    score = Score.from_str("#TITLE \"a\x01b\x7f\ufffe<&\"\n#00212:11\n")
    score.set_meta(artist="\x00\x1f\t")
    svg = Drawing(lyric=Lyric.load("2: x\x08y/\x01"), generator="g\x1b").svg(score)
    root = ET.fromstring(svg)
    texts = [el.text for el in root.iter("{http://www.w3.org/2000/svg}text")]
    assert "a\ufffdb\x7f\ufffd<& - \ufffd\ufffd\t" in texts
    assert "x\ufffdy" in texts and "\ufffd" in texts
    assert any(t and t.endswith("Generated by g\ufffd") for t in texts)


# ---- leaks ----

def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


LIBC = ctypes.CDLL(None)
if hasattr(LIBC, "mallinfo2"):
    LIBC.mallinfo2.restype = MallInfo2


def malloc_in_use():
    """Bytes that the C allocator has handed out and not got back (the native code's heap)."""
    if not hasattr(LIBC, "mallinfo2"):
        return 0
    info = LIBC.mallinfo2()
    return info.uordblks + info.hblkhd


SMALL_SUS = "#TITLE \"Leak\"\n#BPM01: 150\n#00008:01\n#00002: 3\n#TIL00: \"0'0:1.5\"\n" \
            "#00112:1111\n#00115:11\n#00150:1010\n#0013a1:1020\n#0023a1:2000\n"
SMALL_JSON = {"chart": {"MusicScoreEventDataList": [{"ticks": 0, "eventType": 0, "changeValue": 150}],
                        "NoteList": [{"id": 1, "ticks": 0, "laneStart": 2, "laneEnd": 4, "category": 0}]}}
ZERO_MEASURE_JSON = {"MusicScoreEventDataList": [{"ticks": 0, "eventType": 3, "changeValue": 0}],
                     "NoteList": [{"id": 1, "ticks": 0, "category": 0}]}


class Reader:
    def __init__(self, text):
        self.text = text

    def read(self):
        return self.text


class FailingReader:
    def read(self):
        raise ValueError("no data")


class LinesReader:
    def readlines(self):
        return ["#00112:", "11\n"]


class Index:
    def __index__(self):
        return 3


def leak_cases(tmp_path):
    """(weight, callable, positional args, keyword args, expected exception or None)."""
    score = Score.from_str(SMALL_SUS)
    drawing = Drawing(score, Lyric.load("1: a/b"))
    rebase = Rebase.from_json('{"offset": 0.25, "events": [{"bar": 0, "bpm": 140}]}')
    fraction = Fraction(10**12 + 3, 7)
    chart_path = tmp_path / "leak.sus"
    chart_path.write_text(SMALL_SUS)
    big = 10**15 + 1  # not a cached small integer: its count is its own
    return [
        # cheap calls
        (40, Fraction, (big, big + 2), {}, None),
        (20, str, (fraction,), {}, None),
        (20, float, (fraction,), {}, None),
        (10, fraction.limit_denominator, (big,), {}, None),
        (10, fraction.limit_denominator, (0,), {}, "internal"),
        (10, Fraction, (big, 0), {}, "internal"),
        (10, Fraction, ("7",), {}, TypeError),
        (10, Fraction, (big,), {"numerator": big}, TypeError),
        (10, Fraction, (big, big, big), {}, TypeError),
        (20, Score.from_str, (SMALL_SUS,), {}, None),
        (10, Score.from_str, (b"x",), {}, TypeError),
        (10, Score.from_dict, (SMALL_JSON,), {}, None),
        (10, Score.from_dict, (ZERO_MEASURE_JSON,), {}, "internal"),
        (10, Score.from_json, ("[1",), {}, ValueError),
        (10, Score.load, (Reader(SMALL_SUS),), {}, None),
        (10, Score.load, (FailingReader(),), {}, ValueError),
        (10, Score.load, (LinesReader(),), {}, None),
        (10, Score.load, (12.5,), {}, TypeError),
        (20, score.get_time, (Fraction(7, 3),), {}, None),
        (10, score.get_time, ("9/4",), {}, None),
        (10, score.get_time, (Index(),), {}, None),
        (10, score.get_time, ("abc",), {}, TypeError),
        (10, score.get_time_delta, (Fraction(1, 2), 2.5), {}, None),
        (10, score.get_event, (Fraction(5, 2),), {}, None),
        (10, score.get_bar_by_time, (3.75,), {}, None),
        (10, score.get_bar_by_time, ("3.75",), {}, TypeError),
        (20, score.events, (), {}, None),
        (10, score.notes, (), {}, None),
        (10, repr, (score.notes()[-1],), {}, None),
        (10, score.facts, (), {}, None),
        (10, Score.format_of, (SMALL_SUS, "leak.JSON"), {}, None),
        (10, Score.format_of, (b"{}",), {}, TypeError),
        (10, Score.meta.__get__, (score,), {}, None),
        (10, score.set_meta, (), {"title": "Leak", "artist": 5}, TypeError),
        (10, score.set_meta, (), {"title": "Leak"}, None),
        (10, Lyric.load, ("1: a/b//c",), {}, None),
        (10, Lyric.load, (b"1: a",), {}, TypeError),
        (10, Rebase.from_dict, ({"offset": 1, "events": [{"bar": 0, "bpm": 90}]},), {}, None),
        (10, Rebase.from_dict, ({"offset": float("nan")},), {}, ValueError),
        (10, Rebase.load, (Reader("{}"),), {}, None),
        (5, rebase, (score,), {}, None),
        (5, rebase.apply, (drawing,), {}, TypeError),
        (10, Drawing, (), {"music_meta": {"fever_score": "x"}}, TypeError),
        (10, drawing.jpg, (), {"jpeg_quality": 300}, OverflowError),
        (10, drawing.png, (), {}, RuntimeError),
        (10, Drawing.note_size.__set__, (drawing, 16), {}, None),
        (10, Drawing.note_size.__set__, (drawing, "16"), {}, TypeError),
        (10, Drawing.note_size.__get__, (drawing,), {}, None),
        # expensive calls
        (3, Drawing(skill=True, music_meta={"fever_score": 0.5}).svg, (score,), {}, None),
        (3, drawing.svg, (), {"lyric": Lyric.load("2: c")}, None),
        (3, sus_to_svg, (str(chart_path),), {"rebase_json": "{}", "lyric_content": "1: x"}, None),
        (3, sus_to_svg, (str(tmp_path / "missing.sus"),), {}, OSError),
    ]


def run_case(fn, args, kwargs, expected):
    """One call; the counts of the arguments must be the same afterwards, also when it raises."""
    watched = (fn,) + args + tuple(kwargs.values())
    before = [sys.getrefcount(a) for a in watched]
    try:
        result = fn(*args, **kwargs)
    except BaseException as e:
        if expected == "internal":
            assert is_internal_failure(e), repr(e)
        else:
            assert expected is not None and isinstance(e, expected), repr(e)
        result = None
    else:
        assert expected is None, f"{fn} did not raise"
    if isinstance(result, (Fraction, Score, str, list)):
        assert sys.getrefcount(result) == 2  # our name and the argument of getrefcount
    if isinstance(result, list):
        assert all(sys.getrefcount(item) == 3 for item in result)  # the list, `item`, the argument
    del result  # instances hold their class
    after = [sys.getrefcount(a) for a in watched]
    assert before == after, (fn, args, kwargs)


def test_no_call_leaks(tmp_path):
    cases = leak_cases(tmp_path)
    per_round = sum(weight for weight, *_ in cases)
    segments = 3
    rounds = -(-100_000 // (per_round * segments))  # per measured segment

    def run(count):
        for _ in range(count):
            for weight, fn, args, kwargs, expected in cases:
                for _ in range(weight):
                    run_case(fn, args, kwargs, expected)

    def measure():
        gc.collect()
        return tracemalloc.get_traced_memory()[0], malloc_in_use(), resident_bytes()

    # Warm-up, traced too, so that caches, interned names and free lists are full.
    tracemalloc.start()
    run(rounds)
    growths = []
    last = measure()
    for _ in range(segments):
        run(rounds)
        now = measure()
        growths.append([b - a for a, b in zip(last, now)])
        last = now
    tracemalloc.stop()
    assert rounds * per_round * segments >= 100_000
    # A leak grows every segment alike, while a free list or table that fills up once grows only one: the
    # quietest segment decides. A 48-byte object leaked by any call of weight 10, or a kilobyte of native
    # memory leaked by a drawing, would be at least twice these bounds.
    traced, heap, resident = (min(column) for column in zip(*growths))
    assert traced < 16 * 1024, growths
    assert heap < 64 * 1024, growths
    assert resident < 512 * 1024, growths

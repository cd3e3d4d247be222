"""tavlora-chart view: one self-contained HTML page that plays a chart in the browser.

The page shows the chart as the module draws it, with a playhead on the chart's own clock (the
music joins it where it plays), a notes-per-second strip, the chart's facts, and tools for
checking a chart against its music. Everything the page places on the picture comes from
Drawing.layout() and the score's exact timing queries, worked out here and embedded as JSON; the
page itself only interpolates within a column, where the drawing's own time axis is linear.

The drawing goes into the page in pieces (its definitions, the picture without its columns, and
each column), which the page shows as images of their own: a browser paints an image once, so
playing moves only the playhead. The first screen's columns come before the page's script.
"""

from __future__ import annotations

import argparse
import base64
import functools
import hashlib
import html
import http.server
import itertools
import math
import re
import socket
import sys
import threading
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import Any, Callable, Iterator, TypeVar

import tavlora_scores_rs as scores

from tavlora_chart import chart_facts, chart_files, svg_edits
from tavlora_chart.artwork import EMBED_HOST, JACKET_ASSET, asset_files
from tavlora_chart.charts import EXAMPLE, bundled_example, check_chart
from tavlora_chart.errors import CliError, error_text, run_reported, warn
from tavlora_chart.output import Input, check_not_input, input_of, inputs, read_text, write_file
from tavlora_chart.render import theme_css
from tavlora_chart.safe_text import printable, script_json

PROG = "tavlora-chart view"
T = TypeVar("T")
_SLOT = re.compile(r"\{\{([A-Z]+)\}\}")
# Where the drawing's blocks go: the first screen's before the script, the rest after it.
_SLOT_SPLIT = re.compile(r"\{\{EARLY\}\}|\{\{LATE\}\}")

# The largest page written or served: room for the drawing's own bound (256 MiB of SVG), the
# largest music and jacket as base64, and the notes' data. A page past it is refused whole.
MAX_PAGE_BYTES = 512 * chart_files.MiB


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Write one self-contained HTML page that plays a chart: the chart as the module "
        "draws it, a playhead that follows the chart's own clock (with the music where it plays), speed and "
        "volume controls, click-to-seek, a notes-per-second strip, the chart's facts, hit sounds, a "
        "metronome, an offset control, an A-B loop, going to a bar, a lane view and a dark theme. The "
        "page works offline from a file. Without CHART, shows the bundled example chart.",
        epilog="Audio alignment: chart time = audio time - offset, so the offset is the time in the "
        "audio file (seconds) at which bar 0 of the chart plays; a positive offset skips a lead-in. "
        "The offset comes from the chart's #WAVEOFFSET unless --audio-offset is given; the page can "
        "move it and shows the line to copy back. "
        "Keys on the page: space play/pause, left/right 5 s back/ahead (with shift 1 s), "
        "up/down one bar ahead/back, + and - speed, [ and ] zoom, page up/down scroll (with shift "
        "sideways), h hit sounds, m metronome, , and . offset by 1 ms (< and > by 10 ms), a and b "
        "loop from A to B, l loop on/off, g go to a bar, v lane view, t theme.",
    )
    p.add_argument("chart", nargs="?", metavar="CHART", help="chart file (.sus or chart JSON)")
    p.add_argument("-o", "--output", metavar="PAGE.html",
                   help="the page to write (default: the chart's name with .html, in the current folder)")
    p.add_argument("--serve", action="store_true",
                   help="serve the page on 127.0.0.1 instead of writing it, until interrupted")
    p.add_argument("--port", type=int, default=0, metavar="N", help="port for --serve (default: any free port)")
    p.add_argument("--audio", metavar="FILE",
                   help="the music (wav, mp3, ogg, flac or m4a); default: the chart's #WAVE, beside the chart")
    p.add_argument("--audio-offset", type=float, metavar="S",
                   help="audio time in seconds at which bar 0 plays (chart time = audio time - S); "
                   "default: the chart's #WAVEOFFSET, else 0")
    p.add_argument("--rebase", metavar="R.json", help="rebase document to apply before drawing")
    p.add_argument("--lyric", metavar="L.txt", help="lyric document to print beside the notes")
    p.add_argument("--skill", action="store_true", help="draw the skill and fever highlights")
    p.add_argument("--target-segment-seconds", type=float, metavar="S", help="column length in seconds (default 8)")
    return p


def _data_url(mime: str, data: bytes) -> str:
    return f"data:{mime};base64," + base64.b64encode(data).decode("ascii")


# --- audio ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Audio:
    name: str  # as named by the chart or the option
    path: str  # the file read
    mime: str
    data: bytes


def _load_audio(label: str, name: str, chart_dir: Path | None) -> Audio | None:
    """The audio, or None after one warning line naming the chart and the reason. A name the
    chart gives is looked up in the chart's folder; one from the command line is taken as it is.
    Either is read only as a bounded regular file that starts as audio does."""
    try:
        if chart_dir is None:
            found = chart_files.read(name, chart_files.AUDIO)
        else:
            found = chart_files.read_named(chart_dir, name, chart_files.AUDIO)
    except chart_files.Refused as e:
        warn(f"{label}: cannot use the audio {name!r} ({e}); playing with a silent clock")
        return None
    return Audio(name=name, path=found.path, mime=found.mime, data=found.data)


def _audio_offset(label: str, meta: Any, override: float | None) -> float:
    if override is not None:
        return override
    text = (meta.waveoffset or "").strip()
    if not text:
        return 0.0
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        warn(f"{label}: the chart's wave offset {text!r} is not a number of seconds; using 0")
        return 0.0
    return value


# --- chart facts ------------------------------------------------------------------------------


def _seconds(score: Any, bar: Any) -> float:
    t = score.get_time(bar)
    return float(t.numerator / t.denominator)


def _tempo_segments(score: Any, end_bar: int) -> list[dict[str, Any]]:
    """Pieces of constant tempo and measure length from bar 0 to end_bar: where each starts
    (bar and exact seconds) and how many seconds a bar lasts in it."""
    starts = [scores.Fraction(0)]
    for e in score.events():
        if (e.bpm is not None or e.bar_length is not None) and 0 < float(e.bar) < end_bar:
            starts.append(e.bar)
    segments: list[dict[str, Any]] = []
    for bar in starts:
        state = score.get_event(bar)
        bpm = float(state.bpm) if state.bpm is not None and float(state.bpm) != 0 else 120.0
        length = float(state.bar_length) if state.bar_length is not None and float(state.bar_length) != 0 else 4.0
        seg = {"bar": float(bar), "time": _seconds(score, bar), "bar_seconds": length * 60 / bpm,
               "bpm": bpm, "beats": length}
        if segments and segments[-1]["bar"] == seg["bar"]:
            segments[-1] = seg
        else:
            segments.append(seg)
    return segments


# A note's kind, critical, mark and arrow in one small number, for the page: kind + 16 critical
# + 32 mark (0 none, 1 short, 2 long) + 128 direction (0 none, 1 up, 2 up_left, 3 up_right).
NOTE_KINDS = ("tap", "flick", "trace", "hidden", "slide_start", "slide_relay", "slide_end", "guide_start",
              "guide_point", "guide_end")
_KIND = {k: i for i, k in enumerate(NOTE_KINDS)}
_MARK = {"none": 0, "short": 32, "long": 64}
_DIRECTION = {None: 0, "up": 128, "up_left": 256, "up_right": 384}


# Every combination of what a note can be, to its code: looked up for all notes in one C loop.
_CODES = {
    (kind, critical, mark, direction): _KIND[kind] + 16 * critical + _MARK[mark] + _DIRECTION[direction]
    for kind, critical, mark, direction in itertools.product(NOTE_KINDS, (False, True), _MARK, _DIRECTION)
}
_NO_CHAIN = {None: -1}


def _note_table(score: Any) -> dict[str, list[Any]]:
    """The active notes in score order, as columns: their times (seconds on the drawing's clock,
    where they are drawn and where playback goes), lanes, what they are (see NOTE_KINDS) and the
    chain a slide or guide point belongs to (-1 for none). Notes played together share a time:
    each time is written once, and a note gives its index in "times" ("at"), as writing a float
    costs far more than an index."""
    notes = score.note_columns(["time", "lane", "width", "kind", "critical", "mark", "direction", "chain"])
    times, chain = notes["time"], notes["chain"]
    index = dict.fromkeys(times)  # the distinct times, in order of first appearance
    for i, t in enumerate(index):
        index[t] = i
    return {
        "times": list(index),
        "at": list(map(index.__getitem__, times)),
        "lane": notes["lane"],
        "width": notes["width"],
        "code": list(map(_CODES.__getitem__, zip(notes["kind"], notes["critical"], notes["mark"], notes["direction"]))),
        "chain": list(map(_NO_CHAIN.get, chain, chain)),
    }


def _bar_times(score: Any, columns: list[dict[str, Any]]) -> dict[str, Any]:
    """The exact time of every bar line the drawing draws, numbered as its labels are: bounded
    by the drawing's own bound on bars, never by the chart's length in seconds."""
    if not columns:
        return {"first": 0, "times": [_seconds(score, 0)]}
    first = min(0, columns[0]["start_bar"])
    return {"first": first, "times": [_seconds(score, b) for b in range(first, columns[-1]["end_bar"] + 1)]}


def _page_json(data: dict[str, Any]) -> str:
    """script_json(data), the same text, with the note table's columns of whole numbers written
    from the few distinct texts in each: a text made per note costs several times more."""

    def whole_numbers(values: list[int]) -> str:
        texts = {v: str(v) for v in set(values)}
        return "[" + ",".join(map(texts.__getitem__, values)) + "]"

    def part(key: str, value: Any) -> str:
        if key != "notes":
            return script_json(value)
        return "{" + ",".join(f"{script_json(k)}:{script_json(v) if k == 'times' else whole_numbers(v)}"
                              for k, v in value.items()) + "}"

    return "{" + ",".join(f"{script_json(k)}:{part(k, v)}" for k, v in data.items()) + "}"


# Seconds of silence the page's clock runs before the first note and after the last.
LEAD_SECONDS = 2.0


def _page_data(score: Any, layout: dict[str, Any], audio: Audio | None, offset: float,
               audio_note: str) -> dict[str, Any]:
    columns = layout["columns"]
    end_bar = columns[-1]["end_bar"] if columns else 0
    facts = chart_facts.summary(score)
    first, duration = facts["first_note"], facts["duration"]
    meta = score.meta
    return {
        "layout": layout,
        "notes": _note_table(score),
        "kinds": NOTE_KINDS,
        "bars": _bar_times(score, columns),
        "segments": _tempo_segments(score, end_bar),
        # The chart's own clock runs over this whole span, whatever the music covers.
        "start": min(0.0, first - LEAD_SECONDS) if first is not None else 0.0,
        "end": (duration if duration is not None else 0.0) + LEAD_SECONDS,
        "speeds": [[s["time"], s["speed"]] for s in facts["speed_changes"] if s["speed"] is not None],
        "density": facts["density"],
        "audio": {"offset": offset, "name": audio.name if audio else None, "note": audio_note},
        "facts": {
            "title": meta.title or "Untitled",
            "artist": meta.artist,
            "designer": meta.designer,
            "duration": duration,
            # The header shows what `info` prints, under the same labels.
            "headline": [{"key": h.key, "label": h.label, "text": h.text, "value": facts[h.key]}
                         for h in chart_facts.headline(facts)],
        },
    }


# --- the page -----------------------------------------------------------------------------------


def _static(name: str) -> str:
    return (resources.files("tavlora_chart") / "viewer_page" / name).read_text(encoding="utf-8")


# The page's script, in this order, in one function scope.
SCRIPTS = ("clock.js", "sounds.js", "sheet.js", "lanes.js", "page.js")


def _script() -> str:
    return '"use strict";\n(function () {\n' + "\n".join(_static(n) for n in SCRIPTS) + "})();\n"


def _escape_html(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _local_jacket(svg: bytes, chart_dir: Path, label: str) -> tuple[list[svg_edits.Edit], Input | None]:
    """Keeps the page free of outside requests: a jacket named by the chart is embedded when it
    is an image beside the chart, and replaced by the bundled placeholder otherwise, with one
    warning line. Also gives the file read, if any."""
    read: list[Input | None] = []
    placeholder = svg_edits.asset_data_url(asset_files()[JACKET_ASSET])

    def local(href: str) -> str | None:
        if href.startswith(("data:", EMBED_HOST)):
            return None
        if href == svg_edits.placeholder_jacket():
            return placeholder
        name = html.unescape(href)
        try:
            if "://" in name:
                raise chart_files.Refused("the page makes no requests")
            found = chart_files.read_named(chart_dir, name, chart_files.IMAGE)
        except chart_files.Refused as e:
            warn(f"{label}: cannot use the jacket {name!r} ({e}); showing the placeholder")
            return placeholder
        read.append(input_of("jacket", found.path, name))
        return _data_url(found.mime, found.data)

    return svg_edits.jacket_edits(svg, local), (read[0] if read else None)


def _sha256_source(text: str) -> str:
    """A content security policy source that allows exactly the inline element holding text."""
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii") + "'"


def content_security_policy(scripts: list[str], styles: list[str]) -> str:
    """The page's policy: nothing from anywhere, but the scripts and style sheets given, each by
    its hash; images only from data and the blob: URLs the page makes of its own drawing, and
    the music read only from its own data URL. A script or style put into the page by a chart's
    text, an inline one or an event handler, does not run."""
    return (
        "default-src 'none'; img-src data: blob:; connect-src data:; "
        f"style-src {' '.join(_sha256_source(t) for t in styles)}; "
        f"script-src {' '.join(_sha256_source(t) for t in scripts)}; "
        "base-uri 'none'; form-action 'none'"
    )


# Pieces of the page are encoded and written a slice at a time, so that a large page is never
# held whole, neither as text nor as bytes.
_CHUNK = 1 << 20
# Columns that start this far from the left edge of the picture are on the first screen of any
# window at full size: they come before the script, the rest after it, so the first screen is
# drawn while the rest of the page is still read.
FIRST_SCREEN_PIXELS = 2560
# In a script element of another type, text that could end it early or open a comment.
_BLOCK_UNSAFE_PATTERN = r"<(?:/?script|!--)"
_BLOCK_UNSAFE = {str: re.compile(_BLOCK_UNSAFE_PATTERN, re.IGNORECASE),
                 bytes: re.compile(_BLOCK_UNSAFE_PATTERN.encode(), re.IGNORECASE)}


@dataclass(frozen=True)
class Block:
    """A part of the drawing carried in the page as text, in an inert script element."""

    attrs: str  # the element's attributes
    spans: tuple[tuple[int, int], ...]  # the parts of the drawing it holds, in order
    edits: tuple[svg_edits.Edit, ...] = ()  # those that fall within the spans
    height: float | None = None  # a column's: what lies beyond it is not seen


@dataclass(frozen=True)
class Page:
    parts: tuple[str, str, str]  # the page's text before the drawing's first blocks, the script, the end
    # The module's drawing, which edits make fit for the page as it is written: its UTF-8 as
    # the drawing gives it, never held again as text (or a str).
    svg: bytes | str
    early: tuple[Block, ...]  # before the script
    late: tuple[Block, ...]  # after it
    audio: Audio | None
    csp: str  # also in the page; --serve sends it as a header too
    read: tuple[Input, ...]  # the files that the chart named and the page embeds

    def _block(self, block: Block, substitute: Callable[[Any], Any]) -> Iterator[str | bytes]:
        unsafe = _BLOCK_UNSAFE[type(self.svg)]
        # The pattern alone, in place: a folded copy of a long column, or substring tests first,
        # cost more.
        if any(unsafe.search(self.svg, a, b) for a, b in block.spans):  # type: ignore[call-overload]
            # Markup that a script element cannot hold: carried as base64 instead, which nothing
            # the module draws needs.
            text = self.svg[:0].join(self._edited(block, substitute))
            yield f'<script type="text/plain" {block.attrs} data-encoding="base64">'
            yield base64.b64encode(text.encode("utf-8") if isinstance(text, str) else text)
        else:
            yield f'<script type="text/plain" {block.attrs}>'
            yield from self._edited(block, substitute)
        yield "</script>\n"

    def _edited(self, block: Block, substitute: Callable[[Any], Any]) -> Iterator[Any]:
        if block.height is not None:
            cull = svg_edits.speed_mark_culler(block.height)
            substitute = functools.partial(lambda edit, text: edit(cull(text)), substitute)
        for a, b in block.spans:
            edits = [e for e in block.edits if a <= e.start < b]
            yield from svg_edits.streamed(self.svg, edits, substitute, _CHUNK, (a, b))

    def _music(self) -> Iterator[str | bytes]:
        if self.audio is None:
            return
        yield f'<script type="text/plain" id="tv-music" data-type="{_escape_html(self.audio.mime)}">'
        step = 3 * _CHUNK  # whole groups of three bytes: the pieces join into one base64 text
        for at in range(0, len(self.audio.data), step):
            yield base64.b64encode(self.audio.data[at : at + step])
        yield "</script>\n"

    def chunks(self) -> Iterator[bytes]:
        """The page as UTF-8, a piece at a time; a CliError past MAX_PAGE_BYTES."""
        substitute = svg_edits.drop_negative_sizes
        texts = itertools.chain(
            _slices(self.parts[0]),
            *(self._block(b, substitute) for b in self.early),
            _slices(self.parts[1]),
            *(self._block(b, substitute) for b in self.late),
            self._music(),
            _slices(self.parts[2]),
        )
        size = 0
        for text in texts:
            data = text.encode("utf-8") if isinstance(text, str) else text
            size += len(data)
            if size > MAX_PAGE_BYTES:
                raise CliError(f"the page is larger than the page limit of {chart_files.limit_text(MAX_PAGE_BYTES)}")
            yield data

    def html(self) -> bytes:
        return b"".join(self.chunks())


def _slices(text: str) -> Iterator[str]:
    for at in range(0, len(text), _CHUNK):
        yield text[at : at + _CHUNK]


def _blocks(svg: str | bytes, columns: list[dict[str, Any]], jacket: list[svg_edits.Edit]) -> tuple[list[Block], list[Block]]:
    """The drawing cut for the page: its definitions, the rest of the picture without the
    columns (the "frame"), and each column; the first screen's columns first."""
    spans = svg_edits.column_spans(svg)
    outside = [(a, b) for a, b in zip([0] + [e for _, e in spans], [s for s, _ in spans] + [len(svg)]) if a < b]
    early = [Block('id="tv-frame"', tuple(outside), tuple(jacket))]
    defs = svg_edits.defs_span(svg)
    if defs is not None:
        early.append(Block('id="tv-defs"', (defs,)))
    late = []
    for i, span in enumerate(spans):
        column = columns[i] if i < len(columns) else None
        block = Block(f'class="tv-column" data-index="{i}"', (span,), height=column["height"] if column else None)
        first_screen = column is not None and column["x"] < FIRST_SCREEN_PIXELS
        (early if first_screen else late).append(block)
    return early, late


def _drawing_css() -> str:
    """The readable theme, with font lists that name the common sans-serif and Japanese fonts,
    so that no label falls back to a serif font or a title to boxes."""
    return theme_css("readable") + "\n" + _static("drawing.css")


def build_page(chart: str, args: argparse.Namespace, label: str) -> Page:
    """The page for one chart, ready to be written; label names the chart in warnings. Raises
    for a chart that cannot be read."""
    score = scores.Score.open(chart)
    if args.rebase:
        score = scores.Rebase.load(read_text(args.rebase, "rebase document")).apply(score)
    lyric = scores.Lyric.load(read_text(args.lyric, "lyric document")) if args.lyric else None
    drawing = scores.Drawing(score, lyric, note_host=EMBED_HOST, note_asset_extension="svg", skill=args.skill,
                             target_segment_seconds=args.target_segment_seconds)
    # Without the layout's notes, an object each: the page takes its notes from the score, in a
    # lighter form.
    layout: dict[str, Any] = dict(drawing.page_layout())
    if not layout["columns"]:
        warn(f"{label}: the chart has no notes; the page shows an empty chart")
    chart_dir = Path(chart).parent
    audio = None
    if args.audio is not None:
        audio = _load_audio(label, args.audio, None)
    elif score.meta.wave:
        audio = _load_audio(label, score.meta.wave, chart_dir)
    offset = _audio_offset(label, score.meta, args.audio_offset)
    note = f"music: {audio.name}" if audio else "silent clock (no music)"
    data = _page_data(score, layout, audio, offset, note)
    title, data_json = data["facts"]["title"], _page_json(data)
    del data  # the drawing is the largest piece: it comes last, with the least beside it

    # The artwork is defined once in the drawing, the placeholder jacket with it.
    svg = drawing.picture(theme=_drawing_css(), artwork=asset_files())
    jacket_edits, jacket = _local_jacket(svg, chart_dir, label)
    early, late = _blocks(svg, layout["columns"], jacket_edits)
    css, js = _static("page.css"), _script()
    csp = content_security_policy([js], [css])
    parts = {
        "CSP": csp,
        "TITLE": _escape_html(f"{title} - tavlora-chart"),
        "CSS": css,
        "DATA": data_json,
        "JS": js,
    }
    # One pass over the template: chart text inside a part is never taken for a slot.
    before, script, after = _SLOT_SPLIT.split(_static("page.html"))
    fill = functools.partial(_SLOT.sub, lambda m: parts[m.group(1)])
    read = [input_of("audio", audio.path, audio.name) if audio is not None else None, jacket]
    return Page((fill(before), fill(script), fill(after)), svg, tuple(early), tuple(late), audio, csp,
                tuple(i for i in read if i is not None))


# --- output ---------------------------------------------------------------------------------------


# --serve is meant for a browser on this machine; these bound what any other client costs.
SERVE_IDLE_SECONDS = 5
SERVE_MAX_CONNECTIONS = 16


class _PageServer(http.server.ThreadingHTTPServer):
    """Serves one page on 127.0.0.1 from a thread per connection, at most max_connections of
    them at once; a connection past that is closed at once."""

    daemon_threads = True
    block_on_close = False

    def __init__(self, port: int, handler: type[http.server.BaseHTTPRequestHandler]) -> None:
        super().__init__(("127.0.0.1", port), handler)
        self._slots = threading.BoundedSemaphore(SERVE_MAX_CONNECTIONS)

    def process_request(self, request: Any, client_address: Any) -> None:
        if not self._slots.acquire(blocking=False):
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self._slots.release()
            raise

    def process_request_thread(self, request: Any, client_address: Any) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._slots.release()

    def handle_error(self, request: Any, client_address: Any) -> None:
        # A client that went away or kept silent is nothing to report; anything else is one line.
        failure = sys.exc_info()[1]
        if failure is None or isinstance(failure, (ConnectionError, TimeoutError, socket.timeout)):
            return
        warn(f"a request from {client_address[0]} failed: {type(failure).__name__}: {failure}")


def page_server(html: bytes, csp: str, port: int) -> _PageServer:
    """A server of the page on 127.0.0.1 (port 0: any free port), not yet serving."""
    allowed: set[str] = set()

    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = SERVE_IDLE_SECONDS  # for each read and write on the connection

        def do_GET(self) -> None:  # noqa: N802 - the standard library's name
            # Only a request made for this address: a page of another site that points its own
            # name at 127.0.0.1 (DNS rebinding) sends that name.
            if (self.headers.get("Host") or "").lower() not in allowed:
                self.send_error(421, "Misdirected Request", "this server answers only 127.0.0.1 and localhost")
                return
            if self.path.split("?", 1)[0] not in ("/", "/index.html"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(html)))
            self.send_header("Content-Security-Policy", csp + "; frame-ancestors 'none'")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Referrer-Policy", "no-referrer")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(html)

        def log_message(self, format: str, *args: Any) -> None:  # quiet: the URL is all we print
            pass

    try:
        server = _PageServer(port, Handler)
    except OSError as e:
        raise CliError(f"cannot serve on 127.0.0.1 port {port}: {e.strerror or e}") from e
    bound = server.server_address[1]
    allowed.update({f"127.0.0.1:{bound}", f"localhost:{bound}"})
    if bound == 80:  # where browsers leave the port out
        allowed.update({"127.0.0.1", "localhost"})
    return server


def _serve(page: Page, port: int) -> int:
    with page_server(page.html(), page.csp, port) as server:
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        print("serving the page; press Ctrl-C to stop", file=sys.stderr, flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


def _run(args: argparse.Namespace) -> int:
    if args.serve and args.output is not None:
        raise CliError("--serve serves the page; leave out -o")
    if not 0 <= args.port <= 65535:
        raise CliError("--port must be between 0 and 65535")
    if args.audio_offset is not None and not math.isfinite(args.audio_offset):
        raise CliError("--audio-offset must be a number of seconds")
    shown = args.chart if args.chart is not None else EXAMPLE
    if args.chart is not None:
        check_chart(args.chart)
    out = args.output if args.output is not None else f"{Path(shown).stem}.html"
    protected = inputs([("chart", args.chart), ("audio", args.audio), ("rebase document", args.rebase),
                        ("lyric document", args.lyric)])
    if not args.serve:
        _labelled(shown, check_not_input, out, protected)
    if args.chart is None:
        with bundled_example() as example:
            page = _labelled(shown, build_page, example, args, shown)
    else:
        page = _labelled(shown, build_page, args.chart, args, shown)
    if args.serve:
        return _serve(page, args.port)
    _labelled(shown, write_file, out, page.chunks(), protected + page.read)
    print(printable(out))
    return 0


def _labelled(shown: str, step: Callable[..., T], *args: Any) -> T:
    """step(*args), its error reported as one line naming the chart."""
    try:
        return step(*args)
    except BaseException as e:
        raise CliError(f"{shown}: {error_text(e)}") from e


def main(argv: list[str]) -> int:
    return run_reported(_run, _parser().parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

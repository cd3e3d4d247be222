"""tavlora-chart view: one self-contained HTML page that plays a chart in the browser.

The page shows the chart as the module draws it, with a playhead that follows the music (or
a silent clock), a notes-per-second strip and the chart's facts. Everything the page places
on the picture comes from Drawing.layout() and the score's exact timing queries, worked out
here and embedded as JSON; the page itself only interpolates within a column, where the
drawing's own time axis is linear.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import html
import http.server
import math
import re
import socket
import sys
import threading
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, TypeVar

import tavlora_scores_rs as scores

if TYPE_CHECKING:
    from tavlora_scores_rs import PageLayout

from tavlora_chart import chart_files, svg_edits
from tavlora_chart.artwork import asset_files, jacket_url
from tavlora_chart.charts import EXAMPLE, bundled_example, check_chart
from tavlora_chart.errors import CliError, error_text, run_reported, warn
from tavlora_chart.output import Input, check_not_input, input_of, inputs, read_text, write_file
from tavlora_chart.render import theme_css
from tavlora_chart.safe_text import printable, script_json

PROG = "tavlora-chart view"
T = TypeVar("T")
_SLOT = re.compile(r"\{\{([A-Z]+)\}\}")

# The largest page written or served: room for the drawing's own bound (256 MiB of SVG), the
# largest music and jacket as base64, and the notes' data. A page past it is refused whole.
MAX_PAGE_BYTES = 512 * chart_files.MiB
# The density strip's bins: never more than these, whatever the chart's length in seconds.
MAX_DENSITY_BINS = 2000


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Write one self-contained HTML page that plays a chart: the chart as the module "
        "draws it, a playhead that follows the music, speed and volume controls, click-to-seek, "
        "a notes-per-second strip and the chart's facts. The page works offline from a file. "
        "Without CHART, shows the bundled example chart.",
        epilog="Audio alignment: chart time = audio time - offset, so the offset is the time in the "
        "audio file (seconds) at which bar 0 of the chart plays; a positive offset skips a lead-in. "
        "The offset comes from the chart's #WAVEOFFSET unless --audio-offset is given. "
        "Keys on the page: space play/pause, left/right 5 s back/ahead (with shift 1 s), "
        "up/down one bar ahead/back, + and - speed, [ and ] zoom, page up/down scroll (with shift "
        "sideways).",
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
    url: str  # data URL


def _load_audio(label: str, name: str, chart_dir: Path | None) -> Audio | None:
    """The audio as a data URL, or None after one warning line naming the chart and the reason.
    A name the chart gives is looked up in the chart's folder; one from the command line is
    taken as it is. Either is read only as a bounded regular file that starts as audio does."""
    try:
        if chart_dir is None:
            found = chart_files.read(name, chart_files.AUDIO)
        else:
            found = chart_files.read_named(chart_dir, name, chart_files.AUDIO)
    except chart_files.Refused as e:
        warn(f"{label}: cannot use the audio {name!r} ({e}); playing with a silent clock")
        return None
    return Audio(name=name, path=found.path, url=_data_url(found.mime, found.data))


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


def _fraction_text(f: Any) -> str:
    return str(f.numerator) if f.denominator == 1 else f"{f.numerator}/{f.denominator}"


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


def density_bin_seconds(end: float) -> float:
    """The width of the density strip's bins: one second, or as many whole seconds as keep a
    chart that lasts until end within MAX_DENSITY_BINS (a tempo near 0 makes years of it)."""
    if end < MAX_DENSITY_BINS:
        return 1.0
    return float(math.floor(end / (MAX_DENSITY_BINS - 1)) + 1)


def _density(times: list[float], end: float, width: float) -> list[int]:
    """Notes in each bin [k w, (k + 1) w) from 0 to the one holding end."""
    bins = [0] * min(int(end / width) + 1, MAX_DENSITY_BINS)
    for t in times:
        if 0 <= t <= end:
            bins[min(int(t / width), len(bins) - 1)] += 1
    return bins


def _peak(times: list[float]) -> int:
    """The most notes in any window of one second, [t, t + 1)."""
    ordered = sorted(times)
    best = 0
    first = 0
    for last, t in enumerate(ordered):
        while ordered[first] <= t - 1:
            first += 1
        best = max(best, last - first + 1)
    return best


def _page_data(score: Any, layout: PageLayout, audio: Audio | None, offset: float,
               audio_note: str) -> dict[str, Any]:
    columns = layout["columns"]
    end_bar = columns[-1]["end_bar"] if columns else 0
    notes: list[dict[str, Any]] = []
    for drawn in layout["notes"]:
        notes.append({
            "bar": _fraction_text(drawn["bar"]),
            "t": drawn["time"],  # the drawing's time: where the note is drawn
            "s": _seconds(score, drawn["bar"]),  # exact seconds: where playback goes
            "lane": drawn["lane"], "width": drawn["width"], "kind": drawn["kind"],
            "critical": drawn["critical"], "mark": drawn["mark"],
        })
    played: list[float] = [n["s"] for n in notes if n["mark"] != "none"]
    bar_times = [_seconds(score, b) for b in range(end_bar + 1)]
    end = max([bar_times[-1] if columns else 0.0] + played)
    segments = _tempo_segments(score, end_bar)
    bpms = [s["bpm"] for s in segments if s["bar"] < max(end_bar, 1)]
    meta = score.meta
    kinds = {"tap": 0, "directional": 0, "slide": 0, "guide": 0}
    for n in notes:
        kinds[n["kind"]] += 1
    width = density_bin_seconds(end)
    density = _density(played, end, width)
    level = " ".join(x for x in ((meta.difficulty or "").upper(), meta.playlevel or "") if x)
    return {
        "layout": {k: v for k, v in layout.items() if k != "notes"},
        "notes": notes,
        "bar_times": bar_times,
        "segments": segments,
        "end": end,
        "density": density,
        "density_seconds": width,
        "audio": {"offset": offset, "name": audio.name if audio else None, "note": audio_note},
        "facts": {
            "title": meta.title or "Untitled",
            "artist": meta.artist,
            "designer": meta.designer,
            "level": level or None,
            "bpm_min": min(bpms) if bpms else 120.0,
            "bpm_max": max(bpms) if bpms else 120.0,
            "duration": max(played) if played else 0.0,
            "notes": len(notes),
            "taps": kinds["tap"],
            "flicks": kinds["directional"],
            "slide_points": kinds["slide"],
            "guide_points": kinds["guide"],
            "critical": sum(1 for n in notes if n["critical"]),
            "peak_nps": _peak(played),
        },
    }


# --- the page -----------------------------------------------------------------------------------


def _static(name: str) -> str:
    return (resources.files("tavlora_chart") / "viewer_page" / name).read_text(encoding="utf-8")


def _escape_html(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _local_jacket(svg: str, chart_dir: Path, label: str) -> tuple[str, Input | None]:
    """Keeps the page free of outside requests: a jacket named by the chart is embedded when it
    is an image beside the chart, and replaced by the bundled placeholder otherwise, with one
    warning line. Also gives the file read, if any."""
    read: list[Input | None] = []

    def local(href: str) -> str | None:
        if href.startswith(("data:", svg_edits.EMBED_HOST)):
            return None
        placeholder = jacket_url(svg_edits.EMBED_HOST)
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

    return svg_edits.replace_jacket(svg, local), (read[0] if read else None)


def _sha256_source(text: str) -> str:
    """A content security policy source that allows exactly the inline element holding text."""
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii") + "'"


def content_security_policy(scripts: list[str], styles: list[str]) -> str:
    """The page's policy: nothing from anywhere, but its own images and music as data URLs and
    the scripts and style sheets given, each by its hash. A script or style put into the page
    by a chart's text, an inline one or an event handler, does not run."""
    return (
        "default-src 'none'; img-src data:; media-src data:; "
        f"style-src {' '.join(_sha256_source(t) for t in styles)}; "
        f"script-src {' '.join(_sha256_source(t) for t in scripts)}; "
        "base-uri 'none'; form-action 'none'"
    )


@dataclass(frozen=True)
class Page:
    html: bytes
    csp: str  # also in the page; --serve sends it as a header too
    read: tuple[Input, ...]  # the files that the chart named and the page embeds


def _utf8_size(text: str) -> int:
    return len(text) if text.isascii() else len(text.encode("utf-8"))


def build_page(chart: str, args: argparse.Namespace, label: str) -> Page:
    """The whole page for one chart; label names the chart in warnings. Raises for a chart that
    cannot be read and for a page past MAX_PAGE_BYTES."""
    score = scores.Score.open(chart)
    if args.rebase:
        score = scores.Rebase.load(read_text(args.rebase, "rebase document")).apply(score)
    lyric = scores.Lyric.load(read_text(args.lyric, "lyric document")) if args.lyric else None
    drawing = scores.Drawing(score, lyric, style_sheet=theme_css("readable"), note_host=svg_edits.EMBED_HOST,
                             note_asset_extension="svg", skill=args.skill,
                             target_segment_seconds=args.target_segment_seconds)
    svg = drawing.svg()
    layout = drawing.layout()
    if not layout["columns"]:
        warn(f"{label}: the chart has no notes; the page shows an empty chart")
    chart_dir = Path(chart).parent
    svg, jacket = _local_jacket(svg, chart_dir, label)
    svg = svg_edits.embed_assets(svg, asset_files())
    svg = svg_edits.drop_negative_sizes(svg)

    audio = None
    if args.audio is not None:
        audio = _load_audio(label, args.audio, None)
    elif score.meta.wave:
        audio = _load_audio(label, score.meta.wave, chart_dir)
    offset = _audio_offset(label, score.meta, args.audio_offset)
    note = f"music: {audio.name}" if audio else "silent clock (no music)"
    data = _page_data(score, layout, audio, offset, note)

    css, js = _static("page.css"), _static("page.js")
    csp = content_security_policy([js], [css, *svg_edits.style_texts(svg)])
    title = data["facts"]["title"]
    audio_tag = f'<audio id="tv-audio" preload="auto" src="{audio.url}"></audio>' if audio else ""
    parts = {
        "CSP": csp,
        "TITLE": _escape_html(f"{title} - tavlora-chart"),
        "CSS": css,
        "DATA": script_json(data),
        "JS": js,
        "AUDIO": audio_tag,
        "SVG": svg,
    }
    template = _static("page.html")
    size = _utf8_size(template) + sum(_utf8_size(part) for part in parts.values())
    if size > MAX_PAGE_BYTES:
        raise CliError(f"the page would be {size} bytes, more than the page limit of "
                       f"{chart_files.limit_text(MAX_PAGE_BYTES)}")
    # One pass over the template: chart text inside a part is never taken for a slot.
    page = _SLOT.sub(lambda m: parts[m.group(1)], template)
    read = [input_of("audio", audio.path, audio.name) if audio is not None else None, jacket]
    return Page(page.encode("utf-8"), csp, tuple(i for i in read if i is not None))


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


def page_server(page: Page, port: int) -> _PageServer:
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
            self.send_header("Content-Length", str(len(page.html)))
            self.send_header("Content-Security-Policy", page.csp + "; frame-ancestors 'none'")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Referrer-Policy", "no-referrer")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(page.html)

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
    with page_server(page, port) as server:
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
    _labelled(shown, write_file, out, page.html, protected + page.read)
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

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
import errno
import http.server
import json
import math
import os
import re
import stat
import sys
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import TYPE_CHECKING, Any

import tavlora_scores_rs as scores

if TYPE_CHECKING:
    from tavlora_scores_rs import PageLayout

from tavlora_chart import svg_edits
from tavlora_chart.artwork import EMBED_HOST, JACKET_ASSET, asset_files
from tavlora_chart.charts import EXAMPLE, bundled_example
from tavlora_chart.errors import CliError, error_text, run_reported, warn
from tavlora_chart.output import check_not_input, inputs, write_file
from tavlora_chart.render import theme_css

PROG = "tavlora-chart view"
_SLOT = re.compile(r"\{\{([A-Z]+)\}\}")

# Audio formats the page can embed, told apart by their first bytes.
_AUDIO_KINDS = (
    (lambda b: b[:4] == b"RIFF" and b[8:12] == b"WAVE", "audio/wav"),
    (lambda b: b[:4] == b"OggS", "audio/ogg"),
    (lambda b: b[:4] == b"fLaC", "audio/flac"),
    (lambda b: b[4:8] == b"ftyp", "audio/mp4"),
    (lambda b: b[:3] == b"ID3" or (len(b) > 1 and b[0] == 0xFF and b[1] & 0xE0 == 0xE0), "audio/mpeg"),
)
_IMAGE_KINDS = (
    (lambda b: b[:8] == b"\x89PNG\r\n\x1a\n", "image/png"),
    (lambda b: b[:3] == b"\xff\xd8\xff", "image/jpeg"),
    (lambda b: b[:4] == b"RIFF" and b[8:12] == b"WEBP", "image/webp"),
    (lambda b: b[:6] in (b"GIF87a", b"GIF89a"), "image/gif"),
)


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


def _read_text(path: str, what: str) -> str:
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise CliError(f"cannot read {what} {path!r}: {e}") from e


def _sniff(data: bytes, kinds: Any) -> str | None:
    for test, mime in kinds:
        if test(data[:16]):
            return str(mime)
    return None


def _data_url(mime: str, data: bytes) -> str:
    return f"data:{mime};base64," + base64.b64encode(data).decode("ascii")


# --- files the page embeds ---------------------------------------------------------------------

# What a chart names (its music, its jacket) is read only from the chart's folder or below it,
# and no file past this size is embedded: a chart cannot put other files of the machine into
# the page, nor make it endless (/dev/zero).
MAX_EMBEDDED_BYTES = 256 * 1024 * 1024


def _beside(chart_dir: Path, name: str) -> Path:
    """The file that a chart names, which must lie in the chart's folder (links followed)."""
    path = chart_dir / name
    folder = os.path.realpath(chart_dir)
    if os.path.commonpath([os.path.realpath(path), folder]) != folder:
        raise OSError(errno.EACCES, "outside the chart's folder")
    return path


def _read_embedded(path: Path) -> bytes:
    """The bytes of a regular file of at most MAX_EMBEDDED_BYTES."""
    # Opened without waiting, so that a named pipe is refused instead of waited on.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        data = f.read(MAX_EMBEDDED_BYTES + 1)
    if len(data) > MAX_EMBEDDED_BYTES:
        raise OSError(errno.EFBIG, f"larger than {MAX_EMBEDDED_BYTES} bytes")
    return data


# --- audio ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Audio:
    name: str  # as named by the chart or the option
    url: str  # data URL


def _load_audio(name: str, chart_dir: Path | None) -> Audio | None:
    """The audio as a data URL, or None after one warning line naming it. A name the chart gives
    is looked up in the chart's folder; one from the command line is taken as it is."""
    try:
        data = _read_embedded(Path(name) if chart_dir is None else _beside(chart_dir, name))
    except OSError as e:
        warn(f"cannot read the audio {name!r} ({e.strerror or e}); playing with a silent clock")
        return None
    mime = _sniff(data, _AUDIO_KINDS)
    if mime is None:
        what = "is empty" if not data else "is not a wav, mp3, ogg, flac or m4a file"
        warn(f"the audio {name!r} {what}; playing with a silent clock")
        return None
    return Audio(name=name, url=_data_url(mime, data))


def _audio_offset(meta: Any, override: float | None) -> float:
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
        warn(f"the chart's wave offset {text!r} is not a number of seconds; using 0")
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


def _density(times: list[float], end: float) -> list[int]:
    """Notes in each whole second [k, k + 1) from 0 to the one holding end."""
    bins = [0] * (int(end) + 1)
    for t in times:
        if 0 <= t <= end:
            bins[int(t)] += 1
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
    density = _density(played, end)
    level = " ".join(x for x in ((meta.difficulty or "").upper(), meta.playlevel or "") if x)
    return {
        "layout": {k: v for k, v in layout.items() if k != "notes"},
        "notes": notes,
        "bar_times": bar_times,
        "segments": segments,
        "end": end,
        "density": density,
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


def _script_json(value: Any) -> str:
    """JSON that can sit inside a script element."""
    return json.dumps(value, separators=(",", ":"), allow_nan=False).replace("</", "<\\/")


def _escape_html(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _local_jacket(svg: str, chart_dir: Path) -> str:
    """Keeps the page free of outside requests: a jacket named by the chart is embedded when it
    is an image beside the chart, and replaced by the bundled placeholder otherwise."""

    def local(href: str) -> str | None:
        if href.startswith(("data:", EMBED_HOST)):
            return None
        if href != svg_edits.placeholder_jacket() and "://" not in href:
            try:
                data = _read_embedded(_beside(chart_dir, href.replace("&amp;", "&")))
            except OSError:
                data = b""
            mime = _sniff(data, _IMAGE_KINDS)
            if mime is not None:
                return _data_url(mime, data)
        return _data_url("image/svg+xml", asset_files()[JACKET_ASSET])

    return svg_edits.replace_jacket(svg, local)


def build_page(chart: str, args: argparse.Namespace) -> str:
    """The whole page for one chart. Raises for a chart that cannot be read."""
    score = scores.Score.open(chart)
    if args.rebase:
        score = scores.Rebase.load(_read_text(args.rebase, "rebase document")).apply(score)
    lyric = scores.Lyric.load(_read_text(args.lyric, "lyric document")) if args.lyric else None
    drawing = scores.Drawing(score, lyric, note_host=EMBED_HOST, note_asset_extension="svg", skill=args.skill,
                             target_segment_seconds=args.target_segment_seconds)
    svg = drawing.picture(theme=theme_css("readable"), artwork=asset_files()).decode("utf-8")
    layout = drawing.layout()
    if not layout["columns"]:
        warn(f"{chart}: the chart has no notes; the page shows an empty chart")
    chart_dir = Path(chart).parent
    svg = _local_jacket(svg, chart_dir)

    audio = None
    if args.audio is not None:
        audio = _load_audio(args.audio, None)
    elif score.meta.wave:
        audio = _load_audio(score.meta.wave, chart_dir)
    offset = _audio_offset(score.meta, args.audio_offset)
    note = f"music: {audio.name}" if audio else "silent clock (no music)"
    data = _page_data(score, layout, audio, offset, note)

    title = data["facts"]["title"]
    audio_tag = f'<audio id="tv-audio" preload="auto" src="{audio.url}"></audio>' if audio else ""
    parts = {
        "TITLE": _escape_html(f"{title} - tavlora-chart"),
        "CSS": _static("page.css"),
        "DATA": _script_json(data),
        "JS": _static("page.js"),
        "AUDIO": audio_tag,
        "SVG": svg,
    }
    # One pass over the template: chart text inside a part is never taken for a slot.
    page = _SLOT.sub(lambda m: parts[m.group(1)], _static("page.html"))
    return page


# --- output ---------------------------------------------------------------------------------------


def _serve(page: bytes, port: int) -> int:
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self) -> None:  # noqa: N802 - the standard library's name
            if self.path.split("?", 1)[0] not in ("/", "/index.html"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, format: str, *args: Any) -> None:  # quiet: the URL is all we print
            pass

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    except OSError as e:
        raise CliError(f"cannot serve on 127.0.0.1 port {port}: {e.strerror or e}") from e
    with server:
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
    out = Path(args.output) if args.output is not None else Path(f"{Path(shown).stem}.html")
    if not args.serve:
        protected = inputs([("chart", args.chart), ("audio", args.audio), ("rebase document", args.rebase),
                            ("lyric document", args.lyric)])
        try:
            check_not_input(out, protected)
        except CliError as e:
            raise CliError(f"{shown}: {e}") from e
    if args.chart is None:
        with bundled_example() as example:
            page = _build_or_fail(example, args, shown)
    else:
        page = _build_or_fail(args.chart, args, shown)
    data = page.encode("utf-8")
    if args.serve:
        return _serve(data, args.port)
    write_file(str(out), data)
    print(out)
    return 0


def _build_or_fail(chart: str, args: argparse.Namespace, shown: str) -> str:
    try:
        return build_page(chart, args)
    except CliError:
        raise
    except BaseException as e:
        raise CliError(f"{shown}: {error_text(e)}") from e


def main(argv: list[str]) -> int:
    return run_reported(_run, _parser().parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

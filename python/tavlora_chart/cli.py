"""tavlora-chart: render chart files (SUS or chart JSON) to SVG or PNG images.

`tavlora-chart info ...` prints chart facts and `tavlora-chart view ...` writes a page that
plays a chart; both are dispatched from `main`."""

from __future__ import annotations

import argparse
import base64
import concurrent.futures
import contextlib
import functools
import glob
import importlib
import json
import os
import re
import signal
import stat
import sys
import tempfile
import time
from collections import Counter
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import Any, Callable, Iterable
from urllib.parse import quote

import tavlora_scores_rs as scores

from tavlora_chart.fit import fit_texts

EXAMPLE = "example.sus"
CHART_SUFFIXES = (".sus", ".json")
PNG_EXTRA_HINT = "pip install 'tavlora-scores-rs[png]'"
PROG = "tavlora-chart"
# Exit status after Ctrl-C, as shells report a command ended by SIGINT.
INTERRUPTED = 130

# Host written into the drawing when the artwork is inlined; every reference to it is
# replaced by a data URL afterwards.
EMBED_HOST = "urn:tavlora-chart:assets"
_EMBED_REF = re.compile(r'href="' + re.escape(EMBED_HOST) + r'/([A-Za-z0-9_]+)\.svg"')
# The jacket image follows the line that tops the meta area.
JACKET_REF = re.compile(r'class="meta-line"/><image href="([^"]*)"')
JACKET_ASSET = "jacket_placeholder"
# Every column of the page is a nested svg element; a chart without notes has none.
_COLUMN = re.compile(r'<svg x="')

# Appended to the module's style sheet. The page background and meta area are white, so
# texts that the module paints white get dark colours. The guide gradients read their
# colours through var() in stop-color attributes, which some renderers ignore (and then
# paint the guides black); rules on the stops themselves work everywhere CSS does.
READABLE_CSS = """/* readable theme */
.title, .subtitle { fill: #263238; }
.bar-count-text { fill: #37474f; }
.bar-count-flag { stroke: #90a4ae; }
.event-text { fill: #b26a00; }
.event-flag { stroke: #ffa000; }
.tick-text { fill: #607d8b; }
.tick-line { stroke: #90a4ae; }
.lyric-text { fill: #37474f; }
.bar-line { stroke: #ffffff; }
.beat-line { stroke: #eceff1; }
.lane-line { stroke: #b0bec5; }
.skill-score { fill: #263238; }
#decoration-gradient stop[offset="0"] { stop-color: #66bb6a; stop-opacity: 0.6; }
#decoration-gradient stop[offset="1"] { stop-color: #66bb6a; stop-opacity: 0.2; }
#decoration-critical-gradient stop[offset="0"] { stop-color: #ffca28; stop-opacity: 0.6; }
#decoration-critical-gradient stop[offset="1"] { stop-color: #ffca28; stop-opacity: 0.2; }"""

THEMES = {"readable": READABLE_CSS, "plain": None}


# Commands beside the rendering, and the modules whose main(argv) runs them.
COMMANDS = {"view": "tavlora_chart.viewer", "info": "tavlora_chart.info"}


class CliError(Exception):
    pass


USAGE = f"""{PROG} [options] [CHART ...]
       {PROG} info [--json] CHART ...
       {PROG} view CHART [-o PAGE.html] ..."""


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        usage=USAGE,
        description="Render Tavlora charts (.sus or chart JSON) as SVG (or PNG) images. "
        "Without CHART, renders the bundled example chart. Several charts, or a folder, "
        "are rendered in parallel into one output folder. The image is complete by default: "
        "the bundled note artwork is inlined and the readable theme applied.",
        epilog=f"commands: '{PROG} info CHART...' prints each chart's facts (format, metadata, "
        f"duration, notes by kind, tempo, speed, skill and fever markers, peak notes per second); "
        f"'{PROG} view CHART' writes a page that plays the chart. '{PROG} info --help' and "
        f"'{PROG} view --help' tell more. A chart named info or view is given as ./info or ./view.",
    )
    p.add_argument("charts", nargs="*", metavar="CHART",
                   help="chart file (.sus, or chart JSON), or a folder whose .sus and .json files are rendered")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="one chart: the image file ('-' for standard output; default: the chart's name "
                   "with .svg or .png; missing folders are created); several charts: the folder for the "
                   "images (default: the current folder). Never one of the inputs")
    p.add_argument("--theme", choices=sorted(THEMES), default="readable",
                   help="readable (default): dark texts on the white page, coloured guides in every "
                   "renderer, titles and labels that fit the image; plain: the same as --plain")
    p.add_argument("--plain", action="store_true",
                   help="the module's own output byte for byte: no theme and the note images left "
                   "pointing at the note host (add --embed-assets, --assets or --png for the artwork)")
    art = p.add_mutually_exclusive_group()
    art.add_argument("--assets", metavar="DIR",
                     help="write the bundled note artwork into DIR and point the image at it "
                     "instead of inlining it")
    art.add_argument("--embed-assets", action="store_true",
                     help="inline the bundled note artwork, so that one file shows every note offline "
                     "(the default unless --plain, --assets or --note-host is given)")
    p.add_argument("--png", action="store_true",
                   help=f"write PNG instead of SVG, with the bundled artwork (needs {PNG_EXTRA_HINT})")
    p.add_argument("-j", "--jobs", type=int, metavar="N",
                   help="charts rendered at once in batch mode (default: one per core)")
    p.add_argument("--rebase", metavar="R.json", help="rebase document to apply before drawing")
    p.add_argument("--lyric", metavar="L.txt", help="lyric document to print beside the notes")
    p.add_argument("--skill", action="store_true", help="draw the skill and fever highlights")
    p.add_argument("--music-meta", metavar="M.json",
                   help="JSON object with fever_end_time, fever_score, skill_score_solo, skill_score_multi")
    p.add_argument("--note-host", metavar="URL",
                   help="base URL of the note images, instead of the inlined artwork")
    p.add_argument("--note-asset-extension", metavar="EXT",
                   help="file extension of the note images under --note-host")
    p.add_argument("--style-sheet", metavar="CSS", help="CSS file appended to the style sheet")
    p.add_argument("--target-segment-seconds", type=float, metavar="S", help="column length in seconds (default 8)")
    p.add_argument("--generator", metavar="NAME", help="name written at the end of the credit line")
    return p


# --- note artwork ---------------------------------------------------------------------------


@functools.lru_cache(maxsize=1)
def asset_files() -> dict[str, bytes]:
    """The bundled note artwork: file content by image name (without ".svg")."""
    folder = resources.files("tavlora_chart") / "assets"
    return {
        entry.name[: -len(".svg")]: entry.read_bytes()
        for entry in folder.iterdir()
        if entry.name.endswith(".svg")
    }


def embed_assets(svg: str, assets: dict[str, bytes]) -> str:
    """Replaces every reference to EMBED_HOST by a data URL of the named artwork, in one pass."""
    urls: dict[str, str] = {}

    def data_url(match: re.Match[str]) -> str:
        name = match.group(1)
        url = urls.get(name)
        if url is None:
            content = assets.get(name)
            if content is None:  # no artwork of that name: keep the reference
                return match.group(0)
            url = urls[name] = "data:image/svg+xml;base64," + base64.b64encode(content).decode("ascii")
        return f'href="{url}"'

    return _EMBED_REF.sub(data_url, svg)


@functools.lru_cache(maxsize=1)
def placeholder_jacket() -> str:
    """The jacket reference that the module writes for a chart that names none."""
    match = JACKET_REF.search(scores.Drawing().svg(scores.Score.from_str("")))
    return match.group(1) if match else ""


def replace_placeholder_jacket(svg: str, href: str) -> str:
    """Points the jacket at href when the chart names no jacket of its own."""
    match = JACKET_REF.search(svg)
    if match is None or match.group(1) != placeholder_jacket():
        return svg
    return svg[: match.start(1)] + href + svg[match.end(1) :]


_CLIPPED_USE = re.compile(r'<use href="([^"]*)" x="([^"]*)" y="([^"]*)" (width="[^"]*" height="[^"]*" clip-path=)')


def for_rasterizer(svg: str) -> str:
    """The same picture in a form that cairosvg draws as browsers do.

    cairosvg clips a <use> before moving it to its x and y, and keeps an image's aspect
    ratio even where the artwork asks to be stretched (the middle of a note). Both occur
    only in the note symbols inside <defs>, so only that part is rewritten: the offsets
    become transforms, which are applied before the clip, and the images fill their boxes."""
    end = svg.find("</defs>")
    if end < 0:
        return svg
    defs = _CLIPPED_USE.sub(r'<use href="\1" transform="translate(\2,\3)" \4', svg[:end])
    defs = defs.replace("<image href=", '<image preserveAspectRatio="none" href=')
    return defs + svg[end:]


def relative_host(assets_dir: Path, image_dir: Path) -> str:
    """The note host that reaches assets_dir from an image written into image_dir."""
    try:
        rel = os.path.relpath(assets_dir.resolve(), image_dir.resolve())
    except ValueError:  # another drive: only an absolute URL reaches it
        return assets_dir.resolve().as_uri()
    return quote(Path(rel).as_posix(), safe="/")


# --- files ------------------------------------------------------------------------------------


@dataclass(frozen=True)
class Input:
    """A file the command reads, which it must never write over."""

    what: str  # "chart", "rebase document", ...
    path: str
    ident: tuple[int, int]  # device and inode, so that links and other spellings match too


def _inputs(args: argparse.Namespace, charts: Iterable[str]) -> tuple[Input, ...]:
    named = [("chart", c) for c in charts]
    named += [(what, path) for what, path in (
        ("rebase document", args.rebase), ("lyric document", args.lyric),
        ("music meta", args.music_meta), ("style sheet", args.style_sheet)) if path is not None]
    found = []
    for what, path in named:
        try:
            st = os.stat(path)
        except OSError:  # not there, so nothing to protect; reading it reports the problem
            continue
        found.append(Input(what, path, (st.st_dev, st.st_ino)))
    return tuple(found)


def check_not_input(out: str | Path, inputs: Iterable[Input]) -> None:
    """Refuses an output path that names one of the inputs (under any name)."""
    if str(out) == "-":
        return
    try:
        st = os.stat(out)
    except OSError:
        return
    for item in inputs:
        if item.ident == (st.st_dev, st.st_ino):
            raise CliError(f"refusing to write over the {item.what} {item.path!r}")


def _why_not_a_folder(folder: Path, error: OSError) -> str:
    # mkdir answers "File exists" for anything in the way, a looping or dangling link too;
    # name the part that is in the way and what is wrong with it.
    for part in (folder, *folder.parents):
        if os.path.islink(part):
            try:
                os.stat(part)
            except OSError as e:
                return f"{str(part)!r} is a symbolic link that cannot be followed ({e.strerror})"
        if os.path.lexists(part) and not os.path.isdir(part):
            return f"{str(part)!r} is not a folder"
    return error.strerror or str(error)


def make_folder(folder: Path) -> None:
    """Creates folder and its missing parents; a folder that is there already is fine."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise CliError(f"cannot create the folder {str(folder)!r}: {_why_not_a_folder(folder, e)}") from e


# The temporary file being written, so that a worker stopped by the batch removes it.
_current_temp: str | None = None


@functools.lru_cache(maxsize=1)
def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def write_atomically(path: Path, data: bytes) -> None:
    """Writes data to path through a temporary file in the same folder and a rename, so that
    the path holds either its old content or all of the new, never a part."""
    global _current_temp
    # A link is followed, so that the file it names gets the image and the link stays.
    path = Path(os.path.realpath(path)) if os.path.islink(path) else path
    try:
        st = os.stat(path)
    except OSError:
        mode = 0o666 & ~_umask()
    else:
        if not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
            # A device or a pipe (-o /dev/null) is written to, never replaced.
            with open(path, "wb") as f:
                f.write(data)
            return
        mode = stat.S_IMODE(st.st_mode)
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    _current_temp = temp
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, mode)
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise
    finally:
        _current_temp = None


def _silence_stdout() -> None:
    """Points a broken standard output at the null device, so that the interpreter's last
    flush at exit does not report the same failure again."""
    with contextlib.suppress(OSError, ValueError, AttributeError):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)


def write_stdout(data: bytes | str) -> None:
    """Writes to standard output; a closed or broken one becomes a CliError."""
    stream = sys.stdout
    if stream is None:
        raise CliError("cannot write to standard output: it is closed")
    try:
        if isinstance(data, bytes):
            stream.buffer.write(data)
        else:
            stream.write(data)
        stream.flush()
    except (OSError, ValueError) as e:
        _silence_stdout()
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise CliError(f"cannot write to standard output: {reason}") from e


def _write(out: str, data: bytes) -> None:
    if out == "-":
        write_stdout(data)
        return
    path = Path(out)
    make_folder(path.parent)
    try:
        write_atomically(path, data)
    except OSError as e:
        raise CliError(f"cannot write {out!r}: {e.strerror or e}") from e


def _read_text(path: str, what: str) -> str:
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise CliError(f"cannot read {what} {path!r}: {reason}") from e


# --- rendering ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Settings:
    """Everything that one rendering needs besides the chart and the output path (picklable)."""

    options: dict[str, Any]
    own_artwork: bool  # the note host holds the bundled artwork
    embed: bool
    png: bool
    fit: bool = False  # make titles and labels fit the image
    inputs: tuple[Input, ...] = ()


NO_NOTES_WARNING = "nothing to draw: the chart has no notes after bar 0, so the image shows only its title"


def _load_png_writer() -> Any:
    try:
        import cairosvg  # type: ignore[import-not-found,import-untyped,unused-ignore]
    except ImportError as e:
        raise CliError(f"--png needs the optional cairosvg package: {PNG_EXTRA_HINT}") from e
    except OSError as e:  # cairosvg is there but the cairo library is not
        raise CliError(f"--png needs cairosvg with the cairo library ({e}): {PNG_EXTRA_HINT}") from e
    return cairosvg


def render_image(chart: str, settings: Settings) -> tuple[bytes, str | None]:
    """The image of one chart (SVG text as UTF-8, or PNG bytes) and a warning, if any."""
    svg = scores.score_to_svg(chart, **settings.options)
    warning = None if _COLUMN.search(svg) else NO_NOTES_WARNING
    host = settings.options["note_host"]
    if settings.own_artwork:
        svg = replace_placeholder_jacket(svg, f"{host}/{JACKET_ASSET}.svg")
    if settings.fit:
        svg = fit_texts(svg)
    if settings.embed:
        svg = embed_assets(svg, asset_files())
    if not settings.png:
        return svg.encode("utf-8"), warning
    png: bytes = _load_png_writer().svg2png(bytestring=for_rasterizer(svg).encode("utf-8"))
    return png, warning


def render(chart: str, settings: Settings) -> bytes:
    """The image of one chart: SVG text as UTF-8, or PNG bytes."""
    return render_image(chart, settings)[0]


def error_text(e: BaseException) -> str:
    """The one-line report of an error that reading, drawing or writing a chart may raise; meant
    for an except clause. Any other (Ctrl-C, an exit, a fault of ours) is raised again."""
    if isinstance(e, (CliError, OSError, ValueError, TypeError, RuntimeError, MemoryError, ArithmeticError)):
        return str(e)
    # The module's internal failures derive from BaseException; report them like the rest.
    if type(e).__module__ == "tavlora_scores_rs":
        return str(e)
    raise e


def run_reported(run: Callable[[argparse.Namespace], int], args: argparse.Namespace) -> int:
    """Runs a command: an error it raises is one line on standard error and exit status 1."""
    try:
        return run(args)
    except BaseException as e:
        print(f"{PROG}: error: {error_text(e)}", file=sys.stderr)
        return 1


def render_to(chart: str, out: str, settings: Settings) -> tuple[str | None, int, str | None]:
    """Renders one chart into a file: (None, bytes written, warning), or (error text, 0, None).

    Runs in the batch's worker processes, so it returns errors instead of raising them."""
    try:
        check_not_input(out, settings.inputs)
        data, warning = render_image(chart, settings)
        _write(out, data)
    except BaseException as e:
        return error_text(e), 0, None
    return None, len(data), warning


# --- command line ---------------------------------------------------------------------------


def _base_options(args: argparse.Namespace, plain: bool) -> dict[str, Any]:
    music_meta = None
    if args.music_meta is not None:
        try:
            music_meta = json.loads(_read_text(args.music_meta, "music meta"))
        except json.JSONDecodeError as e:
            raise CliError(f"music meta {args.music_meta!r} is not JSON: {e}") from e
        if not isinstance(music_meta, dict):
            raise CliError(f"music meta {args.music_meta!r} must hold a JSON object")
    rebase = None
    if args.rebase is not None:
        rebase = _read_text(args.rebase, "rebase document")
        try:
            scores.Rebase.from_json(rebase)
        except ValueError as e:  # said here, so that the line names the document at fault
            raise CliError(f"rebase document {args.rebase!r}: {e}") from e
    sheets = [None if plain else READABLE_CSS]
    if args.style_sheet:
        sheets.append(_read_text(args.style_sheet, "style sheet"))
    present = [s for s in sheets if s is not None]
    return {
        "note_host": args.note_host,
        "style_sheet": "\n".join(present) if present else None,
        "rebase_json": rebase,
        "lyric_content": _read_text(args.lyric, "lyric document") if args.lyric else None,
        "skill": args.skill,
        "music_meta": music_meta,
        "target_segment_seconds": args.target_segment_seconds,
        "generator": args.generator,
        "note_asset_extension": args.note_asset_extension,
    }


def _check_combinations(args: argparse.Namespace) -> None:
    own_host = args.assets is not None or args.embed_assets or args.png
    if own_host and (args.note_host is not None or args.note_asset_extension is not None):
        which = "--png" if args.png else "--assets" if args.assets is not None else "--embed-assets"
        raise CliError(f"{which} draws the bundled note artwork; leave out --note-host and --note-asset-extension")
    if args.png and args.assets is not None:
        raise CliError("--png inlines the note artwork; leave out --assets")
    if args.jobs is not None and args.jobs < 1:
        raise CliError("--jobs must be at least 1")


def write_assets(folder: Path, inputs: Iterable[Input] = ()) -> None:
    files = {folder / f"{name}.svg": content for name, content in asset_files().items()}
    for path in files:
        check_not_input(path, inputs)
    make_folder(folder)
    try:
        for path, content in files.items():
            write_atomically(path, content)
    except OSError as e:
        raise CliError(f"cannot write the note artwork into {str(folder)!r}: {e.strerror or e}") from e


def _settings(args: argparse.Namespace, image_dir: Path, inputs: tuple[Input, ...]) -> Settings:
    plain = args.plain or args.theme == "plain"
    options = _base_options(args, plain)
    external = args.note_host is not None or args.note_asset_extension is not None
    embed = args.embed_assets or args.png or not (plain or external or args.assets is not None)
    if embed:
        options["note_host"] = EMBED_HOST
        options["note_asset_extension"] = "svg"
    elif args.assets is not None:
        write_assets(Path(args.assets), inputs)
        options["note_host"] = relative_host(Path(args.assets), image_dir)
        options["note_asset_extension"] = "svg"
    own = embed or args.assets is not None
    return Settings(options=options, own_artwork=own, embed=embed, png=args.png, fit=not plain, inputs=inputs)


def _expand(paths: list[str]) -> tuple[list[str], list[tuple[str, str]]]:
    """The charts named, folders replaced by their .sus and .json files, each file once; and
    the folders and entries that could not be read, with the reason."""
    charts: list[str] = []
    unreadable: list[tuple[str, str]] = []
    seen: set[str] = set()

    def add(chart: str) -> None:
        key = os.path.realpath(chart)
        if key not in seen:
            seen.add(key)
            charts.append(chart)

    for path in paths:
        try:
            is_folder = stat.S_ISDIR(os.stat(path).st_mode)
        except OSError:
            is_folder = False  # reading it as a chart reports why not
        if not is_folder:
            add(path)
            continue
        try:
            with os.scandir(path) as listing:
                entries = sorted(listing, key=lambda entry: entry.name)
        except OSError as e:
            unreadable.append((path, f"cannot read the folder: {e.strerror or e}"))
            continue
        for entry in entries:
            if not entry.name.lower().endswith(CHART_SUFFIXES):
                continue
            try:
                mode = os.stat(entry.path).st_mode
            except OSError as e:  # a link that loops or leads nowhere
                unreadable.append((entry.path, f"cannot read: {e.strerror or e}"))
                continue
            if stat.S_ISREG(mode):
                add(entry.path)
            elif not stat.S_ISDIR(mode):
                unreadable.append((entry.path, "cannot read: not a regular file"))
    return charts, unreadable


def _batch_outputs(charts: list[str], folder: Path, suffix: str) -> list[str]:
    """One output path per chart: its name without extension; with the extension where that
    tells two charts apart (song.sus, song.json); else numbered (one, one-2)."""
    stems = Counter(Path(c).stem for c in charts)
    names = Counter(Path(c).name for c in charts)
    taken: set[str] = set()
    outs = []
    for chart in charts:
        path = Path(chart)
        base = path.stem if stems[path.stem] == 1 else path.name if names[path.name] == 1 else path.stem
        candidate, n = base, 1
        while candidate in taken:
            n += 1
            candidate = f"{base}-{n}"
        taken.add(candidate)
        outs.append(str(folder / f"{candidate}{suffix}"))
    return outs


def _single(args: argparse.Namespace) -> int:
    suffix = ".png" if args.png else ".svg"
    if args.png:
        _load_png_writer()
    chart = args.charts[0] if args.charts else None
    label = chart if chart is not None else EXAMPLE
    out = args.output if args.output is not None else Path(label).stem + suffix
    image_dir = Path.cwd() if out == "-" else Path(out).parent
    inputs = _inputs(args, [chart] if chart is not None else [])
    try:
        check_not_input(out, inputs)
    except CliError as e:
        raise CliError(f"{label}: {e}") from e
    settings = _settings(args, image_dir, inputs)
    try:
        if chart is None:
            with resources.as_file(resources.files("tavlora_chart") / "examples" / EXAMPLE) as example:
                data, warning = render_image(str(example), settings)
        else:
            data, warning = render_image(chart, settings)
        _write(out, data)
    except BaseException as e:
        raise CliError(f"{label}: {error_text(e)}") from e
    if warning is not None:
        print(f"{PROG}: warning: {label}: {warning}", file=sys.stderr)
    if out != "-":
        print(f"wrote {out} ({len(data)} bytes)", file=sys.stderr)
    return 0


def _progress(total: int) -> Any:
    from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

    return tqdm(total=total, unit="chart", file=sys.stderr, disable=not sys.stderr.isatty(), dynamic_ncols=True)


def _worker_stopped(signum: int, _frame: Any) -> None:
    # The batch stops its workers with SIGTERM: leave no temporary file behind.
    temp = _current_temp
    if temp is not None:
        with contextlib.suppress(OSError):
            os.unlink(temp)
    os._exit(128 + signum)


def _worker_init() -> None:
    # Ctrl-C reaches every process of the terminal's group; the batch alone answers it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _worker_stopped)


def _stop_pool(pool: concurrent.futures.ProcessPoolExecutor, outs: Iterable[str]) -> None:
    """Cancels the charts not started, stops the workers at once and removes the temporary
    files of the outputs they were writing."""
    try:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C must not cut this short
    except ValueError:  # not the main thread
        previous = None
    try:
        # The executor has no public way to stop running work; its worker list is the way in.
        processes = list((getattr(pool, "_processes", None) or {}).values())
        pool.shutdown(wait=False, cancel_futures=True)
        for process in processes:
            with contextlib.suppress(Exception):
                process.terminate()
        # A worker runs its SIGTERM handler only between two steps of Python; one inside a
        # long drawing or a blocking read gets a second to get there, then is killed.
        deadline = time.monotonic() + 1.0
        for process in processes:
            with contextlib.suppress(Exception):
                process.join(max(0.0, deadline - time.monotonic()))
                if process.is_alive():
                    process.kill()
                    process.join()
        for out in outs:
            path = Path(out)
            for temp in path.parent.glob(f".{glob.escape(path.name)}.*.tmp"):
                with contextlib.suppress(OSError):
                    temp.unlink()
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


def _render_in_pool(work: list[tuple[str, str]], settings: Settings, jobs: int, report: Any) -> None:
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=jobs, initializer=_worker_init)
    try:
        futures = {pool.submit(render_to, chart, out, settings): chart for chart, out in work}
        for future in concurrent.futures.as_completed(futures):
            try:
                result = future.result()
            except concurrent.futures.process.BrokenProcessPool as e:
                result = (f"the rendering process stopped unexpectedly ({e})", 0, None)
            report(futures[future], *result)
    except BaseException:
        _stop_pool(pool, [out for _, out in work])
        raise
    pool.shutdown()


def _batch(args: argparse.Namespace) -> int:
    charts, unreadable = _expand(args.charts)
    if not charts and not unreadable:
        raise CliError("no .sus or .json charts in " + ", ".join(repr(c) for c in args.charts))
    if args.output == "-":
        raise CliError("several charts cannot go to standard output; name a folder with -o")
    if args.png:
        _load_png_writer()
    folder = Path(args.output) if args.output is not None else Path.cwd()
    make_folder(folder)
    inputs = _inputs(args, charts)
    settings = _settings(args, folder, inputs)
    outs = _batch_outputs(charts, folder, ".png" if args.png else ".svg")

    total = len(charts) + len(unreadable)
    started = time.monotonic()
    failed = done = written = 0
    try:
        with _progress(total) as bar:

            def report(chart: str, error: str | None, size: int, warning: str | None = None) -> None:
                nonlocal failed, written, done
                done += 1
                if error is not None:
                    failed += 1
                    bar.write(f"{PROG}: error: {chart}: {error}", file=sys.stderr)
                else:
                    written += size
                    if warning is not None:
                        bar.write(f"{PROG}: warning: {chart}: {warning}", file=sys.stderr)
                bar.update(1)

            for entry, error in unreadable:
                report(entry, error, 0)
            work = list(zip(charts, outs))
            # Worker processes even for one job at a time: the batch can then stop them at
            # once on Ctrl-C, whatever they are doing.
            jobs = min(args.jobs or os.cpu_count() or 1, max(len(work), 1))
            _render_in_pool(work, settings, jobs, report)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; {done - failed} of {total} charts rendered", file=sys.stderr)
        return INTERRUPTED

    seconds = time.monotonic() - started
    ok = total - failed
    summary = f"rendered {ok} of {total} charts into {folder} ({written} bytes) in {seconds:.1f} s"
    if failed:
        summary += f"; {failed} failed"
    print(summary, file=sys.stderr)
    return 1 if failed else 0


def _render(args: argparse.Namespace) -> int:
    _check_combinations(args)
    if len(args.charts) > 1 or (args.charts and os.path.isdir(args.charts[0])):
        return _batch(args)
    return _single(args)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    try:
        if argv and argv[0] in COMMANDS:
            # Each command lives in a module of its own, imported only when asked for.
            command = importlib.import_module(COMMANDS[argv[0]])
            return int(command.main(argv[1:]))
        return run_reported(_render, _parser().parse_args(argv))
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())

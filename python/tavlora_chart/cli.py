"""tavlora-chart: render chart files (SUS or chart JSON) to SVG or PNG images."""

from __future__ import annotations

import argparse
import base64
import concurrent.futures
import functools
import json
import os
import re
import sys
import time
from collections import Counter
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import Any
from urllib.parse import quote

import tavlora_scores_rs as scores

EXAMPLE = "example.sus"
CHART_SUFFIXES = (".sus", ".json")
PNG_EXTRA_HINT = "pip install 'tavlora-scores-rs[png]'"

# Host written into the drawing when the artwork is inlined; every reference to it is
# replaced by a data URL afterwards.
EMBED_HOST = "urn:tavlora-chart:assets"
_EMBED_REF = re.compile(r'href="' + re.escape(EMBED_HOST) + r'/([A-Za-z0-9_]+)\.svg"')
# The jacket image follows the line that tops the meta area.
_JACKET_REF = re.compile(r'class="meta-line"/><image href="([^"]*)"')
JACKET_ASSET = "jacket_placeholder"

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


class CliError(Exception):
    pass


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tavlora-chart",
        description="Render Tavlora charts (.sus or chart JSON) as SVG (or PNG) images. "
        "Without CHART, renders the bundled example chart. Several charts, or a folder, "
        "are rendered in parallel into one output folder.",
    )
    p.add_argument("charts", nargs="*", metavar="CHART",
                   help="chart file (.sus, or chart JSON), or a folder whose .sus and .json files are rendered")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="one chart: the image file ('-' for standard output; default: the chart's name "
                   "with .svg or .png); several charts: the folder for the images (default: the current folder)")
    p.add_argument("--theme", choices=sorted(THEMES), default="readable",
                   help="readable (default): dark texts on the white page and coloured guides in every "
                   "renderer; plain: the module's own style")
    art = p.add_mutually_exclusive_group()
    art.add_argument("--assets", metavar="DIR",
                     help="write the bundled note artwork into DIR and point the image at it")
    art.add_argument("--embed-assets", action="store_true",
                     help="inline the bundled note artwork, so that one file shows every note offline")
    p.add_argument("--png", action="store_true",
                   help=f"write PNG instead of SVG, with the bundled artwork (needs {PNG_EXTRA_HINT})")
    p.add_argument("-j", "--jobs", type=int, metavar="N",
                   help="charts rendered at once in batch mode (default: one per core)")
    p.add_argument("--rebase", metavar="R.json", help="rebase document to apply before drawing")
    p.add_argument("--lyric", metavar="L.txt", help="lyric document to print beside the notes")
    p.add_argument("--skill", action="store_true", help="draw the skill and fever highlights")
    p.add_argument("--music-meta", metavar="M.json",
                   help="JSON object with fever_end_time, fever_score, skill_score_solo, skill_score_multi")
    p.add_argument("--note-host", metavar="URL", help="base URL of the note images")
    p.add_argument("--note-asset-extension", metavar="EXT", help="file extension of the note images")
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


def write_assets(folder: Path) -> None:
    try:
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in asset_files().items():
            (folder / f"{name}.svg").write_bytes(content)
    except OSError as e:
        raise CliError(f"cannot write the note artwork into {str(folder)!r}: {e}") from e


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
    match = _JACKET_REF.search(scores.Drawing().svg(scores.Score.from_str("")))
    return match.group(1) if match else ""


def replace_placeholder_jacket(svg: str, href: str) -> str:
    """Points the jacket at href when the chart names no jacket of its own."""
    match = _JACKET_REF.search(svg)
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


# --- rendering ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Settings:
    """Everything that one rendering needs besides the chart and the output path (picklable)."""

    options: dict[str, Any]
    own_artwork: bool  # the note host holds the bundled artwork
    embed: bool
    png: bool


def _read_text(path: str, what: str) -> str:
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise CliError(f"cannot read {what} {path!r}: {e}") from e


def _load_png_writer() -> Any:
    try:
        import cairosvg  # type: ignore[import-not-found,import-untyped,unused-ignore]
    except ImportError as e:
        raise CliError(f"--png needs the optional cairosvg package: {PNG_EXTRA_HINT}") from e
    except OSError as e:  # cairosvg is there but the cairo library is not
        raise CliError(f"--png needs cairosvg with the cairo library ({e}): {PNG_EXTRA_HINT}") from e
    return cairosvg


def render(chart: str, settings: Settings) -> bytes:
    """The image of one chart: SVG text as UTF-8, or PNG bytes."""
    svg = scores.score_to_svg(chart, **settings.options)
    host = settings.options["note_host"]
    if settings.own_artwork:
        svg = replace_placeholder_jacket(svg, f"{host}/{JACKET_ASSET}.svg")
    if settings.embed:
        svg = embed_assets(svg, asset_files())
    if not settings.png:
        return svg.encode("utf-8")
    png: bytes = _load_png_writer().svg2png(bytestring=for_rasterizer(svg).encode("utf-8"))
    return png


def _error_text(e: BaseException) -> str | None:
    """The one-line report of an error a rendering may raise, or None for one to pass on."""
    if isinstance(e, (CliError, OSError, ValueError, TypeError, RuntimeError, MemoryError)):
        return str(e)
    # The module's internal failures derive from BaseException; report them like the rest.
    if type(e).__module__ == "tavlora_scores_rs":
        return str(e)
    return None


def _write(out: str, data: bytes) -> None:
    if out == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
        return
    try:
        Path(out).write_bytes(data)
    except OSError as e:
        raise CliError(f"cannot write {out!r}: {e}") from e


def render_to(chart: str, out: str, settings: Settings) -> tuple[str | None, int]:
    """Renders one chart into a file: (None, bytes written), or (error text, 0).

    Runs in the batch's worker processes, so it returns errors instead of raising them."""
    try:
        data = render(chart, settings)
        _write(out, data)
    except BaseException as e:
        text = _error_text(e)
        if text is None:
            raise
        return text, 0
    return None, len(data)


# --- command line ---------------------------------------------------------------------------


def _base_options(args: argparse.Namespace) -> dict[str, Any]:
    music_meta = None
    if args.music_meta is not None:
        try:
            music_meta = json.loads(_read_text(args.music_meta, "music meta"))
        except json.JSONDecodeError as e:
            raise CliError(f"music meta {args.music_meta!r} is not JSON: {e}") from e
        if not isinstance(music_meta, dict):
            raise CliError(f"music meta {args.music_meta!r} must hold a JSON object")
    sheets = [THEMES[args.theme]]
    if args.style_sheet:
        sheets.append(_read_text(args.style_sheet, "style sheet"))
    present = [s for s in sheets if s is not None]
    return {
        "note_host": args.note_host,
        "style_sheet": "\n".join(present) if present else None,
        "rebase_json": _read_text(args.rebase, "rebase document") if args.rebase else None,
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


def _settings(args: argparse.Namespace, image_dir: Path) -> Settings:
    options = _base_options(args)
    embed = args.embed_assets or args.png
    if embed:
        options["note_host"] = EMBED_HOST
        options["note_asset_extension"] = "svg"
    elif args.assets is not None:
        write_assets(Path(args.assets))
        options["note_host"] = relative_host(Path(args.assets), image_dir)
        options["note_asset_extension"] = "svg"
    own = embed or args.assets is not None
    return Settings(options=options, own_artwork=own, embed=embed, png=args.png)


def _expand(paths: list[str]) -> list[str]:
    """The charts named, folders replaced by their .sus and .json files; each file once."""
    charts: list[str] = []
    seen: set[Path] = set()
    for path in paths:
        p = Path(path)
        if p.is_dir():
            found = sorted(str(c) for c in p.iterdir() if c.is_file() and c.suffix.lower() in CHART_SUFFIXES)
        else:
            found = [path]
        for chart in found:
            key = Path(chart).resolve()
            if key not in seen:
                seen.add(key)
                charts.append(chart)
    return charts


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
    if args.output is not None:
        out = args.output
    else:
        out = (Path(chart).stem if chart is not None else Path(EXAMPLE).stem) + suffix
    image_dir = Path.cwd() if out == "-" else Path(out).parent
    settings = _settings(args, image_dir)
    if chart is None:
        with resources.as_file(resources.files("tavlora_chart") / "examples" / EXAMPLE) as example:
            data = render(str(example), settings)
    else:
        data = render(chart, settings)
    _write(out, data)
    if out != "-":
        print(f"wrote {out} ({len(data)} bytes)", file=sys.stderr)
    return 0


def _progress(total: int) -> Any:
    from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

    return tqdm(total=total, unit="chart", file=sys.stderr, disable=not sys.stderr.isatty(), dynamic_ncols=True)


def _batch(args: argparse.Namespace) -> int:
    charts = _expand(args.charts)
    if not charts:
        raise CliError("no .sus or .json charts in " + ", ".join(repr(c) for c in args.charts))
    if args.output == "-":
        raise CliError("several charts cannot go to standard output; name a folder with -o")
    if args.png:
        _load_png_writer()
    folder = Path(args.output) if args.output is not None else Path.cwd()
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise CliError(f"cannot create the output folder {str(folder)!r}: {e}") from e
    settings = _settings(args, folder)
    outs = _batch_outputs(charts, folder, ".png" if args.png else ".svg")

    started = time.monotonic()
    failed = 0
    written = 0
    jobs = min(args.jobs or os.cpu_count() or 1, len(charts))
    with _progress(len(charts)) as bar:

        def report(chart: str, error: str | None, size: int) -> None:
            nonlocal failed, written
            if error is not None:
                failed += 1
                bar.write(f"tavlora-chart: error: {chart}: {error}", file=sys.stderr)
            else:
                written += size
            bar.update(1)

        if jobs == 1:
            for chart, out in zip(charts, outs):
                report(chart, *render_to(chart, out, settings))
        else:
            with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
                futures = {pool.submit(render_to, chart, out, settings): chart for chart, out in zip(charts, outs)}
                for future in concurrent.futures.as_completed(futures):
                    try:
                        error, size = future.result()
                    except concurrent.futures.process.BrokenProcessPool as e:
                        error, size = f"the rendering process stopped unexpectedly ({e})", 0
                    report(futures[future], error, size)

    seconds = time.monotonic() - started
    ok = len(charts) - failed
    summary = f"rendered {ok} of {len(charts)} charts into {folder} ({written} bytes) in {seconds:.1f} s"
    if failed:
        summary += f"; {failed} failed"
    print(summary, file=sys.stderr)
    return 1 if failed else 0


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        _check_combinations(args)
        if len(args.charts) > 1 or (args.charts and Path(args.charts[0]).is_dir()):
            return _batch(args)
        return _single(args)
    except BaseException as e:
        text = _error_text(e)
        if text is None:
            raise
        print(f"tavlora-chart: error: {text}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

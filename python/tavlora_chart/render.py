"""Rendering charts as images: the command's options, its themes, and the image of one chart
(the module's drawing, themed, with the bundled artwork, as SVG or PNG)."""

from __future__ import annotations

import argparse
import functools
import json
import sys
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import Any

import tavlora_scores_rs as scores

from tavlora_chart import svg_edits
from tavlora_chart.artwork import asset_files, jacket_url, relative_host, write_assets
from tavlora_chart.charts import EXAMPLE, bundled_example, check_chart
from tavlora_chart.errors import PROG, CliError, error_text, warn
from tavlora_chart.output import Input, check_not_input, inputs, read_text, write_output
from tavlora_chart.safe_text import printable

PNG_EXTRA_HINT = "pip install 'tavlora-scores-rs[png]'"
NO_NOTES_WARNING = "nothing to draw: the chart has no notes after bar 0, so the image shows only its title"

# Style sheets appended to the module's, by theme (themes/NAME.css in the package). The page
# background and meta area are white, so the readable theme gives the texts that the module
# paints white dark colours. The guide gradients read their colours through var() in
# stop-color attributes, which some renderers ignore (and then paint the guides black); the
# theme's rules on the stops themselves work everywhere CSS does.
THEMES = ("plain", "readable")


@functools.lru_cache(maxsize=None)
def theme_css(name: str) -> str | None:
    """The style sheet of a theme; None for the plain one, which adds nothing."""
    if name == "plain":
        return None
    text = (resources.files("tavlora_chart") / "themes" / f"{name}.css").read_text(encoding="utf-8")
    return text.rstrip("\n")


USAGE = f"""{PROG} [options] [CHART ...]
       {PROG} info [--json] CHART ...
       {PROG} view CHART [-o PAGE.html] ..."""


class _Version(argparse.Action):
    """--version: the installed package's version, looked up only when asked for (the lookup
    walks the installed distributions, which every render would otherwise pay for)."""

    def __init__(self, option_strings: list[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="print the package's version and exit")

    def __call__(self, p: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        from importlib.metadata import version

        print(f"{PROG} {version('tavlora-scores-rs')}")
        p.exit()


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        usage=USAGE,
        description="Render Tavlora charts (.sus or chart JSON) as SVG (or PNG) images. "
        "Without CHART, renders the bundled example chart. Several charts, or a folder, "
        "are rendered in parallel into one output folder. The image is complete by default: "
        "the bundled note artwork is inlined and the readable theme applied.",
        epilog=f"commands: '{PROG} info CHART...' prints each chart's facts (format, metadata, "
        f"duration, notes by kind, tempo, speed, skill and fever markers, peak notes per second); "
        f"'{PROG} view CHART' writes a page that plays the chart; '{PROG} check CHART...' finds faults, "
        f"'{PROG} compare A B' lines two charts up note by note and '{PROG} similar DIR' finds near-copies. "
        f"'{PROG} COMMAND --help' tells more. A chart named like a command is given as ./info, ./check, ...",
    )
    p.add_argument("--version", action=_Version)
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


def check_combinations(args: argparse.Namespace) -> None:
    own_host = args.assets is not None or args.embed_assets or args.png
    if own_host and (args.note_host is not None or args.note_asset_extension is not None):
        which = "--png" if args.png else "--assets" if args.assets is not None else "--embed-assets"
        raise CliError(f"{which} draws the bundled note artwork; leave out --note-host and --note-asset-extension")
    if args.png and args.assets is not None:
        raise CliError("--png inlines the note artwork; leave out --assets")
    if args.jobs is not None and args.jobs < 1:
        raise CliError("--jobs must be at least 1")


# --- one chart ----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Settings:
    """Everything that one rendering needs besides the chart and the output path (picklable)."""

    options: dict[str, Any]
    own_artwork: bool  # the note host holds the bundled artwork
    embed: bool
    png: bool
    fit: bool = False  # make titles and labels fit the image
    inputs: tuple[Input, ...] = ()


def load_png_writer() -> Any:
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
    warning = None if svg_edits.has_columns(svg) else NO_NOTES_WARNING
    if settings.own_artwork:
        svg = svg_edits.replace_placeholder_jacket(svg, jacket_url(settings.options["note_host"]))
    if settings.fit:
        svg = svg_edits.fit_texts(svg)
    if settings.embed:
        svg = svg_edits.embed_assets(svg, asset_files())
    if not settings.png:
        return svg.encode("utf-8"), warning
    png: bytes = load_png_writer().svg2png(bytestring=svg_edits.for_rasterizer(svg).encode("utf-8"))
    return png, warning


def render_to(chart: str, out: str, settings: Settings) -> tuple[str | None, int, str | None]:
    """Renders one chart into a file: (None, bytes written, warning), or (error text, 0, None).

    Runs in the batch's worker processes, so it returns errors instead of raising them."""
    try:
        check_not_input(out, settings.inputs)
        data, warning = render_image(chart, settings)
        write_output(out, data, settings.inputs)
    except BaseException as e:
        return error_text(e), 0, None
    return None, len(data), warning


# --- settings from the command line -------------------------------------------------------------


def named_inputs(args: argparse.Namespace, charts: list[str]) -> tuple[Input, ...]:
    """The files the rendering reads, which it must never write over."""
    return inputs([*(("chart", c) for c in charts), ("rebase document", args.rebase),
                   ("lyric document", args.lyric), ("music meta", args.music_meta),
                   ("style sheet", args.style_sheet)])


def _base_options(args: argparse.Namespace, plain: bool) -> dict[str, Any]:
    music_meta = None
    if args.music_meta is not None:
        try:
            music_meta = json.loads(read_text(args.music_meta, "music meta"))
        except json.JSONDecodeError as e:
            raise CliError(f"music meta {args.music_meta!r} is not JSON: {e}") from e
        if not isinstance(music_meta, dict):
            raise CliError(f"music meta {args.music_meta!r} must hold a JSON object")
    rebase = None
    if args.rebase is not None:
        rebase = read_text(args.rebase, "rebase document")
        try:
            scores.Rebase.from_json(rebase)
        except ValueError as e:  # said here, so that the line names the document at fault
            raise CliError(f"rebase document {args.rebase!r}: {e}") from e
    sheets = [None if plain else theme_css("readable")]
    if args.style_sheet:
        sheets.append(read_text(args.style_sheet, "style sheet"))
    present = [s for s in sheets if s is not None]
    return {
        "note_host": args.note_host,
        "style_sheet": "\n".join(present) if present else None,
        "rebase_json": rebase,
        "lyric_content": read_text(args.lyric, "lyric document") if args.lyric else None,
        "skill": args.skill,
        "music_meta": music_meta,
        "target_segment_seconds": args.target_segment_seconds,
        "generator": args.generator,
        "note_asset_extension": args.note_asset_extension,
    }


def settings(args: argparse.Namespace, image_dir: Path, protected: tuple[Input, ...]) -> Settings:
    """The settings the options ask for, for images written into image_dir. Writes the artwork
    for --assets."""
    plain = args.plain or args.theme == "plain"
    options = _base_options(args, plain)
    external = args.note_host is not None or args.note_asset_extension is not None
    embed = args.embed_assets or args.png or not (plain or external or args.assets is not None)
    if embed:
        options["note_host"] = svg_edits.EMBED_HOST
        options["note_asset_extension"] = "svg"
    elif args.assets is not None:
        write_assets(Path(args.assets), protected)
        options["note_host"] = relative_host(Path(args.assets), image_dir)
        options["note_asset_extension"] = "svg"
    own = embed or args.assets is not None
    return Settings(options=options, own_artwork=own, embed=embed, png=args.png, fit=not plain, inputs=protected)


def run_single(args: argparse.Namespace) -> int:
    """Renders the one chart named (or the bundled example) into one image."""
    suffix = ".png" if args.png else ".svg"
    if args.png:
        load_png_writer()
    chart = args.charts[0] if args.charts else None
    label = chart if chart is not None else EXAMPLE
    if chart is not None:
        check_chart(chart)
    out = args.output if args.output is not None else Path(label).stem + suffix
    image_dir = Path.cwd() if out == "-" else Path(out).parent
    protected = named_inputs(args, [chart] if chart is not None else [])
    try:
        check_not_input(out, protected)
    except CliError as e:
        raise CliError(f"{label}: {e}") from e
    chosen = settings(args, image_dir, protected)
    try:
        if chart is None:
            with bundled_example() as example:
                data, warning = render_image(example, chosen)
        else:
            data, warning = render_image(chart, chosen)
        write_output(out, data, protected)
    except BaseException as e:
        raise CliError(f"{label}: {error_text(e)}") from e
    if warning is not None:
        warn(f"{label}: {warning}")
    if out != "-":
        print(printable(f"wrote {out} ({len(data)} bytes)"), file=sys.stderr)
    return 0

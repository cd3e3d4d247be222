"""tavlora-chart: render a chart file (SUS or chart JSON) to an SVG image."""

from __future__ import annotations

import argparse
import json
import sys
from importlib import resources
from pathlib import Path

import tavlora_scores_rs as scores

EXAMPLE = "example.sus"


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tavlora-chart",
        description="Render a Tavlora chart (.sus or chart JSON) as one SVG image. "
        "Without CHART, renders the bundled example chart.",
    )
    p.add_argument("chart", nargs="?", metavar="CHART", help="chart file (.sus, or chart JSON)")
    p.add_argument("-o", "--output", metavar="OUT.svg",
                   help="where to write the SVG ('-' for standard output; default: the chart's name with .svg)")
    p.add_argument("--rebase", metavar="R.json", help="rebase document to apply before drawing")
    p.add_argument("--lyric", metavar="L.txt", help="lyric document to print beside the notes")
    p.add_argument("--skill", action="store_true", help="draw the skill and fever highlights")
    p.add_argument("--music-meta", metavar="M.json",
                   help="JSON object with fever_end_time, fever_score, skill_score_solo, skill_score_multi")
    p.add_argument("--note-host", metavar="URL", help="base URL of the note images")
    p.add_argument("--note-asset-extension", metavar="EXT", help="file extension of the note images")
    p.add_argument("--style-sheet", metavar="CSS", help="CSS file appended to the default style sheet")
    p.add_argument("--target-segment-seconds", type=float, metavar="S", help="column length in seconds (default 8)")
    p.add_argument("--generator", metavar="NAME", help="name written at the end of the credit line")
    return p


class CliError(Exception):
    pass


def _read_text(path: str, what: str) -> str:
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise CliError(f"cannot read {what} {path!r}: {e}") from e


def _render(chart: str, args: argparse.Namespace) -> str:
    music_meta = None
    if args.music_meta is not None:
        try:
            music_meta = json.loads(_read_text(args.music_meta, "music meta"))
        except json.JSONDecodeError as e:
            raise CliError(f"music meta {args.music_meta!r} is not JSON: {e}") from e
        if not isinstance(music_meta, dict):
            raise CliError(f"music meta {args.music_meta!r} must hold a JSON object")
    return scores.score_to_svg(
        chart,
        note_host=args.note_host,
        style_sheet=_read_text(args.style_sheet, "style sheet") if args.style_sheet else None,
        rebase_json=_read_text(args.rebase, "rebase document") if args.rebase else None,
        lyric_content=_read_text(args.lyric, "lyric document") if args.lyric else None,
        skill=args.skill,
        music_meta=music_meta,
        target_segment_seconds=args.target_segment_seconds,
        generator=args.generator,
        note_asset_extension=args.note_asset_extension,
    )


def _output_path(chart: str | None, output: str | None) -> str:
    if output is not None:
        return output
    stem = Path(chart).stem if chart is not None else Path(EXAMPLE).stem
    return f"{stem}.svg"


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if args.chart is None:
            with resources.as_file(resources.files("tavlora_chart") / "examples" / EXAMPLE) as example:
                svg = _render(str(example), args)
        else:
            svg = _render(args.chart, args)
        out = _output_path(args.chart, args.output)
        if out == "-":
            sys.stdout.write(svg)
        else:
            try:
                Path(out).write_text(svg, encoding="utf-8")
            except OSError as e:
                raise CliError(f"cannot write {out!r}: {e}") from e
            print(f"wrote {out} ({len(svg.encode('utf-8'))} bytes)", file=sys.stderr)
    except CliError as e:
        print(f"tavlora-chart: error: {e}", file=sys.stderr)
        return 1
    except (OSError, ValueError, TypeError, RuntimeError) as e:
        print(f"tavlora-chart: error: {e}", file=sys.stderr)
        return 1
    except BaseException as e:
        # The module's internal failures derive from BaseException; report them like the rest.
        if type(e).__module__ != "tavlora_scores_rs":
            raise
        print(f"tavlora-chart: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""tavlora-chart: render chart files (SUS or chart JSON) to SVG or PNG images.

`tavlora-chart info ...` prints chart facts, `tavlora-chart view ...` writes a page that plays a
chart, `check` finds faults, `compare` lines two charts up and `similar` finds near-copies. This module only dispatches: each command lives in modules of its own."""

from __future__ import annotations

import argparse
import importlib
import sys

from tavlora_chart import batch, render
from tavlora_chart.errors import INTERRUPTED, PROG, run_reported

# Commands beside the rendering, and the modules whose main(argv) runs them.
COMMANDS = {"view": "tavlora_chart.viewer", "info": "tavlora_chart.info", "check": "tavlora_chart.check",
            "compare": "tavlora_chart.compare", "similar": "tavlora_chart.similar"}


def _render(args: argparse.Namespace) -> int:
    render.check_combinations(args)
    if batch.is_batch(args.charts):
        return batch.run_batch(args)
    return render.run_single(args)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    try:
        if argv and argv[0] in COMMANDS:
            # Imported only when asked for, so that rendering does not pay for them.
            command = importlib.import_module(COMMANDS[argv[0]])
            return int(command.main(argv[1:]))
        return run_reported(_render, render.parser().parse_args(argv))
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())

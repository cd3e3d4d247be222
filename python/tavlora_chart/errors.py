"""How every tavlora-chart command reports: one line per error or warning, naming the chart it is
about, and exit status 1 when something failed."""

from __future__ import annotations

import argparse
import sys
from typing import Callable

from tavlora_chart.safe_text import printable

PROG = "tavlora-chart"
# Exit status after Ctrl-C, as shells report a command ended by SIGINT.
INTERRUPTED = 130


class CliError(Exception):
    """A failure the command reports in one line; its text is the line."""


def error_text(e: BaseException) -> str:
    """The one-line report of an error that reading, drawing or writing a chart may raise; meant
    for an except clause. Any other (Ctrl-C, an exit, a fault of ours) is raised again."""
    if isinstance(e, (CliError, OSError, ValueError, TypeError, RuntimeError, MemoryError, ArithmeticError)):
        return str(e)
    # The module's internal failures derive from BaseException; report them like the rest.
    if type(e).__module__ == "tavlora_scores_rs":
        return str(e)
    raise e


def error_line(text: str) -> str:
    """The line that reports an error; a chart's text in it cannot act on the terminal."""
    return printable(f"{PROG}: error: {text}")


def warning_line(text: str) -> str:
    return printable(f"{PROG}: warning: {text}")


def error(text: str) -> None:
    print(error_line(text), file=sys.stderr)


def warn(text: str) -> None:
    print(warning_line(text), file=sys.stderr)


def run_reported(run: Callable[[argparse.Namespace], int], args: argparse.Namespace) -> int:
    """Runs a command: an error it raises is one line on standard error and exit status 1."""
    try:
        return run(args)
    except BaseException as e:
        error(error_text(e))
        return 1

"""The charts a command works on: the bundled example, and folders opened into their charts."""

from __future__ import annotations

import contextlib
import os
import stat
from importlib import resources
from typing import Iterator

from tavlora_chart.errors import CliError

EXAMPLE = "example.sus"
CHART_SUFFIXES = (".sus", ".json")
NOT_REGULAR = "cannot read: not a regular file"


def not_regular(path: str) -> bool:
    """Whether path names something other than a regular file or a folder (a pipe, a device,
    a socket), which a chart reader would wait on or read without end. A path that cannot be
    looked at is left to the reader, which says why."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return False
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))


def check_chart(path: str) -> None:
    """Refuses a chart named on the command line that no reader should open."""
    if not_regular(path):
        raise CliError(f"{path}: {NOT_REGULAR}")


@contextlib.contextmanager
def bundled_example() -> Iterator[str]:
    """The path of the bundled example chart, for as long as the block runs."""
    with resources.as_file(resources.files("tavlora_chart") / "examples" / EXAMPLE) as example:
        yield str(example)


def expand(paths: list[str]) -> tuple[list[str], list[tuple[str, str]]]:
    """The charts named, folders replaced by their .sus and .json files, each file once; and
    the folders and entries that could not be read, with the reason. Folders that hold neither
    are an error."""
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
            if not_regular(path):
                unreadable.append((path, NOT_REGULAR))
            else:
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
                unreadable.append((entry.path, NOT_REGULAR))
    if not charts and not unreadable:
        raise CliError("no .sus or .json charts in " + ", ".join(repr(p) for p in paths))
    return charts, unreadable

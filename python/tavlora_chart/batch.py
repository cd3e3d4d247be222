"""Batch rendering: several charts, or folders of them, drawn in parallel by worker processes
into one output folder, with a progress bar, one line per failure, a summary, and Ctrl-C that
stops everything at once."""

from __future__ import annotations

import argparse
import concurrent.futures
import contextlib
import os
import signal
import sys
import time
from collections import Counter
from pathlib import Path
from typing import Any, Callable, Iterable

from tavlora_chart.charts import expand
from tavlora_chart.errors import INTERRUPTED, PROG, CliError, error_line, warning_line
from tavlora_chart.output import make_folder, remove_temporaries, remove_unfinished
from tavlora_chart.render import Settings, load_png_writer, named_inputs, render_to, settings
from tavlora_chart.safe_text import printable

def _file_identity(path: str) -> tuple[int, int, int] | None:
    """What tells a file written now from the one there before: each image arrives as a new
    file (renamed into place), with an inode of its own."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino, st.st_mtime_ns


def is_batch(charts: list[str]) -> bool:
    """Whether the charts named make a batch: more than one, or a folder."""
    return len(charts) > 1 or (len(charts) == 1 and os.path.isdir(charts[0]))


def batch_outputs(charts: list[str], folder: Path, suffix: str) -> list[str]:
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


class _NoBar:
    """What stands for the progress bar off a terminal: lines written as they come."""

    def __enter__(self) -> _NoBar:
        return self

    def __exit__(self, *exc: object) -> None:
        pass

    def write(self, text: str, file: Any) -> None:
        print(text, file=file)

    def update(self, n: int) -> None:
        pass


def _progress(total: int) -> Any:
    if not sys.stderr.isatty():
        # tqdm takes longer to import than a short batch takes to draw: only for a bar shown.
        return _NoBar()
    from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

    return tqdm(total=total, unit="chart", file=sys.stderr, dynamic_ncols=True)


def _worker_stopped(signum: int, _frame: Any) -> None:
    # The batch stops its workers with SIGTERM: leave no temporary file behind.
    remove_unfinished()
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
            remove_temporaries(out)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


def _render_in_pool(work: list[tuple[str, str]], chosen: Settings, jobs: int, report: Callable[..., None]) -> None:
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=jobs, initializer=_worker_init)
    try:
        futures = {pool.submit(render_to, chart, out, chosen): chart for chart, out in work}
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


def run_batch(args: argparse.Namespace) -> int:
    """Renders every chart named, folders opened, into the folder named by -o."""
    charts, unreadable = expand(args.charts)
    if args.output == "-":
        raise CliError("several charts cannot go to standard output; name a folder with -o")
    if args.png:
        load_png_writer()
    folder = Path(args.output) if args.output is not None else Path.cwd()
    make_folder(folder)
    protected = named_inputs(args, charts)
    chosen = settings(args, folder, protected)
    outs = batch_outputs(charts, folder, ".png" if args.png else ".svg")

    total = len(charts) + len(unreadable)
    before = {out: _file_identity(out) for out in outs}
    started = time.monotonic()
    failed = written = 0
    try:
        with _progress(total) as bar:

            def report(chart: str, error: str | None, size: int, warning: str | None = None) -> None:
                nonlocal failed, written
                if error is not None:
                    failed += 1
                    bar.write(error_line(f"{chart}: {error}"), file=sys.stderr)
                else:
                    written += size
                    if warning is not None:
                        bar.write(warning_line(f"{chart}: {warning}"), file=sys.stderr)
                bar.update(1)

            for entry, error in unreadable:
                report(entry, error, 0)
            work = list(zip(charts, outs))
            # Worker processes even for one job at a time: the batch can then stop them at
            # once on Ctrl-C, whatever they are doing.
            jobs = min(args.jobs or os.cpu_count() or 1, max(len(work), 1))
            _render_in_pool(work, chosen, jobs, report)
    except KeyboardInterrupt:
        # The workers are stopped by now, so the folder holds all there will be. A worker may
        # have renamed an image into place before its answer came back: count the files.
        rendered = sum(1 for out in outs if _file_identity(out) not in (None, before[out]))
        print(printable(f"{PROG}: interrupted; {rendered} of {total} charts rendered"), file=sys.stderr)
        return INTERRUPTED

    seconds = time.monotonic() - started
    ok = total - failed
    summary = f"rendered {ok} of {total} charts into {folder} ({written} bytes) in {seconds:.1f} s"
    if failed:
        summary += f"; {failed} failed"
    print(printable(summary), file=sys.stderr)
    return 1 if failed else 0

"""Safe output: the commands never write over one of their inputs, under any name; a file is
replaced whole or not at all; missing folders are made; a closed or broken standard output is
one error line, not a traceback."""

from __future__ import annotations

import contextlib
import functools
import glob
import os
import stat
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO, Iterable

from tavlora_chart.errors import CliError


@dataclass(frozen=True)
class Input:
    """A file the command reads, which it must never write over."""

    what: str  # "chart", "rebase document", ...
    path: str
    ident: tuple[int, int]  # device and inode, so that links and other spellings match too


def inputs(named: Iterable[tuple[str, str | None]]) -> tuple[Input, ...]:
    """The inputs among (what, path) pairs that exist; a path of None is left out."""
    return tuple(found for what, path in named if path is not None and (found := input_of(what, path)) is not None)


def input_of(what: str, path: str, shown: str | None = None) -> Input | None:
    """The input at path, named shown in messages (path itself by default); None if there is
    no such file, so nothing to protect (reading it reports the problem)."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return Input(what, path if shown is None else shown, (st.st_dev, st.st_ino))


def check_not_input(out: str | Path, protected: Iterable[Input]) -> None:
    """Refuses an output path that names one of the inputs (under any name)."""
    if str(out) == "-":
        return
    try:
        st = os.stat(out)
    except OSError:
        return
    for item in protected:
        if item.ident == (st.st_dev, st.st_ino):
            raise CliError(f"refusing to write over the {item.what} {item.path!r}")


def read_text(path: str, what: str) -> str:
    """A UTF-8 file the command was given, or a CliError naming it."""
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise CliError(f"cannot read {what} {path!r}: {reason}") from e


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


def _temporary_prefix(path: Path) -> str:
    return f".{path.name}."


def write_atomically(path: Path, data: bytes | Iterable[bytes]) -> None:
    """Writes data (bytes, or pieces of them) to path through a temporary file in the same
    folder and a rename, so that the path holds either its old content or all of the new, never
    a part; a piece that cannot be made leaves the old content."""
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
                _write_all(f, data)
            return
        mode = stat.S_IMODE(st.st_mode)
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix=_temporary_prefix(path), suffix=".tmp")
    _current_temp = temp
    try:
        with os.fdopen(fd, "wb") as f:
            _write_all(f, data)
        os.chmod(temp, mode)
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise
    finally:
        _current_temp = None


def _write_all(f: BinaryIO, data: bytes | Iterable[bytes]) -> None:
    for piece in (data,) if isinstance(data, bytes) else data:
        f.write(piece)


def remove_unfinished() -> None:
    """Removes the temporary file this process is writing, if any (for a process being stopped)."""
    temp = _current_temp
    if temp is not None:
        with contextlib.suppress(OSError):
            os.unlink(temp)


def remove_temporaries(out: str) -> None:
    """Removes the temporary files that writes of out left behind (by processes stopped hard)."""
    path = Path(out)
    for temp in path.parent.glob(glob.escape(_temporary_prefix(path)) + "*.tmp"):
        with contextlib.suppress(OSError):
            temp.unlink()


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


def write_file(out: str, data: bytes | Iterable[bytes], protected: Iterable[Input] = ()) -> None:
    """Writes data to the file out, its folders made first, unless out is one of the inputs."""
    check_not_input(out, protected)
    path = Path(out)
    make_folder(path.parent)
    try:
        write_atomically(path, data)
    except OSError as e:
        raise CliError(f"cannot write {out!r}: {e.strerror or e}") from e


def write_output(out: str, data: bytes, protected: Iterable[Input] = ()) -> None:
    """Writes data to the file out, or to standard output for "-"; never over an input."""
    if out == "-":
        write_stdout(data)
    else:
        write_file(out, data, protected)

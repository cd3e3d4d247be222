"""Files that a chart names (its music, its jacket), read as untrusted: a downloaded chart must
not put other files of the machine into what a command writes, nor make it wait or read without
end. A name is looked up in the chart's folder only; only a regular file is read, only up to a
limit checked before reading, and only after its first bytes say it is what it should be."""

from __future__ import annotations

import errno
import os
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO, Callable

MiB = 1 << 20
MAX_AUDIO_BYTES = 64 * MiB
MAX_IMAGE_BYTES = 8 * MiB
# Enough for every signature below.
_HEAD_BYTES = 16


@dataclass(frozen=True)
class Kind:
    what: str  # "audio", "jacket"
    limit: int
    formats: tuple[tuple[Callable[[bytes], bool], str], ...]  # a test of the first bytes, and the MIME type
    expected: str  # what the file should be, for the refusal

    def identify(self, head: bytes) -> str | None:
        return next((mime for test, mime in self.formats if test(head)), None)


AUDIO = Kind(
    "audio",
    MAX_AUDIO_BYTES,
    (
        (lambda b: b[:4] == b"RIFF" and b[8:12] == b"WAVE", "audio/wav"),
        (lambda b: b[:4] == b"OggS", "audio/ogg"),
        (lambda b: b[:4] == b"fLaC", "audio/flac"),
        (lambda b: b[4:8] == b"ftyp", "audio/mp4"),
        # An ID3 tag, or straight the sync bits of an MPEG audio frame.
        (lambda b: b[:3] == b"ID3" or (len(b) > 1 and b[0] == 0xFF and b[1] & 0xE0 == 0xE0), "audio/mpeg"),
    ),
    "a wav, mp3, ogg, flac or m4a file",
)
IMAGE = Kind(
    "jacket",
    MAX_IMAGE_BYTES,
    (
        (lambda b: b[:8] == b"\x89PNG\r\n\x1a\n", "image/png"),
        (lambda b: b[:3] == b"\xff\xd8\xff", "image/jpeg"),
        (lambda b: b[:4] == b"RIFF" and b[8:12] == b"WEBP", "image/webp"),
        (lambda b: b[:6] in (b"GIF87a", b"GIF89a"), "image/gif"),
    ),
    "a png, jpeg, webp or gif image",
)


class Refused(Exception):
    """A named file that is not read; its text is the reason, fit for "(reason)"."""


@dataclass(frozen=True)
class Embedded:
    path: str  # the file read, after following links
    mime: str
    data: bytes


def limit_text(limit: int) -> str:
    return f"{limit // MiB} MiB" if limit % MiB == 0 else f"{limit} bytes"


def beside(chart_dir: Path, name: str) -> str:
    """The real path of the file that a chart names, which must lie in the chart's folder or
    below it, links followed. Whether a file outside exists is never told."""
    if "\0" in name:
        raise Refused("its name holds a NUL character")
    folder = os.path.realpath(chart_dir)
    path = os.path.realpath(os.path.join(folder, name))
    if os.path.commonpath([path, folder]) != folder:
        raise Refused("outside the chart's folder")
    return path


def read(path: str, kind: Kind, follow_links: bool = True) -> Embedded:
    """The content of a regular file of at most kind.limit bytes that its first bytes show to be
    of the kind. Nothing past the first bytes is read from a file that is refused."""
    if "\0" in path:
        raise Refused("its name holds a NUL character")
    # Without waiting: a named pipe is refused, not waited on. A path already resolved is opened
    # without following a link that may have been put there since.
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow_links else os.O_NOFOLLOW)
    try:
        fd = os.open(path, flags)
    except OSError as e:
        if e.errno == errno.ELOOP and not follow_links:
            raise Refused("outside the chart's folder") from e
        raise Refused(e.strerror or str(e)) from e
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):  # a folder too, which a file object would not take
        os.close(fd)
        raise Refused("not a regular file")
    with os.fdopen(fd, "rb", buffering=0) as f:
        if st.st_size > kind.limit:
            raise Refused(f"larger than the {kind.what} limit of {limit_text(kind.limit)}")
        try:
            head = _read_up_to(f, _HEAD_BYTES)
            if not head:
                raise Refused("empty")
            mime = kind.identify(head)
            if mime is None:
                raise Refused(f"not {kind.expected}")
            # The file may have grown since fstat: never read past the limit.
            data = head + _read_up_to(f, kind.limit + 1 - len(head))
        except OSError as e:
            raise Refused(e.strerror or str(e)) from e
    if len(data) > kind.limit:
        raise Refused(f"larger than the {kind.what} limit of {limit_text(kind.limit)}")
    return Embedded(path, mime, data)


def _read_up_to(f: BinaryIO, n: int) -> bytes:
    chunks = []
    while n > 0:
        chunk = f.read(min(n, MiB))
        if not chunk:
            break
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def read_named(chart_dir: Path, name: str, kind: Kind) -> Embedded:
    """The file a chart names, read under every rule above."""
    return read(beside(chart_dir, name), kind, follow_links=False)

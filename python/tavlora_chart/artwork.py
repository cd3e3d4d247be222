"""The bundled note artwork (written by tools/gen_note_assets.py into the package's assets
folder): its files, the placeholder jacket among them, and writing it out for --assets."""

from __future__ import annotations

import functools
import os
from importlib import resources
from pathlib import Path
from typing import Iterable
from urllib.parse import quote

from tavlora_chart.errors import CliError
from tavlora_chart.output import Input, check_not_input, make_folder, write_atomically

# The image that Drawing.picture shows as the jacket of a chart that names none.
JACKET_ASSET = "jacket_placeholder"
# The note host of a drawing whose artwork is defined in the image: a reference to an image
# that the bundled artwork lacks stays unresolved instead of reaching out.
EMBED_HOST = "urn:tavlora-chart:assets"


@functools.lru_cache(maxsize=1)
def asset_files() -> dict[str, bytes]:
    """The bundled note artwork: file content by image name (without ".svg")."""
    folder = resources.files("tavlora_chart") / "assets"
    return {
        entry.name[: -len(".svg")]: entry.read_bytes()
        for entry in folder.iterdir()
        if entry.name.endswith(".svg")
    }


def jacket_url(host: str) -> str:
    """Where the placeholder jacket is found under a host of the bundled artwork."""
    return f"{host}/{JACKET_ASSET}.svg"


def relative_host(assets_dir: Path, image_dir: Path) -> str:
    """The note host that reaches assets_dir from an image written into image_dir."""
    try:
        rel = os.path.relpath(assets_dir.resolve(), image_dir.resolve())
    except ValueError:  # another drive: only an absolute URL reaches it
        return assets_dir.resolve().as_uri()
    return quote(Path(rel).as_posix(), safe="/")


def write_assets(folder: Path, protected: Iterable[Input] = ()) -> None:
    """Writes the artwork into folder, none of it over an input."""
    files = {folder / f"{name}.svg": content for name, content in asset_files().items()}
    for path in files:
        check_not_input(path, protected)
    make_folder(folder)
    try:
        for path, content in files.items():
            write_atomically(path, content)
    except OSError as e:
        raise CliError(f"cannot write the note artwork into {str(folder)!r}: {e.strerror or e}") from e

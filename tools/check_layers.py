#!/usr/bin/env python3
"""Fails when a source includes a header of a layer that is not below its own.

Calls go down: base < text < core < readers, documents < drawing < python.
Run from anywhere; prints each offending include and exits 1.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

BELOW = {
    "base": set(),
    "text": {"base"},
    "core": {"base", "text"},
    "readers": {"base", "text", "core"},
    "documents": {"base", "text", "core"},
    "drawing": {"base", "text", "core", "documents"},
    "python": {"base", "text", "core", "readers", "documents", "drawing"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def offences(src: Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        layer = path.relative_to(src).parts[0]
        allowed = BELOW.get(layer)
        if allowed is None:
            found.append(f"{path}: not in a known layer")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target != layer and target not in allowed:
                found.append(f"{path}: {layer} includes {target}")
    return found


def main() -> int:
    src = Path(__file__).resolve().parent.parent / "src"
    found = offences(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

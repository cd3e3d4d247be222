#!/usr/bin/env python3
"""Writes the note artwork of tavlora-chart as small SVG files.

    python3 tools/gen_note_assets.py [OUT_DIR]

OUT_DIR defaults to python/tavlora_chart/assets. The output depends on nothing but
this script, so running it twice gives the same bytes; the files are committed.

Note heads are 118 x 62 images whose visible part is the 112 x 56 box starting at
(3, 3). The drawing builds a note of any width from the box's left end (units 0-32),
a sliver near unit 28 stretched across the middle, and the right end (units 80-112),
so every shape between units 20 and 92 keeps the same vertical profile along x, and
everything that marks an end stays outside that band.
"""

from __future__ import annotations

import math
import sys
from pathlib import Path

SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
# The middle of a note stretches its image 1200 times across; "none" lets a viewer do that
# instead of keeping the image's aspect ratio.
STRETCHY_OPEN = (
    '<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}" '
    'preserveAspectRatio="none">'
)

# Fill, outline, and light highlight per colour family.
COLOURS = {
    "tap": ("#1e88e5", "#0d47a1", "#e3f2fd"),
    "critical": ("#ffc107", "#c17900", "#fff8e1"),
    "flick": ("#ec407a", "#ad1457", "#fce4ec"),
    "slide": ("#2e9e4f", "#1b5e20", "#e8f5e9"),
    "trace": ("#9c6ade", "#5e35b1", "#ede7f6"),
}

# Image number -> (colour family, thin trace body?)
NOTE_IMAGES = {
    0: ("critical", False),
    1: ("slide", False),
    2: ("tap", False),
    3: ("flick", False),
    4: ("trace", True),
    5: ("critical", True),
    6: ("flick", True),
}

DIAMONDS = {
    "notes_friction_among_long": "trace",
    "notes_friction_among_flick": "flick",
    "notes_friction_among_crtcl": "critical",
}

RELAYS = {
    "notes_long_among": "slide",
    "notes_long_among_crtcl": "critical",
}

# Default arrow size of the drawing; the arrow images are drawn at this aspect ratio.
ARROW_BASE = 24


def num(v: float) -> str:
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def note_head(family: str, thin: bool) -> str:
    fill, outline, light = COLOURS[family]
    ox = oy = 3  # the visible box starts 3 units into the image
    parts = [STRETCHY_OPEN.format(w=118, h=62)]
    if thin:
        # Trace heads are thin and see-through, so the diamond drawn under them shows.
        top, bottom, radius, stroke, opacity = 19, 37, 9, 3, "0.55"
    else:
        top, bottom, radius, stroke, opacity = 6, 50, 16, 4, "1"
    parts.append(
        f'<rect x="{ox + 2}" y="{oy + top}" width="108" height="{bottom - top}" rx="{radius}" '
        f'fill="{fill}" fill-opacity="{opacity}" stroke="{outline}" stroke-width="{stroke}"/>'
    )
    # Gloss band across the upper half: starts and ends inside the caps, uniform in between.
    band_top = top + stroke + 1
    band_h = 3 if thin else 8
    parts.append(
        f'<rect x="{ox + 14}" y="{oy + band_top}" width="84" height="{band_h}" rx="{band_h / 2:g}" '
        f'fill="{light}" fill-opacity="0.75"/>'
    )
    # Grips mark the two ends (units 7-11 and 101-105, outside the stretched band).
    grip_top, grip_h = (top + 6, bottom - top - 12)
    for gx in (7, 101):
        parts.append(
            f'<rect x="{ox + gx}" y="{oy + grip_top}" width="4" height="{grip_h}" rx="2" fill="{light}"/>'
        )
    parts.append("</svg>\n")
    return "".join(parts)


def diamond(family: str) -> str:
    fill, outline, light = COLOURS[family]
    return (
        SVG_OPEN.format(w=32, h=32)
        + f'<path d="M16 1L31 16L16 31L1 16z" fill="{outline}"/>'
        + f'<path d="M16 5L27 16L16 27L5 16z" fill="{fill}"/>'
        + f'<path d="M16 11L21 16L16 21L11 16z" fill="{light}"/>'
        + "</svg>\n"
    )


def relay(family: str) -> str:
    fill, outline, light = COLOURS[family]
    return (
        SVG_OPEN.format(w=32, h=32)
        + f'<circle cx="16" cy="16" r="14" fill="{light}" stroke="{outline}" stroke-width="3"/>'
        + f'<circle cx="16" cy="16" r="7" fill="{fill}"/>'
        + "</svg>\n"
    )


# An arrow pointing up, centred on the origin, in units of half its length.
ARROW_SHAPE = [(0.0, -1.0), (0.95, -0.05), (0.36, -0.05), (0.36, 1.0), (-0.36, 1.0), (-0.36, -0.05), (-0.95, -0.05)]


def arrow(width_code: int, critical: bool, diagonal: bool) -> str:
    fill, outline, light = COLOURS["critical" if critical else "flick"]
    f = width_code
    w = 1.5 * ARROW_BASE * ((f + 0.5) / 3) ** 0.75
    h = ARROW_BASE * ((f + 3) / 3) ** 0.75
    angle = -math.pi / 4 if diagonal else 0.0  # the diagonal image points up and to the left
    cos_a, sin_a = math.cos(angle), math.sin(angle)
    turned = [(x * cos_a - y * sin_a, x * sin_a + y * cos_a) for x, y in ARROW_SHAPE]
    xs = [p[0] for p in turned]
    ys = [p[1] for p in turned]
    pad = 2.0
    sx = (w - 2 * pad) / (max(xs) - min(xs))
    sy = (h - 2 * pad) / (max(ys) - min(ys))
    points = [(pad + (x - min(xs)) * sx, pad + (y - min(ys)) * sy) for x, y in turned]
    d = "M" + "L".join(f"{num(x)} {num(y)}" for x, y in points) + "z"
    return (
        SVG_OPEN.format(w=num(w), h=num(h))
        + f'<path d="{d}" fill="{fill}" stroke="{outline}" stroke-width="2" stroke-linejoin="round"/>'
        + "</svg>\n"
    )


def jacket() -> str:
    """Stands in for a chart without a jacket image of its own: lanes with three notes."""
    parts = [SVG_OPEN.format(w=192, h=192), '<rect width="192" height="192" rx="12" fill="#cfd8dc"/>']
    for i in range(1, 6):
        parts.append(f'<rect x="{i * 32 - 1}" y="0" width="2" height="192" fill="#eceff1"/>')
    for family, x, y, w in (("tap", 24, 128, 64), ("critical", 88, 84, 80), ("slide", 40, 40, 96)):
        fill, outline, _light = COLOURS[family]
        parts.append(
            f'<rect x="{x}" y="{y}" width="{w}" height="24" rx="12" fill="{fill}" stroke="{outline}" stroke-width="4"/>'
        )
    parts.append("</svg>\n")
    return "".join(parts)


def arrow_name(width_code: int, critical: bool, diagonal: bool) -> str:
    return (
        "notes_flick_arrow"
        + ("_crtcl" if critical else "")
        + f"_{width_code:02d}"
        + ("_diagonal" if diagonal else "")
    )


def assets() -> dict[str, str]:
    """Every artwork file by name (without the .svg extension); the jacket stands in for a
    chart that names none."""
    out: dict[str, str] = {}
    for n, (family, thin) in NOTE_IMAGES.items():
        out[f"notes_{n}"] = note_head(family, thin)
    for name, family in DIAMONDS.items():
        out[name] = diamond(family)
    for name, family in RELAYS.items():
        out[name] = relay(family)
    for critical in (False, True):
        for diagonal in (False, True):
            # Widths 1 to 6, and 0, which a chart can ask for with a note of no width.
            for f in range(0, 7):
                out[arrow_name(f, critical, diagonal)] = arrow(f, critical, diagonal)
    out["jacket_placeholder"] = jacket()
    return out


def write(out_dir: Path) -> list[Path]:
    out_dir.mkdir(parents=True, exist_ok=True)
    files = assets()
    for stale in out_dir.glob("*.svg"):
        if stale.stem not in files:
            stale.unlink()
    written = []
    for name, text in sorted(files.items()):
        path = out_dir / f"{name}.svg"
        path.write_bytes(text.encode("ascii"))
        written.append(path)
    return written


def main(argv: list[str]) -> int:
    default = Path(__file__).resolve().parent.parent / "python" / "tavlora_chart" / "assets"
    out_dir = Path(argv[0]) if argv else default
    written = write(out_dir)
    print(f"wrote {len(written)} files to {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Takes the README's picture of the chart player in headless Chromium.

    python3 tools/viewer_screenshot.py [PAGE.html] [OUT.png]

PAGE.html defaults to the page of the bundled example, written first; OUT.png to
docs/viewer.png. Needs the playwright package and Debian's chromium (as the tests do).
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

from playwright.sync_api import sync_playwright

from tavlora_chart import viewer

CHROMIUM = "/usr/bin/chromium"
SIZE = {"width": 1280, "height": 800}
TIME = 20.6  # seconds into the example: the run of notes in 3/4 after the tempo change


def main(argv: list[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else Path("docs/viewer.png")
    with tempfile.TemporaryDirectory() as folder:
        page = Path(argv[0]) if argv and argv[0] else Path(folder) / "example.html"
        if page.parent == Path(folder) and viewer.main(["-o", str(page)]) != 0:
            return 1
        with sync_playwright() as p:
            browser = p.chromium.launch(executable_path=CHROMIUM)
            tab = browser.new_page(viewport=SIZE, device_scale_factor=1)
            tab.goto(page.resolve().as_uri())
            tab.evaluate("t => { window.tavloraViewer.setZoom(0.6); window.tavloraViewer.seek(t); }", TIME)
            tab.wait_for_timeout(200)
            tab.screenshot(path=str(out))
            browser.close()
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Takes the README's pictures of the chart player in headless Chromium: the sheet, and the
lane view at the same moment.

    python3 tools/viewer_screenshot.py [PAGE.html] [OUT.png]

PAGE.html defaults to the page of the bundled example, written first; OUT.png to
docs/viewer.png, and the lane view goes beside it as OUT-lanes.png (docs/viewer-lanes.png).
Needs the playwright package and Debian's chromium (as the tests do).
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
LANE_TIME = 19.2  # the run of taps after the tempo change, coming down


def main(argv: list[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else Path("docs/viewer.png")
    lanes = out.with_name(out.stem + "-lanes" + out.suffix)
    with tempfile.TemporaryDirectory() as folder:
        page = Path(argv[0]) if argv and argv[0] else Path(folder) / "example.html"
        if page.parent == Path(folder) and viewer.main(["-o", str(page)]) != 0:
            return 1
        with sync_playwright() as p:
            browser = p.chromium.launch(executable_path=CHROMIUM)
            tab = browser.new_page(viewport=SIZE, device_scale_factor=1)
            tab.goto(page.resolve().as_uri())
            tab.wait_for_function("() => document.documentElement.dataset.ready !== undefined")
            tab.evaluate("t => { window.tavloraViewer.setZoom(0.6); window.tavloraViewer.seek(t); }", TIME)
            tab.evaluate("() => window.tavloraViewer.setSounds('hits', true)")
            tab.wait_for_timeout(1500)  # the columns that came into view are drawn
            tab.screenshot(path=str(out))
            tab.evaluate("t => { window.tavloraViewer.setView('lanes'); window.tavloraViewer.seek(t); }", LANE_TIME)
            tab.wait_for_timeout(300)
            tab.screenshot(path=str(lanes))
            browser.close()
    print(out)
    print(lanes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The chart player's tools for checking a chart against its music, in a headless Chromium: the
chart's own clock beyond the music, hit sounds and the metronome on Web Audio, the offset
control, the loop, going to a bar, the lane view, and the page on a phone and in the dark."""

import pytest

from tavlora_chart import viewer
from tavlora_scores_rs import Drawing, Score
# browser: test_viewer's fixture, one browser for this module as for that one
from test_viewer import browser, EXAMPLE, expected_place, needs_browser, opened, seek, write_wav  # noqa: F401

pytestmark = needs_browser


def make_page(folder, chart=EXAMPLE, seconds=30.0, offset=None, name="page"):
    args = [str(chart), "-o", str(folder / f"{name}.html")]
    if seconds:
        args += ["--audio", str(write_wav(folder / f"{name}.wav", seconds=seconds))]
    if offset is not None:
        args += ["--audio-offset", str(offset)]
    assert viewer.main(args) == 0
    return folder / f"{name}.html"


@pytest.fixture(scope="module")
def example_page(tmp_path_factory):
    """The example with 30 s of music whose bar 0 plays at 0.5 s."""
    return make_page(tmp_path_factory.mktemp("tools"), offset=0.5)


def music_and_clicks(tab):
    """What the buffer sources were asked to play, in order: the music (long) and the clicks."""
    return tab.evaluate("window.__starts")


def played_at(starts, offset):
    """The chart time at which each click sounds, read against the music started before it: the
    music plays chart time t at buffer time t + offset, so a click at context time w sounds at
    chart time from + (w - when) * rate - offset."""
    music = None
    times = []
    for s in starts:
        if s["seconds"] > 1:
            music = s
        elif music is not None:
            times.append(music["offset"] + (s["when"] - music["when"]) * music["rate"] - offset)
    return times


# --- the chart's clock ---------------------------------------------------------------------------


def sample_playhead(tab, frames):
    """The time shown and where the playhead is drawn (drawing pixels), over frames frames."""
    return tab.evaluate("""n => new Promise(done => {
        const out = [], head = document.querySelector('.tv-playhead'), sheet = document.getElementById('tv-sheet');
        const step = () => {
            const r = head.getBoundingClientRect(), s = sheet.getBoundingClientRect();
            out.push([window.tavloraViewer.shown(), (r.top + r.height / 2 - s.top) / window.tavloraViewer.zoom()]);
            if (out.length < n) requestAnimationFrame(step); else done(out);
        };
        requestAnimationFrame(step);
    })""", frames)


def test_the_clock_goes_where_the_music_does_not(browser, tmp_path):
    # 10 s of music whose start is 0.45 s into the chart (a negative offset): it covers chart
    # times 0.45 to 10.45 of a chart that runs to 26.75 s.
    page = make_page(tmp_path, seconds=10.0, offset=-0.45)
    layout = Drawing(Score.open(str(EXAMPLE))).layout()
    with opened(browser, page) as (tab, errors):
        v = "window.tavloraViewer"

        def last_music():
            music = [s for s in music_and_clicks(tab) if s["seconds"] > 1]
            return music[-1] if music else None

        # Before the music: the silent clock runs, and the music is set to join at 0.45 s.
        seek(tab, 0.1)
        tab.evaluate(f"{v}.play()")
        tab.wait_for_function(f"() => {v}.musicScheduled() !== null")
        anchor, music = tab.evaluate(f"{v}.anchor()"), last_music()
        assert music["offset"] == 0
        assert music["when"] == pytest.approx(anchor["since"] + (0.45 - anchor["base"]), abs=1e-9)
        # Across the music's start, the playhead lies on the layout.
        for t, y in sample_playhead(tab, 40):
            assert y == pytest.approx(expected_place(layout, t)[1], abs=1.0)
        tab.wait_for_function(f"() => {v}.time() > 0.6")
        tab.evaluate(f"{v}.pause()")
        # Inside it: the music starts at once, from where the chart is.
        seek(tab, 5.0)
        tab.evaluate(f"{v}.play()")
        tab.wait_for_function(f"() => {v}.musicScheduled() !== null")
        anchor, music = tab.evaluate(f"{v}.anchor()"), last_music()
        assert (music["when"], music["offset"]) == (pytest.approx(anchor["since"]), pytest.approx(5.0 - 0.45))
        # Across its end, the chart goes on without it.
        seek(tab, 10.3)
        for t, y in sample_playhead(tab, 30):
            assert y == pytest.approx(expected_place(layout, t)[1], abs=1.0)
        tab.wait_for_function(f"() => {v}.time() > 10.8")
        assert last_music()["offset"] == pytest.approx(10.3 - 0.45)
        tab.evaluate(f"{v}.pause()")
        # After it: seeking works, and playing moves the clock with no music asked for.
        count = len(music_and_clicks(tab))
        seek(tab, 20.0)
        assert tab.evaluate(f"{v}.time()") == 20.0
        tab.evaluate(f"{v}.play()")
        tab.wait_for_function(f"() => {v}.time() > 20.3")
        assert tab.evaluate(f"{v}.musicScheduled()") is None and len(music_and_clicks(tab)) == count
        t, y = sample_playhead(tab, 1)[0]
        assert y == pytest.approx(expected_place(layout, t)[1], abs=1.0)
        assert errors == []


# --- hit sounds and the metronome ------------------------------------------------------------------


@pytest.mark.parametrize("rate", [1.0, 0.5])
def test_hit_sounds_land_on_the_notes(browser, example_page, rate):
    score = Score.open(str(EXAMPLE))
    hits = sorted({n.time for n in score.notes() if n.mark != "none"})
    with opened(browser, example_page) as (tab, errors):
        tab.evaluate("r => { window.tavloraViewer.setRate(r); window.tavloraViewer.setSounds('hits', true); }", rate)
        # Taps, critical taps and a flick, from 1.875 s to 3.75 s.
        seek(tab, 1.8)
        tab.evaluate("window.tavloraViewer.play()")
        tab.wait_for_function("() => window.tavloraViewer.time() > 3.85")
        tab.evaluate("window.tavloraViewer.pause()")
        heard = played_at(music_and_clicks(tab), 0.5)
        expected = [t for t in hits if 1.8 <= t < 3.85]
        assert len(expected) == 5
        # Every click at a note's time, to the millisecond, and every note passed got its click.
        assert all(min(abs(h - t) for t in hits) < 1e-3 for h in heard)
        assert [min(heard, key=lambda h: abs(h - t)) for t in expected] == pytest.approx(expected, abs=1e-3)
        # Critical notes sound their own click.
        kinds = {round(c["t"], 6): c["kind"] for c in tab.evaluate("window.tavloraViewer.clicks()")}
        critical = {round(n.time, 6) for n in score.notes() if n.critical and n.mark != "none"}
        assert {t for t, k in kinds.items() if k == "critical"} == critical & set(kinds)
        assert errors == []


def test_metronome_clicks_on_the_chart_s_beats(browser, example_page):
    score = Score.open(str(EXAMPLE))
    # Bars 7 to 9: 4/4 at 128 BPM, then 160 BPM from bar 8.
    beats = [float(score.get_time(b + k / 4)) for b in (7, 8) for k in range(4)] + [float(score.get_time(9))]
    with opened(browser, example_page) as (tab, errors):
        tab.evaluate("window.tavloraViewer.setSounds('metronome', true)")
        seek(tab, beats[0] - 0.05)
        tab.evaluate("window.tavloraViewer.play()")
        tab.wait_for_function("t => window.tavloraViewer.time() > t", arg=beats[-1] + 0.05)
        tab.evaluate("window.tavloraViewer.pause()")
        # Clicks are planned a little ahead: those past the pause were called off.
        heard = [t for t in played_at(music_and_clicks(tab), 0.5) if t < beats[-1] + 0.01]
        assert heard == pytest.approx(beats, abs=1e-3)
        kinds = [c["kind"] for c in tab.evaluate("window.tavloraViewer.clicks()") if c["t"] < beats[-1] + 0.01]
        assert kinds == ["bar", "beat", "beat", "beat"] * 2 + ["bar"]
        assert errors == []


# --- the offset, the loop, going to a bar -----------------------------------------------------------


def test_offset_control_moves_the_music_by_what_it_shows(browser, example_page):
    with opened(browser, example_page) as (tab, errors):
        for key in [".", ".", ".", ">", ">", ","]:  # +3 ms, +20 ms, -1 ms
            tab.keyboard.press(key)
        tab.click("#tv-offset-down10")
        assert tab.locator("#tv-offset").inner_text() == "0.512 s"
        assert tab.locator("#tv-offset-line").inner_text() == "#WAVEOFFSET 0.512"
        assert tab.locator("#tv-offset-option").inner_text() == "--audio-offset 0.512"
        seek(tab, 6.0)
        tab.evaluate("window.tavloraViewer.play()")
        tab.wait_for_function("() => window.tavloraViewer.musicScheduled() !== null")
        # The music now plays chart time 6 at 6.512 s into the file.
        assert tab.evaluate("window.__starts").pop()["offset"] == pytest.approx(6.512, abs=1e-9)
        tab.evaluate("window.tavloraViewer.pause()")
        # The value survives a reload, in the address.
        assert tab.evaluate("location.hash") == "#offset=0.512"
        tab.reload()
        tab.wait_for_function("() => document.documentElement.dataset.ready !== undefined")
        assert tab.evaluate("window.tavloraViewer.offset()") == 0.512
        assert tab.locator("#tv-offset-line").inner_text() == "#WAVEOFFSET 0.512"
        assert errors == []


def test_loop_returns_from_b_to_a(browser, example_page):
    with opened(browser, example_page) as (tab, errors):
        seek(tab, 3.0)
        tab.keyboard.press("a")
        seek(tab, 3.6)
        tab.keyboard.press("b")
        assert tab.evaluate("window.tavloraViewer.loop()") == {"a": 3.0, "b": 3.6, "on": True}
        assert "A 0:03.0 \u2013 B 0:03.6" == tab.locator("#tv-loop-out").inner_text()
        seek(tab, 3.3)
        tab.evaluate("window.tavloraViewer.setRate(0.5); window.tavloraViewer.play()")
        # Past B, back to A, twice over; the music starts again from A each time.
        times = tab.evaluate("""() => new Promise(done => {
            const out = [];
            const step = () => { out.push(window.tavloraViewer.time());
                                 if (out.length < 150) requestAnimationFrame(step); else done(out); };
            requestAnimationFrame(step);
        })""")
        tab.evaluate("window.tavloraViewer.pause()")
        assert all(3.0 <= t < 3.6 + 0.05 for t in times)
        returns = [k for k in range(1, len(times)) if times[k] < times[k - 1] - 0.3]
        assert len(returns) >= 1 and all(times[k] == pytest.approx(3.0, abs=0.05) for k in returns)
        music = [s for s in tab.evaluate("window.__starts") if s["seconds"] > 1]
        assert music[-1]["offset"] == pytest.approx(3.0 + 0.5) and music[-1]["rate"] == 0.5
        tab.keyboard.press("l")
        assert tab.evaluate("window.tavloraViewer.loop()")["on"] is False
        assert errors == []


def test_going_to_a_bar_lands_on_its_exact_time(browser, tmp_path):
    # A tempo change inside bar 2 and a bar of 3 beats: bar times that no linear guess gives.
    chart = tmp_path / "song.sus"
    chart.write_text("#BPM01: 150\n#BPM02: 97.5\n#00008: 01\n#00208: 0002\n#00302: 3\n"
                     + "".join(f"#{m:03}12: 11\n" for m in range(12)), encoding="utf-8")
    page = make_page(tmp_path, chart, seconds=0)
    score = Score.open(str(chart))
    with opened(browser, page, music=False) as (tab, errors):
        for bar in (0, 3, 4, 11):
            tab.keyboard.press("g")
            tab.keyboard.type(str(bar))
            tab.keyboard.press("Enter")
            tab.wait_for_function("t => window.tavloraViewer.time() === t", arg=float(score.get_time(bar)))
        # A bar the picture does not draw goes nowhere.
        tab.keyboard.press("g")
        tab.keyboard.type("500")
        tab.keyboard.press("Enter")
        assert tab.evaluate("window.tavloraViewer.time()") == float(score.get_time(11))
        assert tab.evaluate("document.getElementById('tv-jump-bar').validationMessage") == "no bar #500"
        assert errors == []


# --- any screen ----------------------------------------------------------------------------------------


def test_on_a_phone_the_header_folds_away_and_the_page_zooms(browser, example_page):
    phone = {"width": 390, "height": 844}
    with opened(browser, example_page, viewport=phone, is_mobile=True, has_touch=True,
                device_scale_factor=3) as (tab, errors):
        viewport = tab.evaluate("document.querySelector('meta[name=viewport]').content")
        assert "user-scalable=no" not in viewport.replace(" ", "") and "maximum-scale" not in viewport
        # The browser's own pinch-zoom works on the chart (pan-x pan-y pinch-zoom reads "manipulation").
        assert tab.evaluate("getComputedStyle(document.getElementById('tv-chart')).touchAction") == "manipulation"
        assert tab.evaluate("document.documentElement.scrollWidth") <= 390
        # Folded, the header is one line and the chart has most of the screen.
        assert not tab.locator("#tv-facts").is_visible() and not tab.locator("#tv-tools").is_visible()
        assert tab.locator("#tv-chart").bounding_box()["height"] > 0.6 * 844
        tab.locator("#tv-fold").tap()
        assert tab.locator("#tv-facts").is_visible() and tab.locator("#tv-tools").is_visible()
        assert tab.evaluate("document.documentElement.scrollWidth") <= 390
        tab.locator("#tv-fold").tap()
        assert not tab.locator("#tv-facts").is_visible()
        assert errors == []


def test_dark_theme_follows_the_system_and_switches(browser, example_page):
    with opened(browser, example_page, color_scheme="dark") as (tab, errors):
        assert tab.evaluate("document.documentElement.dataset.theme") == "dark"
        assert tab.evaluate("getComputedStyle(document.body).backgroundColor") == "rgb(16, 22, 26)"
        before = tab.evaluate("[...document.querySelectorAll('#tv-sheet img')].map(i => i.src)")
        tab.keyboard.press("t")
        assert tab.evaluate("document.documentElement.dataset.theme") == "light"
        assert tab.evaluate("getComputedStyle(document.body).backgroundColor") == "rgb(236, 239, 241)"
        # The drawing is made anew in the other colours.
        after = tab.evaluate("[...document.querySelectorAll('#tv-sheet img')].map(i => i.src)")
        assert after and not set(before) & set(after)
        assert errors == []
    with opened(browser, example_page, color_scheme="light") as (tab, errors):
        assert tab.evaluate("document.documentElement.dataset.theme") == "light"


# --- the lane view ---------------------------------------------------------------------------------------


def test_lane_view_brings_each_note_to_the_line_at_its_time(browser, tmp_path):
    # One tap a bar at 120 BPM (2 s a bar); the scroll speed doubles at bar 3 and drops to a
    # quarter at bar 5 and a half beat.
    chart = tmp_path / "song.sus"
    chart.write_text('#BPM01: 120\n#00008: 01\n#TIL00: "3\'0:2, 5\'960:0.25"\n#HISPEED 00\n'
                     + "".join(f"#{m:03}12: 10\n" for m in range(1, 9)), encoding="utf-8")
    page = make_page(tmp_path, chart, seconds=0)
    score = Score.open(str(chart))
    changes = [(c["time"], c["speed"]) for c in score.facts()["speed_changes"]]
    assert changes == [(6.0, 2.0), (11.0, 0.25)]

    def scroll(t):  # the scroll position at t: speed 1 before the first change
        position, last, speed = 0.0, 0.0, 1.0
        for at, s in changes:
            if t <= at:
                break
            position += (at - last) * speed
            last, speed = at, s
        return position + (t - last) * speed

    notes = [n.time for n in score.notes()]
    with opened(browser, page, music=False) as (tab, errors):
        tab.keyboard.press("v")
        assert tab.evaluate("window.tavloraViewer.view()") == "lanes"
        assert tab.locator("#tv-lanes").is_visible() and not tab.locator("#tv-sheet").is_visible()
        for i in (1, 3, 4, 6):  # before, at and after the changes
            t = notes[i]
            for before in (0.7, 0.3):
                seek(tab, t - before)
                at = tab.evaluate("i => window.tavloraViewer.laneNote(i)", i)
                assert at["time"] == t - before
                assert at["scroll"] == pytest.approx(scroll(t) - scroll(t - before), abs=1e-9)
                assert at["y"] < at["judgeY"]
            # Played across its time: the note is on the line in the frame at its time, to one frame.
            seek(tab, t - 0.25)
            frames = tab.evaluate("""i => new Promise(done => {
                const out = [];
                window.tavloraViewer.play();
                const step = () => { const a = window.tavloraViewer.laneNote(i); out.push([a.time, a.y, a.judgeY]);
                                     if (out.length < 40) requestAnimationFrame(step); else done(out); };
                requestAnimationFrame(step);
            })""", i)
            tab.evaluate("window.tavloraViewer.pause()")
            # The first frame that shows it on the line is the first at or past its time (however
            # far apart a loaded machine puts the frames).
            crossing = next(k for k, (_, y, judge) in enumerate(frames) if y >= judge)
            assert frames[crossing - 1][0] < t <= frames[crossing][0]
        tab.keyboard.press("v")
        assert tab.locator("#tv-sheet").is_visible()
        assert errors == []

/*
 * Checks the SVG drawing of charts at three levels: glyphs (slide bodies, relay marks, note heads,
 * flick arrows), single columns (lanes, bar and beat lines, tick labels, event groups, highlights,
 * lyrics) and whole pages (column segmentation, header box, titles, highlights, escaping, size
 * estimates and work limits). Most tests build a Score from the note and event makers, call
 * assemble so its active notes are set, build a Timeline from its events, and draw through a
 * ColumnFrame, draw_column or render_svg. Results are compared as exact SVG text or picked apart
 * with attr, elements and count. The default geometry behind the expected numbers is 16 px per
 * lane with 12 lanes from x 40 to 232, 360 px per second and 2 s per bar, so a bar is 720 px high
 * with 32 px of margin above and below.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/assemble.h"
#include "core/timing.h"
#include "drawing/column.h"
#include "drawing/glyphs.h"
#include "drawing/page.h"
#include "drawing/symbols.h"
#include "readers/sus_reader.h"
#include "drawing_test_util.h"

using namespace tavlora;
using namespace tavlora::drawing;
using namespace tavlora::drawing_test;

namespace {

// ---- glyphs ----

// A frame where y(b) = 4 × (20 − 2b) + 32: bar 9 at y 40, bar 1.5 at y 100, bar 3.375 at y 85.
struct SlideFrame {
    // Left empty: assemble is run on it later by slide_path, which the tests call after pushing
    // their notes.
    Score score;
    DrawingOptions options;
    // Built from the score's events before any note is pushed, so it carries only the default
    // tempo of 2 s per bar that the y formula above relies on.
    Timeline timeline;  // no events
    // 4 px per second instead of the default 360, which makes the frame 20 s × 4 = 80 px of time
    // plus margins and keeps every expected coordinate small.
    SlideFrame() { options.time_height = 4; }
    // The last argument is the column's top bar: with 10 bars of 2 s, bar b lies 20 − 2b seconds
    // below the top line at y 32, which gives the y formula above.
    ColumnFrame frame() { return ColumnFrame(score, timeline, options, 10); }
};

// Draws only the chain of the score's first active note, so each caller pushes the chain's start
// point first; bodies go to the returned string and relay marks to `relays` when that is given.
std::string slide_path(Score& score, const DrawingOptions& options, std::string* relays = nullptr) {
    // The timeline and frame are built only after assemble, because assemble fills the active
    // notes and events they read.
    assemble(score);
    const Timeline timeline(score.events);
    ColumnFrame frame(score, timeline, options, 10);
    std::string paths, marks;
    {
        // The block ends both writers' lifetimes before `paths` and `marks` are read or copied
        // below.
        svg::Writer path_out(paths), mark_out(marks);
        draw_slide(frame, score.active_notes.front(), &path_out, &mark_out);
    }
    if (relays != nullptr) *relays = marks;
    return paths;
}

// Lane 4 with width 3 spans x 72 to 120 (40 + 2 × 16, plus 3 × 16). A slide body is inset by one
// pixel on each side (73 to 119); a guide keeps the full span. The start at bar 3/2 is at y 100
// and the end at bar 9 at y 40.
TEST(Glyphs, StraightSlideAndGuideBodies) {
    const struct {
        bool guide;
        int32_t start_tap;  // 0: none
        const char* expected;
    } cases[] = {
        {false, 0, R"(<path d="M73,100C73,100,73,40,73,40L119,40C119,40,119,100,119,100z" class="slide"/>)"},
        {true, 0, R"(<path d="M72,100C72,100,72,40,72,40L120,40C120,40,120,100,120,100z" class="decoration"/>)"},
        {false, 2,
         R"(<path d="M73,100C73,100,73,40,73,40L119,40C119,40,119,100,119,100z" class="slide-critical"/>)"},
        {true, 6,
         R"(<path d="M72,100C72,100,72,40,72,40L120,40C120,40,120,100,120,100z" class="decoration-critical"/>)"},
    };
    // A fresh frame per case keeps notes from earlier cases out of the chain.
    for (const auto& c : cases) {
        SlideFrame f;
        f.score.notes.push_back(make_slide(F(3, 2), 4, 3, 1, 1, c.guide));
        f.score.notes.push_back(make_slide(F(9), 4, 3, 2, 1, c.guide));
        // A tap with code 2 or 6 on the start point adds "-critical" to the class of both slides
        // and guides; without a tap the plain class is written.
        if (c.start_tap != 0) f.score.notes.push_back(make_tap(F(3, 2), 4, 3, c.start_tap));
        EXPECT_EQ(slide_path(f.score, f.options), c.expected) << c.guide << " " << c.start_tap;
    }
}

// A directional note on the start point bends the body: code 2 lowers the first control point of
// the left edge to half height (y 70, between 100 and 40), codes 5 and 6 raise the second one to y
// 70, and code 1 leaves both control points on their end points so the edges stay straight.
TEST(Glyphs, CurveModifiersMoveControlPoints) {
    const struct {
        int32_t code;
        const char* d;
    } cases[] = {
        {2, "M73,100C73,70,73,40,73,40L119,40C119,40,119,70,119,100z"},
        {5, "M73,100C73,100,73,70,73,40L119,40C119,70,119,100,119,100z"},
        {6, "M73,100C73,100,73,70,73,40L119,40C119,70,119,100,119,100z"},
        {1, "M73,100C73,100,73,40,73,40L119,40C119,40,119,100,119,100z"},
    };
    for (const auto& c : cases) {
        SlideFrame f;
        f.score.notes.push_back(make_slide(F(3, 2), 4, 3, 1, 1, false));
        // Same bar, lane and width as the start point, so assemble merges it onto that point.
        f.score.notes.push_back(make_directional(F(3, 2), 4, 3, c.code));
        f.score.notes.push_back(make_slide(F(9), 4, 3, 2, 1, false));
        std::string path = slide_path(f.score, f.options);
        EXPECT_EQ(attr(path, "d"), c.d) << c.code;
    }
}

// From x 41..71 at y 100 to x 169..199 at y 40; relay heights follow the frame's formula, e.g. bar
// 21/4 gives 4 × (20 − 10.5) + 32 = 70 and bar 27/8 gives 4 × (20 − 6.75) + 32 = 85.
TEST(Glyphs, RelayMarksSitOnTheCurve) {
    // A slanted slide from lanes 2-3 at y 100 to lanes 10-11 at y 40.
    auto slanted = [](SlideFrame& f) {
        f.score.notes.push_back(make_slide(F(3, 2), 2, 2, 1, 1, false));
        f.score.notes.push_back(make_slide(F(9), 10, 2, 2, 1, false));
    };
    {
        // Relays with a tap ride on the curve: one segment, marks centred on the body. At
        // y 70 the curve is half way (x 105 to 135); at y 85 a quarter of the way (73 to 103).
        SlideFrame f;
        slanted(f);
        // Relay code 3 at bar 21/4 with a code 1 tap: the mark is the plain relay image.
        f.score.notes.push_back(make_slide(F(21, 4), 2, 2, 3, 1, false));
        f.score.notes.push_back(make_tap(F(21, 4), 2, 2, 1));
        // Relay at bar 27/8 with a code 2 tap: its mark uses the critical image. The relays' own
        // lanes (2 and 7) do not bend the curve because they do not end the segment.
        f.score.notes.push_back(make_slide(F(27, 8), 7, 2, 3, 1, false));
        f.score.notes.push_back(make_tap(F(27, 8), 7, 2, 2));
        std::string relays;
        std::string path = slide_path(f.score, f.options, &relays);
        EXPECT_EQ(attr(path, "d"), "M41,100C41,100,169,40,169,40L199,40C199,40,71,100,71,100z");
        std::vector<std::string> marks = elements(relays, "image");
        // Marks come out in bar order, so the lower relay (27/8, y 85) is first.
        ASSERT_EQ(marks.size(), 2u);
        // 16 × 16 and centred: the body at y 85 runs from x 73 to 103, centre 88, so x is 80; y is
        // 85 − 8 = 77.
        EXPECT_EQ(marks[0], image_element("notes_long_among_crtcl", "80", "77", "16", "16"));
        // At y 70 the body spans 105 to 135, centre 120, giving x 112 and y 70 − 8 = 62.
        EXPECT_EQ(marks[1], image_element("notes_long_among", "112", "62", "16", "16"));
    }
    {
        // A relay without a tap ends a segment: two curves, and its mark sits on the joint.
        SlideFrame f;
        slanted(f);
        // Lane 6 width 2 spans x 104 to 136, inset to 105..135, which is where both segments meet
        // at y 70.
        f.score.notes.push_back(make_slide(F(21, 4), 6, 2, 3, 1, false));
        std::string relays;
        std::string path = slide_path(f.score, f.options, &relays);
        EXPECT_EQ(attr(path, "d"),
                  "M41,100C41,100,105,70,105,70C105,70,169,40,169,40L199,40C199,40,135,70,135,70"
                  "C135,70,71,100,71,100z");
        // The mark is centred on the joint, x 120 − 8 and y 70 − 8.
        EXPECT_EQ(relays, image_element("notes_long_among", "112", "62", "16", "16"));
    }
    {
        // Invisible relays (code 5) end segments but get no mark; code 0 points are ridden over.
        SlideFrame f;
        slanted(f);
        // Code 5 at bar 21/4 splits the chain into two segments like code 3 but draws no mark.
        f.score.notes.push_back(make_slide(F(21, 4), 6, 2, 5, 1, false));
        // Code 0 at bar 27/8: its lane and width (9, 9) do not appear in the path, since the curve
        // passes over it.
        f.score.notes.push_back(make_slide(F(27, 8), 9, 9, 0, 1, false));
        std::string relays;
        std::string path = slide_path(f.score, f.options, &relays);
        // Two segments, each drawn once along the left edge and once along the right, make four
        // curve commands.
        EXPECT_EQ(count(attr(path, "d"), "C"), 4u);
        EXPECT_EQ(relays, "");
    }
}

TEST(Glyphs, RelayMarkSearchStopsWithinATenthOfAPixel) {
    // A flat, wide slide: lanes 2 to 13 while rising only 8 pixels (y 40 to 32), so a small
    // error in height moves the mark far sideways. The search stops at the first parameter whose
    // height is within 0.1 of the relay's; the exact crossing would put these marks at 78.5 and
    // 150, a search to within 0.05 at 79 and 150, one to within 0.2 at 81 and 152.
    const struct {
        Fraction bar;
        const char* x;
        const char* y;
    } cases[] = {{F(9) + F(7, 32), "77", "30"}, {F(9) + F(20, 32), "148", "27"}};
    for (const auto& c : cases) {
        SlideFrame f;
        // Lane 2 width 1 at bar 9 (x 41..55, y 40) to lane 13 width 1 at bar 10 (x 217..231, y
        // 32): 176 px across for 8 px of rise.
        f.score.notes.push_back(make_slide(F(9), 2, 1, 1, 1, false));
        // The relay's own lane 5 does not move the curve, since it has a tap and so the curve
        // rides over it.
        f.score.notes.push_back(make_slide(c.bar, 5, 1, 3, 1, false));
        f.score.notes.push_back(make_tap(c.bar, 5, 1, 1));
        f.score.notes.push_back(make_slide(F(10), 13, 1, 2, 1, false));
        std::string relays;
        std::string path = slide_path(f.score, f.options, &relays);
        // The path stays the same across cases because the relay with a tap does not split the
        // curve.
        EXPECT_EQ(attr(path, "d"), "M41,40C41,40,217,32,217,32L231,32C231,32,55,40,55,40z");
        EXPECT_EQ(relays, image_element("notes_long_among", c.x, c.y, "16", "16")) << c.bar.to_string();
    }
}

TEST(Glyphs, SlidePathWritesEachCoordinateRounded) {
    // The path writes each coordinate's text once and copies it where the value repeats; on
    // random chains (fractional heights, curve modifiers, relays that end segments or not) it
    // must read as every coordinate of the drawn segments rounded on its own.
    std::mt19937_64 rng(7);
    // Returns a value in [lo, hi] by taking the generator's output modulo the range size; the
    // 64-bit intermediate keeps lo plus the offset from overflowing int32_t.
    auto pick = [&rng](int32_t lo, int32_t hi) {
        return static_cast<int32_t>(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)));
    };
    for (int trial = 0; trial < 300; ++trial) {
        Score score;
        DrawingOptions options;
        // Heights from 0.5 to 0.5 + 400/37 px per second, mostly fractional, so coordinates rarely
        // land on whole pixels.
        options.time_height = 0.5 + pick(0, 400) / 37.0;
        const bool guide = pick(0, 1) == 1;
        const int32_t points = pick(2, 7);
        // `step` only grows, but the bar divides it by 3, 6 or 9, so a later point can land at or
        // before the previous one.
        int64_t step = 0;
        for (int32_t k = 0; k < points; ++k) {
            step += pick(1, 5);
            const Fraction bar = F(step, pick(1, 3) * 3);
            // A point that would not lie strictly above the previous one ends the chain early; it
            // then has no end point (code 2), which the empty-segments branch below has to cover.
            if (k > 0 && !(bar > score.notes.back().bar)) break;
            // First point code 1, last point code 2, and each point between them picks 0 (ridden
            // over), 3 (relay that splits) or 5 (hidden relay that splits).
            const int32_t code = k == 0 ? 1 : k + 1 == points ? 2 : std::vector<int32_t>{0, 3, 5}[pick(0, 2)];
            const int32_t lane = pick(2, 12);
            const int32_t width = pick(1, 4);
            score.notes.push_back(make_slide(bar, lane, width, code, 1, guide));
            // About one point in three gets a tap of code 1 or 2 and one in three a directional of
            // code 1 to 6, so merged notes and curve modifiers both appear.
            if (pick(0, 2) == 0) score.notes.push_back(make_tap(bar, lane, width, pick(1, 2)));
            if (pick(0, 2) == 0) score.notes.push_back(make_directional(bar, lane, width, pick(1, 6)));
        }
        assemble(score);
        const Timeline timeline(score.events);
        // Top bar 10 whatever the chart's bars are, so some points fall outside the frame and
        // still must be traced exactly.
        ColumnFrame frame(score, timeline, options, 10);
        std::string paths;
        {
            svg::Writer out(paths);
            // nullptr for the marks writer: only the path is compared here.
            draw_slide(frame, score.active_notes.front(), &out, nullptr);
        }
        // `segments` is read from the frame after drawing, so draw_slide fills it as it draws.
        const std::vector<SlideSegment>& segs = frame.segments;
        // A chain that yields no segments must write nothing at all, not an empty path element.
        if (segs.empty()) {
            EXPECT_EQ(paths, "");
            continue;
        }
        // Rounds x and y separately with the same svg::R the drawing uses, so the expected path is
        // each coordinate rounded on its own.
        auto point = [](std::string& d, double x, double y) { d += svg::R(x) + "," + svg::R(y); };
        std::string d = "M";
        // The left edge is traced bottom up: control points keep the x of their own end point and
        // only the heights c1y and c2y vary.
        point(d, segs.front().xl0, segs.front().y0);
        for (const SlideSegment& s : segs) {
            d += "C";
            point(d, s.xl0, s.c1y);
            d += ",";
            point(d, s.xl1, s.c2y);
            d += ",";
            point(d, s.xl1, s.y1);
        }
        // The line across the top end joins the left edge to the right edge.
        d += "L";
        point(d, segs.back().xr1, segs.back().y1);
        // The right edge is traced top down, so segments go in reverse and each uses its control
        // heights in swapped order.
        for (auto s = segs.rbegin(); s != segs.rend(); ++s) {
            d += "C";
            point(d, s->xr1, s->c2y);
            d += ",";
            point(d, s->xr0, s->c1y);
            d += ",";
            point(d, s->xr0, s->y0);
        }
        d += "z";
        EXPECT_EQ(attr(paths, "d"), d) << "trial " << trial;
    }
}

// A chain with only its start point produces no segment, so nothing is written.
TEST(Glyphs, SlideEndingAtItsStartDrawsNothing) {
    SlideFrame f;
    f.score.notes.push_back(make_slide(F(3, 2), 4, 3, 1, 1, false));
    EXPECT_EQ(slide_path(f.score, f.options), "");
}

// Notes at the top bar (4) of a column of bars 0..4 with the defaults: y = 32.
std::string body_of(Score& score, uint32_t index) {
    // Default options: column of bars 0..4 at 360 px per second and 2 s per bar, so a note at bar
    // 4 is on the top line at y 32.
    const DrawingOptions options;
    const Timeline timeline(score.events);
    ColumnFrame frame(score, timeline, options, 4);
    std::string out;
    svg::Writer writer(out);
    // The writer is still alive when its text is read through text() below.
    draw_note_body(frame, index, writer);
    return writer.text();
}

TEST(Glyphs, NoteBodies) {
    // Image references in the cases carry the placeholder HOST, replaced by this host before
    // comparing.
    const std::string host = std::string(kDefaultNoteHost);
    {
        Score s;
        // A code 2 tap in lane 2 width 2 uses symbol notes-0-2. The head is half a lane wider on
        // each side: lane 2 starts at x 40, so x is 40 − 8 = 32 and width is 2 × 16 + 16 = 48; the
        // 28 px head is centred on y 32.
        s.notes.push_back(make_tap(F(4), 2, 2, 2));
        assemble(s);
        EXPECT_EQ(body_of(s, 0), R"(<use href="#notes-0-2" x="32" y="18" width="48" height="28"/>)");
    }
    const struct {
        Note note;
        std::vector<Note> merged;
        const char* expected;  // "" when nothing is drawn
    } cases[] = {
        {make_tap(F(4), 4, 2, 1), {}, R"(<use href="#notes-2-2" x="64" y="18" width="48" height="28"/>)"},
        {make_tap(F(4), 4, 2, 3), {}, R"(<use href="#notes-2-2" x="64" y="18" width="48" height="28"/>)"},
        {make_tap(F(4), 4, 2, 5), {},
         "<image href=\"HOST/notes_friction_among_long.png\" x=\"82\" y=\"26\" width=\"12\" height=\"12\"/>"
         R"(<use href="#notes-4-2" x="64" y="18" width="48" height="28"/>)"},
        {make_tap(F(4), 4, 2, 6), {},
         "<image href=\"HOST/notes_friction_among_crtcl.png\" x=\"82\" y=\"26\" width=\"12\" height=\"12\"/>"
         R"(<use href="#notes-5-2" x="64" y="18" width="48" height="28"/>)"},
        {make_tap(F(4), 4, 2, 7), {}, ""},
        {make_tap(F(4), 4, 2, 8), {}, ""},
        {make_directional(F(4), 4, 3, 1), {}, R"(<use href="#notes-3-3" x="64" y="18" width="64" height="28"/>)"},
        {make_directional(F(4), 4, 3, 2), {}, R"(<use href="#notes-3-3" x="64" y="18" width="64" height="28"/>)"},
        {make_directional(F(4), 4, 3, 1), {make_tap(F(4), 4, 3, 2)},
         R"(<use href="#notes-0-3" x="64" y="18" width="64" height="28"/>)"},
        {make_directional(F(4), 4, 3, 1), {make_tap(F(4), 4, 3, 5)},
         "<image href=\"HOST/notes_friction_among_flick.png\" x=\"90\" y=\"26\" width=\"12\" height=\"12\"/>"
         R"(<use href="#notes-6-3" x="64" y="18" width="64" height="28"/>)"},
        {make_slide(F(4), 4, 1, 2, 1, false), {}, R"(<use href="#notes-1-1" x="64" y="18" width="32" height="28"/>)"},
        {make_slide(F(4), 4, 1, 2, 1, false), {make_directional(F(4), 4, 1, 1)},
         R"(<use href="#notes-3-1" x="64" y="18" width="32" height="28"/>)"},
        {make_slide(F(4), 4, 1, 2, 1, false), {make_tap(F(4), 4, 1, 8)}, ""},
        // A width beyond the lanes still names its symbol.
        {make_tap(F(4), 4, 20, 1), {}, R"(<use href="#notes-2-20" x="64" y="18" width="336" height="28"/>)"},
    };
    // Each case pushes the note and the notes merged onto it, then expects assemble to leave
    // exactly one active note.
    for (const auto& c : cases) {
        Score s;
        s.notes.push_back(c.note);
        for (const Note& m : c.merged) s.notes.push_back(m);
        assemble(s);
        ASSERT_EQ(s.active_notes.size(), 1u);
        std::string expected = c.expected;
        if (size_t at = expected.find("HOST"); at != std::string::npos) expected.replace(at, 4, host);
        // The symbol id is the note kind and its width, e.g. notes-2-2 for codes 1 and 3. Codes 5
        // and 6 add a 12 × 12 image centred on the head (x 88 − 6, y 32 − 6). Codes 7 and 8, alone
        // or merged onto a slide end, write nothing.
        EXPECT_EQ(body_of(s, s.active_notes[0]), expected) << c.note.note_type << " " << c.note.lane;
    }
}

// Draws at most one arrow image, as the cases below expect, so a non-empty text counts as one
// element.
std::vector<std::string> arrows_of(Score& score, uint32_t index) {
    const DrawingOptions options;
    const Timeline timeline(score.events);
    ColumnFrame frame(score, timeline, options, 4);
    std::string text;
    {
        svg::Writer writer(text);
        draw_flick_arrow(frame, index, writer);
    }
    // One element per arrow.
    std::vector<std::string> out;
    if (!text.empty()) out.push_back(text);
    return out;
}

// The arrow image and its size follow the width: widths 0 to 6 pick files 00 to 06, and any wider
// note (9 here) uses the width 6 image and size.
TEST(Glyphs, FlickArrowSizes) {
    const struct {
        int32_t width;
        const char* suffix;
        const char* w;
        const char* h;
    } sizes[] = {
        {0, "00", "9", "24"},  {1, "01", "21", "30"}, {2, "02", "31", "35"}, {3, "03", "40", "40"},
        {4, "04", "49", "45"}, {5, "05", "57", "50"}, {6, "06", "64", "55"}, {9, "06", "64", "55"},
    };
    // Each chart has a single note, so its active index is 0.
    for (const auto& c : sizes) {
        Score s;
        s.notes.push_back(make_directional(F(4), 2, c.width, 1));
        assemble(s);
        std::vector<std::string> arrows = arrows_of(s, 0);
        ASSERT_EQ(arrows.size(), 1u);
        EXPECT_EQ(attr(arrows[0], "href"),
                  std::string(kDefaultNoteHost) + "/notes_flick_arrow_" + c.suffix + ".png");
        EXPECT_EQ(attr(arrows[0], "width"), c.w) << c.width;
        EXPECT_EQ(attr(arrows[0], "height"), c.h) << c.width;
    }
}

// Codes 1 and 3 draw an arrow, code 4 mirrors the diagonal one with scale(−1, 1) around x 100, and
// codes 2, 5 and 6 draw none. A merged code 2 tap switches to the critical image.
TEST(Glyphs, FlickArrowDirections) {
    const std::string host(kDefaultNoteHost);
    const struct {
        int32_t code;
        int32_t tap;  // merged tap code, 0: none
        std::string expected;
    } cases[] = {
        // Width 3 in lane 4: centre x 96; 40 × 40, bottom ns/4 below the time line (y 32).
        {1, 0, "<image href=\"" + host + "/notes_flick_arrow_03.png\" x=\"76\" y=\"-4\" width=\"40\" height=\"40\"/>"},
        {3, 0,
         "<image href=\"" + host +
             "/notes_flick_arrow_03_diagonal.png\" x=\"72\" y=\"-4\" width=\"40\" height=\"40\"/>"},
        {4, 0,
         "<image href=\"" + host +
             "/notes_flick_arrow_03_diagonal.png\" x=\"80\" y=\"-4\" width=\"40\" height=\"40\" "
             "transform-origin=\"100 0\" transform=\"scale(-1, 1)\"/>"},
        {4, 2,
         "<image href=\"" + host +
             "/notes_flick_arrow_crtcl_03_diagonal.png\" x=\"80\" y=\"-4\" width=\"40\" height=\"40\" "
             "transform-origin=\"100 0\" transform=\"scale(-1, 1)\"/>"},
        {2, 0, ""},
        {5, 0, ""},
        {6, 0, ""},
    };
    for (const auto& c : cases) {
        Score s;
        s.notes.push_back(make_directional(F(4), 4, 3, c.code));
        if (c.tap != 0) s.notes.push_back(make_tap(F(4), 4, 3, c.tap));
        assemble(s);
        // The arrow's x comes from the centre 96: 96 − 20 = 76 for the straight one, 4 px further
        // left (72) for the diagonal and 4 px further right (80) for its mirror; x 80 + 20 gives
        // the transform origin 100.
        std::vector<std::string> arrows = arrows_of(s, s.active_notes[0]);
        EXPECT_EQ(arrows.empty() ? std::string() : arrows[0], c.expected) << c.code;
        // Guards the one-element reading in arrows_of.
        EXPECT_LE(arrows.size(), 1u);
    }
    // A slide end carrying a hidden tap gets no arrow; with a visible one it does.
    for (int32_t tap : {7, 1}) {
        Score s;
        s.notes.push_back(make_slide(F(4), 4, 3, 2, 1, false));
        s.notes.push_back(make_directional(F(4), 4, 3, 1));
        s.notes.push_back(make_tap(F(4), 4, 3, tap));
        assemble(s);
        EXPECT_EQ(arrows_of(s, s.active_notes[0]).size(), tap == 7 ? 0u : 1u);
    }
}

// ---- columns ----

TEST(Column, GeometryOfAFourBarColumn) {
    // Width 12 × 16 + 80 = 272; height 4 bars × 2 s × 360 + 64 = 2944. Bar 0 lies 32 px above the
    // bottom (y 2912) and bar 4 32 px below the top.
    Score s = chart_with_notes_up_to(4);
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 0, 4);
    EXPECT_EQ(c.width, 272);
    EXPECT_EQ(c.height, 2944);
    EXPECT_TRUE(starts_with(c.body, R"(<rect x="0" y="0" width="272" height="2944" class="background"/>)"
                                    R"(<rect x="40" y="0" width="192" height="2944" class="lane"/>)"
                                    R"(<line x1="40" y1="0" x2="40" y2="2944" class="lane-line"/>)"));
    // 13 lane lines bound the 12 lanes, the last one at x 232.
    EXPECT_EQ(count(c.body, "class=\"lane-line\""), 13u);
    EXPECT_NE(c.body.find(R"(<line x1="232" y1="0" x2="232" y2="2944" class="lane-line"/>)"), std::string::npos);
    std::vector<std::string> bars = elements_with_class(c.body, "line", "bar-line");
    // Bars 0 to 4, 720 px apart.
    ASSERT_EQ(bars.size(), 5u);
    EXPECT_EQ(bars.front(), R"(<line x1="40" y1="2912" x2="232" y2="2912" class="bar-line"/>)");
    EXPECT_EQ(bars.back(), R"(<line x1="40" y1="32" x2="232" y2="32" class="bar-line"/>)");
    EXPECT_EQ(count(c.body, "class=\"beat-line\""), 15u);
    // The first beat line is one beat, 0.5 s × 360 = 180 px, above bar 0.
    EXPECT_NE(c.body.find(R"(<line x1="40" y1="2732" x2="232" y2="2732" class="beat-line"/>)"), std::string::npos);
}

// Beat lines per bar for a given bar_length: 3 → 2, 7/2 → 2, 1 → none, 0 → 3 as for the default 4,
// −2 → none.
TEST(Column, BeatLinesFollowTheMeasureLength) {
    const struct {
        Fraction bar_length;
        size_t beats;
    } cases[] = {{F(3), 2}, {F(7, 2), 2}, {F(1), 0}, {F(0), 3}, {F(-2), 0}};
    for (const auto& c : cases) {
        Score s;
        s.events.push_back(bar_length_event(F(0), c.bar_length));
        s.notes.push_back(make_tap(F(1), 2, 1, 1));
        assemble(s);
        // A window of 0..0, from the tap at bar 1 the single bar above bar 0 is drawn.
        Column col = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 0, 0);
        // A bar_length of 0 is empty for the state, which keeps 4.
        EXPECT_EQ(count(col.body, "beat-line"), c.beats) << c.bar_length.to_string();
    }
}

// Tick labels of the column from bar `start` to `end` with default options.
std::vector<std::string> tick_labels(Score& s, int32_t start, int32_t end) {
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, start, end);
    return texts_with_class(c.body, "tick-text");
}

// Each label is the gap from a note to the next one as a note value: 1/4 bar of a 4-beat bar is
// "/4", a numerator of 1 being left out. The last note measures to the next bar line (1/4 to 1
// gives "3/4"). A gap over half a bar that crosses a line is cut at that line (1/4 to 9/8 gives
// "3/4"); notes at the same bar share the next gap. In a 3-beat bar, 1/3 bar is one beat, "/4".
TEST(Column, TickLabels) {
    const struct {
        std::vector<Fraction> bars;
        Fraction bar_length;
        std::vector<std::string> labels;
    } cases[] = {
        {{F(0), F(1, 4)}, F(4), {"/4", "3/4"}},
        {{F(0), F(1, 12), F(2, 12)}, F(4), {"/12", "/12", "5/6"}},
        {{F(0), F(3, 16)}, F(4), {"3/16", "13/16"}},
        {{F(1, 2), F(5, 4)}, F(4), {"/2", "3/4"}},
        {{F(1, 2), F(1, 2)}, F(4), {"/2", "/2"}},
        {{F(31, 4)}, F(4), {"/4"}},
        // Gaps over a bar run to the next bar line; just over half a bar across a line too.
        {{F(0), F(3, 2)}, F(4), {"/1", "/2"}},
        {{F(1, 4), F(9, 8)}, F(4), {"3/4", "7/8"}},
        {{F(1, 4), F(5, 8)}, F(4), {"3/8", "3/8"}},
        {{F(7, 8), F(9, 8)}, F(4), {"/4", "7/8"}},
        // Exactly half a bar across a line is still measured to the next note.
        {{F(3, 4), F(5, 4)}, F(4), {"/2", "3/4"}},
        {{F(0), F(0), F(1, 4)}, F(4), {"/4", "/4", "3/4"}},
        {{F(0), F(1, 3)}, F(3), {"/4", "/2"}},
    };
    for (const auto& c : cases) {
        Score s;
        s.events.push_back(bar_length_event(F(0), c.bar_length));
        // All taps share lane 4 width 2 and code 1, so only their bars change the labels.
        for (const Fraction& b : c.bars) s.notes.push_back(make_tap(b, 4, 2, 1));
        assemble(s);
        // Bars 0..8 cover every note of every case.
        EXPECT_EQ(tick_labels(s, 0, 8), c.labels) << c.bars.size() << " " << c.bars.back().to_string();
    }
}

TEST(Column, TickMarksByMarkClass) {
    Score s;
    s.notes.push_back(make_tap(F(0), 4, 2, 1));
    s.notes.push_back(make_tap(F(1, 8), 4, 2, 5));  // trace: short tick, no label, not an interval end
    s.notes.push_back(make_tap(F(2, 8), 4, 2, 7));  // hidden: nothing
    s.notes.push_back(make_tap(F(3, 8), 4, 2, 2));
    assemble(s);
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 0, 1);
    std::vector<std::string> ticks = elements_with_class(c.body, "line", "tick-line");
    // The taps at 0, 1/8 and 3/8 each get one; the hidden one at 2/8 gets none.
    ASSERT_EQ(ticks.size(), 3u);
    // 0 to 3/8: "3/8" with a long tick; the trace's short tick from x 32 to 40.
    EXPECT_EQ(attr(ticks[0], "x1"), "16");
    EXPECT_EQ(attr(ticks[1], "x1"), "32");
    EXPECT_EQ(attr(ticks[1], "x2"), "40");
    // The label belongs to the note opening the gap: 0 to 3/8 skips the trace and the hidden tap,
    // and 3/8 measures 5/8 to bar 1.
    EXPECT_EQ(texts_with_class(c.body, "tick-text"), (std::vector<std::string>{"3/8", "5/8"}));
    // Three heads: the two label taps and the trace; the hidden tap draws none.
    EXPECT_EQ(count(c.body, "<use "), 3u);
    // In the one-bar column bar 0 is at y 784 − 32 = 752; the label sits 2 px above its tick and 4
    // px left of the lanes.
    EXPECT_NE(c.body.find(R"(<line x1="16" y1="752" x2="40" y2="752" class="tick-line"/>)"
                          R"(<text x="36" y="750" class="tick-text">3/8</text>)"),
              std::string::npos);
}

// Checks the order the column joins its buffers in: bar labels, slide paths, note heads, relay
// marks, arrows, ticks and last the speed lines.
TEST(Column, StackingOrderOfBuffers) {
    Score s;
    // A speed change inside the column puts a speed line after everything else.
    s.events.push_back(speed_event(F(1, 2), 1.5));
    s.notes.push_back(make_slide(F(0), 4, 2, 1, 1, false));
    s.notes.push_back(make_slide(F(1, 4), 4, 2, 3, 1, false));
    s.notes.push_back(make_slide(F(1, 2), 4, 2, 2, 1, false));
    // A width 2 directional with code 1 (straight arrow) and one with code 3 (diagonal arrow), so
    // arrow order can be told apart.
    s.notes.push_back(make_directional(F(1, 8), 8, 2, 1));
    s.notes.push_back(make_directional(F(3, 8), 10, 2, 3));
    assemble(s);
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 0, 1);
    const size_t path = c.body.find("<path ");
    const size_t first_use = c.body.find("<use ");
    const size_t relay = c.body.find("notes_long_among.png");
    const size_t diagonal = c.body.find("notes_flick_arrow_02_diagonal");
    const size_t straight = c.body.find("notes_flick_arrow_02.png");
    const size_t tick = c.body.find("tick-line");
    const size_t speed = c.body.find("speed-line");
    EXPECT_LT(c.body.find("bar-count-text"), path);
    EXPECT_LT(path, first_use);
    EXPECT_LT(first_use, relay);
    EXPECT_LT(relay, diagonal);
    // Arrows are joined last first.
    EXPECT_LT(diagonal, straight);
    EXPECT_LT(straight, tick);
    EXPECT_LT(tick, speed);
    // No note head follows the first relay mark: every head is written before any mark.
    EXPECT_EQ(c.body.find("<use ", relay), std::string::npos);
}

// Whether a slide chain is drawn in the column of bars 8..12, decided by where its points lie
// relative to that window.
TEST(Column, SlidesCrossingOrLeavingTheWindow) {
    const struct {
        std::vector<Fraction> points;  // start, relays, end of one slide
        bool drawn;
    } cases[] = {
        {{F(5), F(15)}, true},          // from 3 bars below to 3 bars above the column (8..12)
        {{F(1), F(2), F(15)}, true},    // the last point below and the end above
        {{F(1), F(6)}, false},          // ends below the window
        // A point outside the window that does not decide counts as below, even above it:
        // a later point beyond the window's upper limit then draws the chain (clipped).
        {{F(13), F(16)}, true},
        {{F(14), F(15), F(16)}, true},
        {{F(5), F(13)}, false},         // the end exactly on the upper limit is not beyond it
        {{F(6), F(7), F(16)}, true},    // a point on the window's lower edge
        {{F(1), F(13), F(16)}, true},   // from below through the window's upper edge
    };
    for (const auto& c : cases) {
        Score s;
        for (size_t i = 0; i < c.points.size(); ++i) {
            // First point code 1, last code 2, any between them code 3.
            int32_t code = i == 0 ? 1 : i + 1 == c.points.size() ? 2 : 3;
            s.notes.push_back(make_slide(c.points[i], 4, 2, code, 1, false));
        }
        assemble(s);
        // Window 8..12.
        Column col = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 8, 12);
        EXPECT_EQ(col.body.find("<path ") != std::string::npos, c.drawn) << c.points.front().to_string();
        // Every point of a chain in the window gets its tick, even far outside the box.
        EXPECT_EQ(count(col.body, "tick-line"), c.drawn ? c.points.size() : 0u);
    }
}

// A random chart whose slides and guides cross, start below, end above or lie wholly outside
// the columns, with notes as wide as `max_width` lanes.
Score random_drawn_chart(std::mt19937_64& rng, int64_t span, int32_t max_width = 2) {
    Score s;
    // Numerators from −24 to span × 8 + 15 over denominators 1 to 8, so bars fall well below 0 and
    // above the span as well as inside it.
    auto bar = [&] { return F(static_cast<int64_t>(rng() % (span * 8 + 40)) - 24, 1 + static_cast<int64_t>(rng() % 8)); };
    auto width = [&] { return 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(max_width)); };
    // 1 to 120 notes.
    const size_t count = 1 + rng() % 120;
    for (size_t i = 0; i < count; ++i) {
        const int32_t lane = 2 + static_cast<int32_t>(rng() % 12);
        // Cases 0 and 1 give taps and directionals; the other two give slide points, so about half
        // the notes are slides.
        switch (rng() % 4) {
            case 0: s.notes.push_back(make_tap(bar(), lane, width(), 1 + static_cast<int32_t>(rng() % 8))); break;
            case 1: s.notes.push_back(make_directional(bar(), lane, width(), 1 + static_cast<int32_t>(rng() % 6))); break;
            default: {
                const int32_t types[] = {1, 2, 3, 5};
                // Slide codes 1, 2, 3 and 5 in any order, so chains are often broken or
                // unfinished; one in three is a guide.
                s.notes.push_back(make_slide(bar(), lane, width(), types[rng() % 4], static_cast<int32_t>(rng() % 5),
                                             rng() % 3 == 0));
            }
        }
    }
    assemble(s);
    return s;
}

// The search for a column's notes against the walk over every note.
TEST(Column, NoteSearchAgreesWithTheWalkOverEveryNote) {
    // Fixed seed so each round is reproducible.
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 40; ++round) {
        const int64_t span = 4 + static_cast<int64_t>(rng() % 40);
        const Score s = random_drawn_chart(rng, span);
        const Timeline timeline(s.events);
        const ChartIndex index = index_chart(s, timeline);
        std::vector<uint32_t> searched, walked;
        // Windows start up to 8 bars before the chart and end up to 8 bars after the span, each 1
        // to 6 bars high, with random steps between starts.
        for (int32_t start = -8; start < span + 8; start += 1 + static_cast<int32_t>(rng() % 4)) {
            const int32_t end = start + 1 + static_cast<int32_t>(rng() % 6);
            // `true` selects the notes through the index, `false` by walking every note; both must
            // give the same list in the same order.
            select_column_notes(s, index, start, end, searched, true);
            select_column_notes(s, index, start, end, walked, false);
            ASSERT_EQ(searched, walked) << "round " << round << ", bars " << start << ".." << end;
        }
    }
}

TEST(Column, GroupedEventLabels) {
    Score s = chart_with_notes_up_to(12);
    // Tempo at bar 8 and a marker 1/32 bar (1/16 s) later both join the group opened by bar 8's
    // bar event.
    s.events.push_back(bpm_event(F(8), F(120)));
    s.events.push_back(text_event(F(257, 32), "SKILL"));
    // Speed at bar 11, one bar below the top: y 32 + 720 = 752.
    s.events.push_back(speed_event(F(11), 1.5));
    assemble(s);
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 8, 12);
    // The bar event at 8 joins the group but the group ends off the bar line: no "#8".
    EXPECT_EQ(texts_with_class(c.body, "event-text"), (std::vector<std::string>{"120 BPM, SKILL"}));
    // #8 is taken into the group, so only bars 9 to 12 keep their own labels.
    EXPECT_EQ(texts_with_class(c.body, "bar-count-text"), (std::vector<std::string>{"#9", "#10", "#11", "#12"}));
    std::vector<std::string> labels = elements_with_class(c.body, "text", "event-text");
    ASSERT_EQ(labels.size(), 1u);
    // The label is rotated about (40, 2890), the height of the group's last member, and sits 24 px
    // below that point.
    EXPECT_EQ(labels[0], R"~(<text x="48" y="2866" transform="rotate(-90, 40, 2890)" class="event-text">)~");

    // Three flags for the group: the bar's and the tempo's at bar 8, the marker's 1/16 s higher.
    std::vector<std::string> flags = elements_matching(c.body, "line", "-flag\"");
    // Three flags for the group plus bar-count flags for bars 9 to 12.
    ASSERT_EQ(flags.size(), 7u);
    EXPECT_EQ(flags[0], R"(<line x1="0" y1="2912" x2="40" y2="2912" class="bar-count-flag"/>)");
    EXPECT_EQ(flags[1], R"(<line x1="0" y1="2912" x2="40" y2="2912" class="event-flag"/>)");
    // 1/16 s × 360 = 22.5 px above 2912, rounded to 2890.
    EXPECT_EQ(flags[2], R"(<line x1="0" y1="2890" x2="40" y2="2890" class="event-flag"/>)");
    // Bars 8 to 12.
    EXPECT_EQ(count(c.body, "bar-count-flag"), 5u);

    // The speed change: a line across the lanes and a label at their right edge, no flag.
    EXPECT_NE(c.body.find(R"(<line x1="40" y1="752" x2="232" y2="752" class="speed-line"/>)"
                          R"(<text x="230" y="750" class="speed-text">1.5x</text>)"),
              std::string::npos);
    // The speed label is the last thing in the column body.
    EXPECT_TRUE(ends_with(c.body, "1.5x</text>"));
}

TEST(Column, EventGroupsSpanASixteenthOfABar) {
    // An event joins the group before it when it is at most 1/16 bar later; the group's label
    // shows the bar number only when its last member sits on a bar line.
    const struct {
        Fraction offset;  // of a marker text after bar 9
        std::vector<std::string> event_labels;
        std::vector<std::string> bar_labels;
    } cases[] = {
        {F(1, 16), {"M"}, {"#8", "#10"}},
        {F(1, 15), {"M"}, {"#8", "#9", "#10"}},
        {F(-1, 16), {"#9, M"}, {"#8", "#10"}},
        {F(-1, 15), {"M"}, {"#8", "#9", "#10"}},
    };
    for (const auto& c : cases) {
        Score s = chart_with_notes_up_to(12);
        // A marker "M" just above or just below bar 9, at or beyond 1/16 bar.
        s.events.push_back(text_event(F(9) + c.offset, "M"));
        assemble(s);
        // Window 8..10, so bars 8, 9 and 10 each have a bar-count flag.
        Column col = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 8, 10);
        EXPECT_EQ(texts_with_class(col.body, "event-text"), c.event_labels) << c.offset.to_string();
        EXPECT_EQ(texts_with_class(col.body, "bar-count-text"), c.bar_labels) << c.offset.to_string();
        // Every event keeps its own flag, grouped or not.
        EXPECT_EQ(count(col.body, "class=\"event-flag\""), 1u);
        EXPECT_EQ(count(col.body, "class=\"bar-count-flag\""), 3u);
    }
}

TEST(Column, HighlightLabelLimits) {
    // A column of bars 4 to 8 shows labels from 1/5 bar below its first bar up to, but not at,
    // 1/10 bar below its top.
    const struct {
        Fraction at;
        bool drawn;
    } cases[] = {
        {F(4) - F(1, 5), true},      {F(4) - F(21, 100), false}, {F(8) - F(11, 100), true},
        {F(8) - F(1, 10), false},    {F(6), true},               {F(8), false},
    };
    Score s = chart_with_notes_up_to(8);
    for (const auto& c : cases) {
        DrawingOptions o;
        // One label per run, with its position moved around the column's edges.
        const std::vector<Highlight> highlights = {HighlightLabel{"skill-score", "x", c.at}};
        // Column of bars 4..8.
        Column col = draw_column(s, Timeline(s.events), nullptr, o, highlights, 4, 8);
        EXPECT_EQ(count(col.body, "class=\"skill-score\""), c.drawn ? 1u : 0u) << c.at.to_string();
    }
}

// Bar 8's tempo joins the bar event at 8; the bar length and section at 9 join bar 9's bar event,
// shown as "3/4" for bar_length 3, and the section text is escaped.
TEST(Column, TempoChangeAtABarLine) {
    Score s = chart_with_notes_up_to(12);
    s.events.push_back(bpm_event(F(8), F(150)));
    s.events.push_back(bar_length_event(F(9), F(3)));
    s.events.push_back(section_event(F(9), "Chorus & <more>"));
    assemble(s);
    Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 8, 10);
    EXPECT_EQ(texts_with_class(c.body, "event-text"),
              (std::vector<std::string>{"#8, 150 BPM", "#9, 3/4, Chorus &amp; &lt;more&gt;"}));
    // Bars 8 and 9 are in groups, so only #10 keeps its own label.
    EXPECT_EQ(texts_with_class(c.body, "bar-count-text"), (std::vector<std::string>{"#10"}));
    // Events before the window still leave their flags (clipped); labels only in the window.
    Column early = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, 0, 4);
    // The three events at bars 8 and 9 still get flags, clipped by the column.
    EXPECT_EQ(count(early.body, "event-flag"), 3u);
    EXPECT_EQ(count(early.body, "event-text"), 0u);
}

TEST(Column, HighlightsAreCutToTheColumn) {
    Score s = chart_with_notes_up_to(8);
    DrawingOptions o;
    std::vector<Highlight> highlights;
    highlights.push_back(HighlightBand{"skill-duration", F(2), F(9, 2)});
    highlights.push_back(HighlightBand{"fever-duration", F(9, 2), F(5)});
    // An empty band (from 3 to 3) is drawn nowhere.
    highlights.push_back(HighlightBand{"a<b", F(3), F(3)});
    highlights.push_back(HighlightLabel{"skill-score", "+80.00%", F(2)});
    // 79/20 = 3.95 bar, 0.05 below the top of column 0..4, outside this column's label range.
    highlights.push_back(HighlightLabel{"skill-score", "late", F(79, 20)});  // 0.05 below the top
    Column c = draw_column(s, Timeline(s.events), nullptr, o, highlights, 0, 4);
    std::vector<std::string> bands = elements_with_class(c.body, "rect", "skill-duration");
    ASSERT_EQ(bands.size(), 1u);
    // From bar 2 to 4 + 1/5: y(4.2) = 32 − 144, 8.4 s − 4 s high.
    EXPECT_EQ(bands[0], R"(<rect x="40" y="-112" width="192" height="1584" class="skill-duration"/>)");
    EXPECT_EQ(count(c.body, "fever-duration"), 0u);
    EXPECT_EQ(count(c.body, "a&lt;b"), 0u);
    EXPECT_EQ(texts_with_class(c.body, "skill-score"), (std::vector<std::string>{"+80.00%"}));
    // Bar 2 is 2 × 720 px above the bottom line: 2912 − 1440 = 1472; the label stands at x 269, 3
    // px left of the column's right edge, rotated about its own point.
    EXPECT_NE(c.body.find(R"~(<text x="269" y="1472" transform="rotate(-90, 269, 1472)" class="skill-score">)~"),
              std::string::npos);

    // The next column starts 1/5 bar below its first bar: the late label and the fever band.
    Column next = draw_column(s, Timeline(s.events), nullptr, o, highlights, 4, 8);
    EXPECT_EQ(texts_with_class(next.body, "skill-score"), (std::vector<std::string>{"late"}));
    EXPECT_EQ(count(next.body, "class=\"fever-duration\""), 1u);
    // The skill band from 2 to 4.5 reaches into this column too.
    EXPECT_EQ(count(next.body, "class=\"skill-duration\""), 1u);
}

TEST(Column, LyricsInTheWindow) {
    Score s = chart_with_notes_up_to(8);
    Lyric lyric;
    // Words at bars 3, 4, 8.5 and 9 for the column of bars 4..8.
    lyric.words = {{"below", F(3)}, {"a<b", F(4)}, {"top", F(17, 2)}, {"next", F(9)}};
    Column c = draw_column(s, Timeline(s.events), &lyric, DrawingOptions(), {}, 4, 8);
    // The word below the column's first bar and the one above the top bar are kept, bar 9 is left
    // out, and text is escaped.
    EXPECT_EQ(texts_with_class(c.body, "lyric-text"), (std::vector<std::string>{"below", "a&lt;b", "top"}));
    // A word at bar 4 sits at the bottom line y 2912: the text is at x 232, the lanes' right edge,
    // and 16 px lower, rotated about (232, 2912).
    EXPECT_NE(c.body.find(R"~(<text x="232" y="2928" transform="rotate(-90, 232, 2912)" class="lyric-text">a&lt;b</text>)~"),
              std::string::npos);
}

// ---- page ----

TEST(Page, TwentyBars) {
    // With 2 s bars a column holds 8 s, so twenty bars make five columns of four.
    Score s = chart_with_notes_up_to(20);
    DrawingOptions o;
    EXPECT_EQ(segment_columns(s, Timeline(s.events), o),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}}));
    std::string svg = render_svg(s, nullptr, o);
    // Width 5 × 272 + 80 = 1440; height 2944 + 64 + 256 = 3264, the last 256 px being the header
    // box.
    EXPECT_TRUE(starts_with(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="1440" height="3264"><defs><style>)"));
    std::vector<std::string> columns = elements(svg, "svg");
    ASSERT_EQ(columns.size(), 6u);
    // Columns 272 px apart, starting at x 40.
    const char* xs[] = {"40", "312", "584", "856", "1128"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(columns[i + 1], std::string("<svg x=\"") + xs[i] + R"(" y="32" width="272" height="2944">)");
    }
    // The box begins at y 2944 + 64 = 3008, the jacket 32 px lower at x 80, and an empty title
    // reads "Untitled".
    EXPECT_NE(svg.find(R"(<rect x="0" y="0" width="1440" height="3008" class="background"/>)"
                       R"(<rect x="0" y="3008" width="1440" height="256" class="meta"/>)"
                       R"(<line x1="0" y1="3008" x2="1440" y2="3008" class="meta-line"/>)"
                       "<image href=\"" + std::string(kPlaceholderJacketUrl) +
                       R"(" x="80" y="3040" width="192" height="192"/>)"
                       R"(<text x="352" y="3216" class="title">Untitled</text>)"
                       R"(<text x="352" y="3096" class="subtitle">)"),
              std::string::npos);
    EXPECT_TRUE(ends_with(svg, "</svg></svg>"));
    // One line apart from the style sheet's own line feeds.
    EXPECT_EQ(count(svg, "\n"), count(default_style_sheet(), "\n"));
}

// A head at lane 2 width 2, drawn with the changed lane width.
TEST(Page, ChangedGeometry) {
    Score s = chart_with_notes_up_to(20);
    s.notes.push_back(make_tap(F(20), 2, 2, 2));
    assemble(s);
    DrawingOptions o;
    o.lane_width = 20;
    o.time_height = 180;
    std::string svg = render_svg(s, nullptr, o);
    // Columns still follow the seconds: 8 s × 180 + 64 high, 12 × 20 + 80 wide.
    EXPECT_TRUE(starts_with(elements(svg, "svg")[0], R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                                                     R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="1680" height="1824">)"));
    // The second column starts at 40 + 320.
    EXPECT_EQ(elements(svg, "svg")[2], R"(<svg x="360" y="32" width="320" height="1504">)");
    // The head box: 1.75 lane widths high (32 − 17.5 rounds to even), half a lane wider than the
    // note on each side.
    EXPECT_NE(svg.find(R"(<use href="#notes-0-2" x="30" y="14" width="60" height="35"/>)"), std::string::npos);

    // With no height per second every bar closes its column (0 ≥ 0).
    o.time_height = 0;
    EXPECT_EQ(segment_columns(s, Timeline(s.events), o).size(), 20u);
}

// No notes: no columns, so the page is only the 80 × 64 background plus the 256 px header box.
TEST(Page, EmptyChart) {
    Score s;
    assemble(s);
    DrawingOptions o;
    EXPECT_TRUE(segment_columns(s, Timeline(s.events), o).empty());
    std::string svg = render_svg(s, nullptr, o);
    EXPECT_TRUE(starts_with(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="80" height="320">)"));
    EXPECT_NE(svg.find(R"(<rect x="0" y="0" width="80" height="64" class="background"/>)"), std::string::npos);
    EXPECT_EQ(count(svg, "<svg"), 1u);
    // The defs start with the style sheet and are followed by the two gradient definitions.
    const std::string defs_start = "<defs><style>" + std::string(default_style_sheet()) + "</style>";
    EXPECT_NE(svg.find(defs_start + R"(<linearGradient id="decoration-gradient" x1="0" y1="1" x2="0" y2="0">)"
                                    R"~(<stop offset="0" stop-color="var(--color-start)"/>)~"
                                    R"~(<stop offset="1" stop-color="var(--color-stop)"/></linearGradient>)~"
                                    R"(<linearGradient id="decoration-critical-gradient" x1="0" y1="1" x2="0" y2="0">)"),
              std::string::npos);
    std::string symbols;
    // The same symbols written from the same options close the defs.
    write_note_symbols(o, symbols);
    EXPECT_NE(svg.find(symbols + "</defs>"), std::string::npos);
}

// The column that a section or tempo change breaks, for each chart: 120 BPM keeps four bars a
// column; a section at bar 6 closes a column there; at 60 BPM two 4 s bars fill 8 s; a 12-beat bar
// of 12 s after bar 2 fills a column by itself.
TEST(Page, Segmentation) {
    const struct {
        std::vector<Event> events;
        Fraction last_note;
        std::vector<std::pair<int32_t, int32_t>> columns;
    } cases[] = {
        {{bpm_event(F(0), F(120)), section_event(F(6), "B")}, F(12), {{0, 4}, {4, 6}, {6, 10}, {10, 12}}},
        {{bpm_event(F(0), F(60))}, F(5), {{0, 2}, {2, 4}, {4, 5}}},
        {{bpm_event(F(0), F(60)), bar_length_event(F(2), F(12))}, F(4), {{0, 2}, {2, 3}, {3, 4}}},
        {{}, F(29, 4), {{0, 4}, {4, 8}}},
        {{}, F(8), {{0, 4}, {4, 8}}},
        {{}, F(1, 8), {{0, 1}}},
        {{}, F(0), {}},
        {{}, F(-3, 2), {}},
        // A section at the first event reaches back to bar 0: no change there.
        {{section_event(F(2), "A")}, F(6), {{0, 4}, {4, 6}}},
    };
    for (const auto& c : cases) {
        Score s;
        s.events = c.events;
        // The tap fixes how many bars the chart has: F(29/4) still ends at bar 8, F(1/8) at bar 1,
        // and a note at or below bar 0 gives no columns.
        s.notes.push_back(make_tap(c.last_note, 3, 1, 1));
        assemble(s);
        EXPECT_EQ(segment_columns(s, Timeline(s.events), DrawingOptions()), c.columns) << c.last_note.to_string();
    }
}

// The section at bar 6 makes columns of 4 and 2 bars and then 2 more.
TEST(Page, ColumnsAreAlignedAtTheBottom) {
    Score s;
    s.events = {bpm_event(F(0), F(120)), section_event(F(6), "B")};
    s.notes.push_back(make_tap(F(8), 3, 1, 1));
    assemble(s);
    DrawingOptions o;
    std::string svg = render_svg(s, nullptr, o);
    std::vector<std::string> columns = elements(svg, "svg");
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[1], R"(<svg x="40" y="32" width="272" height="2944">)");
    // The shorter columns are pushed down by 2944 − 1504 = 1440 so their bottoms line up with the
    // first one's.
    EXPECT_EQ(columns[2], R"(<svg x="312" y="1472" width="272" height="1504">)");
    EXPECT_EQ(columns[3], R"(<svg x="584" y="1472" width="272" height="1504">)");
}

TEST(Page, Highlights) {
    Score s;
    // 120 BPM gives 2 s bars. "SKILL" at 2 and 5 mark skills, the lowercase one does not, and
    // "SUPER FEVER!!" at 3 starts the fever.
    s.events = {bpm_event(F(0), F(120)), text_event(F(2), "SKILL"), text_event(F(3), "SUPER FEVER!!"),
                text_event(F(4), "skill"), text_event(F(5), "SKILL")};
    s.notes.push_back(make_tap(F(8), 3, 1, 1));
    assemble(s);

    DrawingOptions o;
    const Timeline timeline(s.events);
    // Without the skill option there are no highlights at all.
    EXPECT_TRUE(build_highlights(s, timeline, o).empty());

    o.skill = true;
    std::vector<Highlight> highlights = build_highlights(s, timeline, o);
    // Three bands for each of the two skills.
    ASSERT_EQ(highlights.size(), 6u);
    const auto& great = std::get<HighlightBand>(highlights[0]);
    const auto& perfect = std::get<HighlightBand>(highlights[1]);
    const auto& duration = std::get<HighlightBand>(highlights[2]);
    // 2 s bars: the skill at 4 s lasts to 9 s, the bands reach 1/24 and 1/12 s further.
    EXPECT_EQ(great.cls, "skill-great");
    // The skill at 4 s lasts to 9 s; the great band starts 1/12 s earlier and ends 1/12 s later,
    // so 47/12 s is bar 47/24.
    EXPECT_EQ(great.from, F(47, 24));
    EXPECT_EQ(great.to, F(109, 24));
    EXPECT_EQ(perfect.cls, "skill-perfect");
    EXPECT_EQ(perfect.from, F(95, 48));
    EXPECT_EQ(perfect.to, F(217, 48));
    EXPECT_EQ(duration.cls, "skill-duration");
    EXPECT_EQ(duration.from, F(2));
    EXPECT_EQ(duration.to, F(9, 2));
    // The second skill at bar 5 (10 s) lasts to 15 s, bar 15/2.
    EXPECT_EQ(std::get<HighlightBand>(highlights[5]).to, F(15, 2));

    const struct {
        std::vector<double> solo, multi;
        std::vector<std::string> texts;
    } scores[] = {
        {{0.8}, {0.8}, {"multi+25.00%", "+80.00%"}},
        {{0.8, 0.5}, {1.0, 0.5}, {"multi+25.00%", "solo+80.00% multi+100.00%", "+50.00%"}},
        {{0.8}, {}, {"multi+25.00%"}},
        {{0.123456}, {0.123456}, {"multi+25.00%", "+12.35%"}},
    };
    for (const auto& c : scores) {
        MusicMeta m;
        // Fever runs from bar 3 (6 s) to 12 s, bar 6, with a 25% label.
        m.fever_end_time = 12;
        m.fever_score = 0.25;
        m.skill_score_solo = c.solo;
        m.skill_score_multi = c.multi;
        o.music_meta = m;
        highlights = build_highlights(s, timeline, o);
        std::vector<std::string> texts;
        for (const Highlight& h : highlights) {
            if (const auto* l = std::get_if<HighlightLabel>(&h)) texts.push_back(l->text);
        }
        EXPECT_EQ(texts, c.texts);
        // The fever band comes first, so every skill band is painted over it.
        const auto& fever = std::get<HighlightBand>(highlights[0]);
        EXPECT_EQ(fever.cls, "fever-duration");
        EXPECT_EQ(fever.from, F(3));
        EXPECT_EQ(fever.to, F(6));
        // The fever label sits at the fever's start.
        EXPECT_EQ(std::get<HighlightLabel>(highlights[1]).at, F(3));
    }

    std::string first = render_svg(s, nullptr, o);
    // The first skill's bands reach into the second column.
    EXPECT_EQ(count(first, "class=\"skill-great\""), 3u);
    // A second rendering with the same inputs gives the same bytes.
    EXPECT_EQ(render_svg(s, nullptr, o), first);
    o.skill = false;
    // With the skill option off, the only "skill-" text in the document is the style sheet's own.
    EXPECT_EQ(count(render_svg(s, nullptr, o), "skill-"), count(std::string(default_style_sheet()), "skill-"));
}

// The renderer reads a const score, timeline and options: drawing the same chart again, with
// the caches that the first rendering filled or with a fresh timeline, gives the same bytes
// and leaves the score as it was.
TEST(Page, RenderingTwiceThroughAConstPathGivesTheSameDocument) {
    // const values: the test checks render_svg through its const overloads and compares the score
    // to a copy afterwards.
    const Score s = everything_chart();
    const Score before = s;
    const Lyric lyric = parse_lyric("1: La/<b>\n3: bell\n");
    // Skill option on, a music meta with fever and skill scores, and 3 s columns; the other
    // arguments are left empty.
    const DrawingOptions o = build_drawing_options(std::nullopt, std::nullopt, true,
                                                   MusicMeta{12.0, 0.3, {0.5, 0.8}, {0.7, 0.8}}, 3.0, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt);
    const Timeline timeline = timeline_of(s);
    const std::string first = render_svg(s, timeline, &lyric, o);
    // The first rendering fills the timeline's float-time cache.
    EXPECT_GT(timeline.cached_float_times(), 0u);
    EXPECT_EQ(render_svg(s, timeline, &lyric, o), first);
    EXPECT_EQ(render_svg(s, Timeline(s.events), &lyric, o), first);
    // The overload without a timeline builds its own and must give the same document.
    EXPECT_EQ(render_svg(s, &lyric, o), first);
    // The highlights are built by every rendering: two skills whose bands reach into several
    // 3 s columns.
    EXPECT_EQ(build_highlights(s, timeline, o).size(), 10u);
    EXPECT_EQ(count(first, "class=\"skill-duration\""), 5u);
    EXPECT_EQ(s.events, before.events);
    EXPECT_EQ(s.active_notes, before.active_notes);
    // Rendering leaves the score's events, active notes and meta as they were.
    EXPECT_EQ(s.meta, before.meta);
}

TEST(Page, SkillBandsThatNeedWideIntermediates) {
    // 150 BPM (1.6 s a bar), skills at bars 0 and 2 2/3 (0 s and 64/15 s), a note at bar 5. The
    // bar of a time t is t × 5/8, but it is found from a float offset whose fraction passes 63
    // bits on the way (5 + 1/24 s for the first skill's perfect band).
    Score s = read_sus("#BPM01: 150\n#00008:01\n#00010:10\n#00210:000010\n#00513:11\n");
    DrawingOptions o;
    o.skill = true;
    const std::string svg = render_svg(s, nullptr, o);
    const struct {
        const char* cls;
        Fraction from, to;
    } bands[] = {
        {"skill-great", F(-5, 96), F(305, 96)},     // (0 − 1/12) × 5/8, (0 + 5 + 1/12) × 5/8
        {"skill-perfect", F(-5, 192), F(605, 192)},  // 1/24 s around
        {"skill-duration", F(0), F(25, 8)},
        {"skill-great", F(251, 96), F(187, 32)},     // (64/15 − 1/12) × 5/8, (64/15 + 5 + 1/12) × 5/8
        {"skill-perfect", F(169, 64), F(1117, 192)},
        {"skill-duration", F(8, 3), F(139, 24)},
    };
    const std::vector<Highlight> highlights = build_highlights(s, Timeline(s.events), o);
    // Only the six skill bands, since the options carry no music meta.
    ASSERT_EQ(highlights.size(), std::size(bands));
    for (size_t i = 0; i < std::size(bands); ++i) {
        const auto& band = std::get<HighlightBand>(highlights[i]);
        EXPECT_EQ(band.cls, bands[i].cls) << i;
        EXPECT_EQ(band.from, bands[i].from) << i;
        EXPECT_EQ(band.to, bands[i].to) << i;
    }
    // One perfect band per skill; each fits in one column.
    EXPECT_EQ(count(svg, "class=\"skill-perfect\""), 2u);
}

// at(0) throws when there is no title element.
std::string title_of(const std::string& svg) { return texts_with_class(svg, "title").at(0); }
std::string subtitle_of(const std::string& svg) { return texts_with_class(svg, "subtitle").at(0); }

TEST(Page, TitleAndSubtitle) {
    // The subtitle always ends with the attribution text and the generator credit.
    const std::string credit = std::string(kAttributionText) + ",Generated by Ovrelbot NEO";
    const struct {
        std::optional<std::string> title, artist, difficulty, playlevel;
        std::string expected_title, expected_subtitle;
    } cases[] = {
        {"Song", {}, {}, {}, "Song", credit},
        {{}, {}, {}, {}, "Untitled", credit},
        {"Song", "Band", {}, {}, "Song - Band", credit},
        {"", {}, "", "", "Untitled", credit},
        {{}, "Band", {}, {}, "Band", credit},
        {"", "", {}, {}, " - ", credit},
        {"A&B", "\"C\"", "master", "30", "A&amp;B - &quot;C&quot;", "MASTER 30 " + credit},
        {{}, {}, "0", "26", "Untitled", "26 " + credit},
        {{}, {}, "3", {}, "Untitled", "3 " + credit},
    };
    for (const auto& c : cases) {
        Score s;
        s.meta.title = c.title;
        s.meta.artist = c.artist;
        s.meta.difficulty = c.difficulty;
        s.meta.playlevel = c.playlevel;
        DrawingOptions o;
        std::string svg = render_svg(s, nullptr, o);
        EXPECT_EQ(title_of(svg), c.expected_title);
        EXPECT_EQ(subtitle_of(svg), c.expected_subtitle);
    }
}

// A difficulty that reads as zero as a number (signs, exponents, leading dots or underflow) is
// dropped; everything else, including text with spaces, is uppercased and kept.
TEST(Page, DifficultiesThatReadAsZeroAreLeftOut) {
    const struct {
        const char* difficulty;
        const char* shown;  // "" when left out
    } cases[] = {
        {"0", ""},         {"0.0", ""},      {"-0", ""},         {"+0", ""},       {"0e5", ""},
        {".0", ""},        {"0.", ""},       {"00", ""},         {"1e-400", ""},   {"0E+999999999999", ""},
        {"1e-300", "1E-300"}, {"3", "3"},    {"0x0", "0X0"},     {"inf", "INF"},   {"nan", "NAN"},
        {" 0", " 0"},      {"0 ", "0 "},     {".", "."},         {"e0", "E0"},     {"0e", "0E"},
        {"-", "-"},        {"straße", "STRASSE"}, {"expert", "EXPERT"}, {"1e400", "1E400"},
    };
    for (const auto& c : cases) {
        Score s;
        s.meta.difficulty = c.difficulty;
        DrawingOptions o;
        o.generator = "g";
        // The separating space only appears when something is shown.
        std::string expected = std::string(c.shown) + (*c.shown ? " " : "") + std::string(kAttributionText) +
                               ",Generated by g";
        EXPECT_EQ(subtitle_of(render_svg(s, nullptr, o)), expected) << c.difficulty;
    }
}

TEST(Page, JacketAndControlCharacters) {
    Score s;
    s.meta.jacket = "https://example.invalid/j.png?a=1&b=2";
    s.meta.title = std::string("A\x01") + "B\x7f";
    DrawingOptions o;
    std::string svg = render_svg(s, nullptr, o);
    // The jacket URL's & is escaped inside the attribute, and the image sits at y 96 because the
    // chart has no columns.
    EXPECT_NE(svg.find(R"(<image href="https://example.invalid/j.png?a=1&amp;b=2" x="80" y="96" width="192" height="192"/>)"),
              std::string::npos);
    // The control byte 0x01 is replaced while 0x7f passes through unchanged.
    EXPECT_EQ(title_of(svg), "A\xEF\xBF\xBD" "B\x7f");
    s.meta.jacket = "";
    // An empty jacket falls back to the placeholder URL.
    EXPECT_NE(render_svg(s, nullptr, o).find(std::string(kPlaceholderJacketUrl)), std::string::npos);
}

TEST(Page, WellFormedWithEveryKindOfContent) {
    Score s = everything_chart();
    // A lyric with markup, entities, empty words, a control byte and a word at bar 40.
    Lyric lyric = parse_lyric("1: La/<b>/&amp;//\"x\"\n3: \x01 bell\n40: far\n");
    // Caller CSS, a generator and an extension in mixed case containing markup characters, and the
    // skill option on.
    DrawingOptions o = build_drawing_options(std::nullopt, ".x { fill: red; }", true, MusicMeta{12.0, 0.3, {0.5}, {0.7}},
                                             4.0, "gen<&>", ".SVG", std::nullopt, std::nullopt);
    std::string svg = render_svg(s, &lyric, o);
    std::string error;
    EXPECT_TRUE(well_formed(svg, &error)) << error;
    // Each needle proves one kind of content reached the document: critical and diagonal arrows,
    // relay and friction marks, slides and guides, speed and event labels, lyrics, skill and fever
    // bands, and escaped caller text.
    for (const char* needle : {"notes_flick_arrow_crtcl", "_diagonal", "notes_long_among", "notes_friction_among",
                               "class=\"slide\"", "class=\"decoration\"", "speed-text", "event-text",
                               "lyric-text", "skill-perfect", "fever-duration", "gen&lt;&amp;&gt;", ".svg\"",
                               "A \xEF\xBF\xBD &amp; &lt;B&gt;", "Verse &quot;1&quot; &amp; &lt;2&gt;"}) {
        EXPECT_NE(svg.find(needle), std::string::npos) << needle;
    }
    // Several columns.
    EXPECT_GT(count(svg, "<svg x="), 2u);

    // The checker itself rejects what it should.
    for (const char* bad : {"<a><b></a></b>", "<a x=1/>", "<a>&nbsp;</a>", "<a>\x01</a>", "<a x=\"<\"/>", "<a>",
                            "<a/><b/>", "<a x=\"1\" x=\"2\"/>", "<a>\xC3</a>"}) {
        EXPECT_FALSE(well_formed(bad, &error)) << bad;
    }
    // Predefined and numeric entities and a whole two-byte UTF-8 character pass.
    EXPECT_TRUE(well_formed("<a x=\"&amp;&#38;&#x26;\">t<b/>&lt;\xC3\xA9</a>", &error)) << error;
}

TEST(Page, CallerTextCannotInjectMarkup) {
    Score s = everything_chart();
    // The title ends its text element and opens a script.
    s.meta.title = std::string("T\x01\x02") + "]]></text><script>t</script>";
    // The note host breaks out of an href attribute.
    const std::string host = "\"/><script>alert(1)</script><x a=\"";
    // The CSS closes the style element and adds "&" and "]]>".
    const std::string css = "</style><script>s</script><style>a > b { x: \"&\"; } ]]>";
    DrawingOptions o = build_drawing_options(host, css, true, MusicMeta{12.0, 0.3, {0.5}, {0.7}}, 4.0, "g",
                                             "<svg>&\"", std::nullopt, std::nullopt);
    const std::string svg = render_svg(s, nullptr, o);
    std::string error;
    EXPECT_TRUE(well_formed(svg, &error)) << error;
    EXPECT_EQ(count(svg, "<script"), 0u);
    EXPECT_EQ(count(svg, "<x "), 0u);
    // The CSS stays inside the one style element.
    EXPECT_EQ(count(svg, "<style>"), 1u);
    // Every note image reference carries the host and extension escaped.
    const std::string escaped_host = "&quot;/&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;x a=&quot;";
    // The host is written escaped before each note image name.
    EXPECT_GT(count(svg, "href=\"" + escaped_host + "/notes_"), 7u);
    EXPECT_NE(svg.find("notes_flick_arrow"), std::string::npos);
    // Every href with the host also ends with the escaped extension.
    EXPECT_EQ(count(svg, "href=\"" + escaped_host), count(svg, ".&lt;svg&gt;&amp;&quot;\""));
    // Inside the style element only "<", "&" and "]]>" are escaped; ">" and quotes stay as they
    // are.
    EXPECT_NE(svg.find("&lt;/style>&lt;script>s&lt;/script>&lt;style>a > b { x: \"&amp;\"; } ]]&gt;</style>"),
              std::string::npos);
}

}  // namespace

namespace {

// Returns the message of a DrawingLimitExceeded thrown by render_svg, or "(drawn)" when the chart
// is drawn.
std::string LimitText(Score& s, const Lyric* lyric = nullptr) {
    DrawingOptions o;
    try {
        render_svg(s, lyric, o);
    } catch (const DrawingLimitExceeded& e) {
        return e.what();
    }
    return "(drawn)";
}

TEST(Page, SizeEstimateBoundsTheDocument) {
    Score s = everything_chart();
    Lyric lyric = parse_lyric("1: La/<b>/&amp;//\"x\"\n3: bell\n40: far\n");
    // Default options; a skill chart with short host, CSS and extension and 1 s columns; and a
    // 300-character host of "&" escaping to five times its size, with 30 s columns.
    const std::vector<DrawingOptions> options = {
        DrawingOptions(),
        build_drawing_options("h", "a > b & c", true, MusicMeta{12.0, 0.3, {0.5}, {0.7}}, 1.0, "g", "webp",
                              std::nullopt, std::nullopt),
        build_drawing_options(std::string(300, '&'), std::nullopt, true, MusicMeta{}, 30.0, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt),
    };
    // Every chart is estimated with and without lyrics.
    for (const Lyric* l : std::vector<const Lyric*>{nullptr, &lyric}) {
        for (DrawingOptions o : options) {
            const double estimate = estimate_svg_size(s, Timeline(s.events), l, o);
            const double actual = static_cast<double>(render_svg(s, l, o).size());
            // The estimate must never fall short of the rendered size and must stay within twice
            // of it.
            EXPECT_GE(estimate, actual);
            EXPECT_LT(estimate, 2 * actual);
        }
    }
    // Slides are drawn in every column below their end, and a chain with several start points
    // draws a body from each of them.
    Score slides = read_sus(std::string("#BPM01: 120\n#00008:01\n") + [] {
        std::string t;
        for (int m = 0; m < 60; m += 3) {
            // Pads the bar number to three digits, as in "003" and "057".
            const std::string bar = (m < 10 ? "00" : m < 100 ? "0" : "") + std::to_string(m);
            t += "#" + bar + "33a:13003300\n#" + bar + "33b:0013\n";
        }
        return t;
    }());
    // Every column flags every event, wherever it lies: far away its coordinates are long.
    Score far = chart_with_notes_up_to(40);
    for (int i = 0; i < 200; ++i) {
        Event e;
        e.bar = F(1000000000 + i);
        e.text = "far";
        far.events.push_back(e);
    }
    Event edge;
    edge.bar = F(int64_t{1} << 45);
    edge.text = "edge";
    far.events.push_back(edge);
    edge.bar = F(-(int64_t{1} << 45));
    far.events.push_back(edge);
    assemble(far);
    for (Score* chart : {&slides, &far}) {
        DrawingOptions o;
        const double estimate = estimate_svg_size(*chart, Timeline(chart->events), nullptr, o);
        const double actual = static_cast<double>(render_svg(*chart, nullptr, o).size());
        EXPECT_GE(estimate, actual);
        EXPECT_LT(estimate, 2 * actual);
    }
    // Random charts, with notes up to 40 lanes wide (a guide point draws its tap's head).
    std::mt19937_64 rng(7);
    for (int round = 0; round < 30; ++round) {
        const Score chart = random_drawn_chart(rng, 4 + static_cast<int64_t>(rng() % 30), 40);
        const DrawingOptions o;
        const double estimate = estimate_svg_size(chart, Timeline(chart.events), nullptr, o);
        // Only the lower bound is checked here.
        EXPECT_GE(estimate, static_cast<double>(render_svg(chart, nullptr, o).size())) << "round " << round;
    }
}

// Whether `text` is whole UTF-8 characters.
bool whole_utf8(std::string_view text) {
    // Walks one character at a time: the lead byte gives the length, e.g. 0xC3 for "é" gives 2 and
    // then 0xA9 must have its top two bits 10.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // 1 for ASCII, 4 from 0xF0, 3 from 0xE0, 2 from 0xC0; anything else is a continuation byte
        // at a character's start, 0.
        const size_t size = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // A character running past the end of the text is cut.
        if (size == 0 || i + size > text.size()) return false;
        for (size_t k = 1; k < size; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += size;
    }
    return true;
}

// The document handed over in pieces is the document, and no piece cuts a character, however
// small the pieces.
TEST(Page, DocumentInPiecesIsTheDocument) {
    // Records the estimate given to begin and each piece given to take.
    struct Pieces final : DocumentSink {
        size_t estimate = 0;
        std::vector<std::string> pieces;
        void begin(size_t bytes) override { estimate = bytes; }
        void take(std::string_view text) override { pieces.emplace_back(text); }
    };
    Score s = everything_chart();
    // Multi-byte characters in title, lyric and CSS make many piece boundaries fall inside a
    // character.
    s.meta.title = "曲 🎵 é";
    const Lyric lyric = parse_lyric("1: ラ/é/&//\"🎵\"\n3: bell\n6: 終\n");
    const DrawingOptions o = build_drawing_options("h", "ü > 字", true, MusicMeta{12.0, 0.3, {0.5}, {0.7}}, 1.0,
                                                   "g", "webp", std::nullopt, std::nullopt);
    const Timeline timeline(s.events);
    const std::string whole = render_svg(s, timeline, &lyric, o);
    // Piece sizes from one byte to the default step.
    for (const size_t step : {size_t{1}, size_t{7}, size_t{100}, kSinkStep}) {
        Pieces sink;
        render_svg_to(s, timeline, &lyric, o, sink, step);
        std::string joined;
        for (const std::string& piece : sink.pieces) {
            // Every piece must end at a character boundary, even with a step of one byte.
            EXPECT_TRUE(whole_utf8(piece)) << "step " << step << ": " << piece;
            joined += piece;
        }
        EXPECT_EQ(joined, whole) << "step " << step;
        // The estimate given to begin bounds the whole document.
        EXPECT_GE(sink.estimate, whole.size());
        // Small steps must produce many pieces, not one.
        if (step < 100) {
            EXPECT_GT(sink.pieces.size(), 10u);
        }
    }
}

TEST(Page, WorkBoundsAreCheckedBeforeDrawing) {
    // A note far beyond any real chart: refused by its bar count, not drawn for hours.
    Score far;
    far.notes.push_back(make_tap(F(9000000000000000000), 2, 1, 1));
    assemble(far);
    // The bar limit is 100000.
    EXPECT_EQ(LimitText(far), "the chart has 9000000000000000000 bars; at most 100000 bars are drawn");
    far.notes[0].bar = F(100001);
    assemble(far);
    // One bar over the limit is refused.
    EXPECT_EQ(LimitText(far), "the chart has 100001 bars; at most 100000 bars are drawn");

    // 10^17 beats in a bar would mean as many beat lines.
    Score beats;
    beats.notes.push_back(make_tap(F(2), 2, 1, 1));
    Event e;
    e.bar = F(1);
    // Bar 1's bar length is 10^17 beats.
    e.bar_length = F(100000000000000000);
    beats.events.push_back(e);
    assemble(beats);
    // Bar 0 lies before the first event and is timed with its state.
    EXPECT_EQ(LimitText(beats), "bar 0 has 100000000000000000 beats; at most 10000 beat lines per bar are drawn");

    // 10,001 beats are still drawn: 10,000 beat lines.
    beats.events[0].bar_length = F(10001);
    // One beat more than the line limit still draws, since a bar's beat lines are one fewer than
    // its beats.
    EXPECT_EQ(LimitText(beats), "(drawn)");

    // Many bars times many events: refused before anything is segmented or painted.
    Score wide;
    // 99999 bars with 2100 text events.
    wide.notes.push_back(make_tap(F(99999), 2, 1, 1));
    for (int i = 0; i < 2100; ++i) {
        Event text;
        text.bar = F(i);
        text.text = "x";
        wide.events.push_back(text);
    }
    assemble(wide);
    // 99999 × 2102 is about 2.1 × 10^8, over the 2 × 10^8 visit limit.
    EXPECT_EQ(LimitText(wide), "drawing 99999 bars with 2102 notes, events and words each exceeds 200000000 visits");

    // Skill markers bring three highlights each, and every column walks every highlight: at
    // 20 BPM each bar is a column of its own.
    Score skills;
    skills.notes.push_back(make_tap(F(40000), 2, 1, 1));
    Event slow;
    slow.bar = F(0);
    // At 20 BPM a bar lasts 12 s, longer than a column, so each of the 40000 bars is its own
    // column.
    slow.bpm = F(20);
    skills.events.push_back(slow);
    for (int i = 0; i < 1300; ++i) {
        Event skill;
        skill.bar = F(i);
        skill.text = "SKILL";
        skills.events.push_back(skill);
    }
    assemble(skills);
    DrawingOptions with_skill;
    with_skill.skill = true;
    std::string refused = "(drawn)";
    try {
        render_svg(skills, nullptr, with_skill);
    } catch (const DrawingLimitExceeded& e) {
        refused = e.what();
    }
    // 40000 × 5203 = 208,120,000 visits, over the limit.
    EXPECT_EQ(refused, "drawing 40000 columns with 5203 notes, events, words and highlights each exceeds 200000000 visits");

    // Within the work bounds, but every column draws every speed change: the document's
    // size is refused before a column is painted.
    Score speeds;
    // 20000 bars with 500 speed changes, each drawn in every column.
    speeds.notes.push_back(make_tap(F(20000), 2, 1, 1));
    for (int i = 0; i < 500; ++i) {
        Event speed;
        speed.bar = F(i);
        speed.speed = 1.0 + i;
        speeds.events.push_back(speed);
    }
    assemble(speeds);
    DrawingOptions o;
    // More than 5000 bytes for each of 500 speed changes in 100 columns, beyond the 256 MiB limit.
    EXPECT_GT(estimate_svg_size(speeds, Timeline(speeds.events), nullptr, o), 5000.0 * 500 * 100);
    EXPECT_EQ(LimitText(speeds), "the SVG would exceed 268435456 bytes (256 MiB)");
}

}  // namespace

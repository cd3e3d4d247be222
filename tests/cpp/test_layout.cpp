#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/timing.h"
#include "drawing/layout.h"
#include "drawing/page.h"
#include "drawing/svg_text.h"
#include "drawing_test_util.h"
#include "readers/sus_reader.h"

using namespace tavlora;
using namespace tavlora::drawing;
using namespace tavlora::drawing_test;

namespace {

// 128 BPM, 160 BPM from bar 8, 3 beats to the bar in bars 12 and 13, and notes up to bar 15:
// columns of different heights on both sides of the tempo change.
constexpr const char* kTempoChart = R"(#BPM01: 128
#BPM02: 160
#00008:01
#00808:02
#01202: 3
#01402: 4
#00112:13001300
#0011c:2200
#00214:1300
#00254:13
#004340:13003300
#005360:23
#00812:1111
#01213:131313
#01512:21
)";

DrawingOptions options_with(std::optional<double> target_seconds, double time_height = 360) {
    DrawingOptions o = build_drawing_options(std::nullopt, std::nullopt, false, std::nullopt, target_seconds,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    o.time_height = time_height;
    return o;
}

int64_t number(const std::string& element, const char* name) { return std::stoll(attr(element, name)); }

// The body of the i-th nested svg element of a document.
std::string column_body(const std::string& doc, size_t i) {
    size_t at = doc.find("<svg ", 1);
    for (size_t k = 0; k < i; ++k) at = doc.find("<svg ", at + 1);
    const size_t begin = doc.find('>', at) + 1;
    return doc.substr(begin, doc.find("</svg>", begin) - begin);
}

struct Case {
    const char* name;
    std::optional<double> target_seconds;
    double time_height;
};

// The layout must say exactly what the document says: the nested svg elements' attributes,
// the page size, and where each bar line lies within its column.
TEST(Layout, MatchesTheColumnsOfTheRenderedDocument) {
    const Case cases[] = {{"defaults", std::nullopt, 360}, {"short columns", 3.0, 360}, {"flat", 8.0, 97.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Score for_svg = read_sus(kTempoChart);
        Score for_layout = read_sus(kTempoChart);
        const Timeline svg_timing(for_svg.events);
        const Timeline layout_timing(for_layout.events);
        DrawingOptions o = options_with(c.target_seconds, c.time_height);
        const std::string doc = render_svg(for_svg, svg_timing, nullptr, o);
        const PageLayout page = layout_page(for_layout, layout_timing, o);

        const std::vector<std::string> svgs = elements(doc, "svg");
        ASSERT_EQ(svgs.size(), page.columns.size() + 1);
        ASSERT_GE(page.columns.size(), 3u);
        EXPECT_EQ(number(svgs[0], "width"), page.width);
        EXPECT_EQ(number(svgs[0], "height"), page.height);
        EXPECT_EQ(page.time_height, c.time_height);
        EXPECT_EQ(page.margin_y, 32);

        std::vector<int64_t> heights;
        for (size_t i = 0; i < page.columns.size(); ++i) {
            SCOPED_TRACE("column " + std::to_string(i));
            const ColumnLayout& col = page.columns[i];
            const std::string& e = svgs[i + 1];
            EXPECT_EQ(number(e, "x"), col.x);
            EXPECT_EQ(number(e, "y"), col.y);
            EXPECT_EQ(number(e, "width"), col.width);
            EXPECT_EQ(number(e, "height"), col.height);
            EXPECT_EQ(col.start_bar, i == 0 ? 0 : page.columns[i - 1].end_bar);
            EXPECT_EQ(col.top_time, get_float_time(svg_timing, Fraction::from_int(col.end_bar)));
            EXPECT_EQ(col.bottom_time, get_float_time(svg_timing, Fraction::from_int(col.start_bar)));
            heights.push_back(col.height);

            // Bar lines, bottom to top, at time_height × (top_time − t) + margin_y.
            const std::vector<std::string> lines = elements_with_class(column_body(doc, i), "line", "bar-line");
            ASSERT_EQ(lines.size(), static_cast<size_t>(col.end_bar - col.start_bar + 1));
            for (int32_t b = col.start_bar; b <= col.end_bar; ++b) {
                const double t = get_float_time(layout_timing, Fraction::from_int(b));
                EXPECT_EQ(attr(lines[static_cast<size_t>(b - col.start_bar)], "y1"),
                          svg::R(page.time_height * (col.top_time - t) + page.margin_y));
            }
        }
        EXPECT_EQ(page.columns.back().end_bar, 15);
        // Columns before and after the tempo change differ in height, and all end at one line.
        EXPECT_NE(*std::min_element(heights.begin(), heights.end()),
                  *std::max_element(heights.begin(), heights.end()));
        for (const ColumnLayout& col : page.columns) {
            EXPECT_EQ(col.y + col.height, page.columns.front().y + page.columns.front().height);
        }
    }
}

TEST(Layout, ChartWithoutNotesHasNoColumns) {
    Score s = read_sus("#BPM01: 150\n#00008:01\n");
    DrawingOptions o = options_with(std::nullopt);
    const PageLayout page = layout_page(s, Timeline(s.events), o);
    EXPECT_TRUE(page.columns.empty());
    EXPECT_TRUE(page.notes.empty());
    EXPECT_EQ(page.width, 80);
    EXPECT_EQ(page.height, 320);
}

TEST(Layout, NotesInActiveOrderWithTheirDrawingFacts) {
    Score s = read_sus(kTempoChart);
    DrawingOptions o = options_with(std::nullopt);
    const Timeline timeline(s.events);
    const PageLayout page = layout_page(s, timeline, o);
    ASSERT_EQ(page.notes.size(), s.active_notes.size());
    for (size_t i = 0; i < page.notes.size(); ++i) {
        const NoteLayout& n = page.notes[i];
        EXPECT_EQ(n.index, s.active_notes[i]);
        EXPECT_EQ(n.bar, s.notes[n.index].bar);
        EXPECT_EQ(n.time, get_float_time(timeline, n.bar));
    }
    // Bar 1: a tap at lane 2 and a critical tap of width 2 at lane 12 (base 36 "c").
    const NoteLayout& first = page.notes[0];
    EXPECT_EQ(first.bar, F(1));
    EXPECT_EQ(first.kind, NoteKind::tap);
    EXPECT_EQ(first.lane, 2);
    EXPECT_EQ(first.width, 3);
    EXPECT_FALSE(first.critical);
    EXPECT_EQ(first.mark, MarkClass::long_mark);
    const NoteLayout& critical = page.notes[1];
    EXPECT_EQ(critical.bar, F(1));
    EXPECT_EQ(critical.lane, 12);
    EXPECT_TRUE(critical.critical);
    // Bar 2: a tap under a flick is one directional note; bars 4 and 5: a slide of three points.
    EXPECT_EQ(page.notes[3].kind, NoteKind::directional);
    EXPECT_EQ(page.notes[3].bar, F(2));
    int slides = 0;
    for (const NoteLayout& n : page.notes) slides += n.kind == NoteKind::slide;
    EXPECT_EQ(slides, 3);
}

}  // namespace

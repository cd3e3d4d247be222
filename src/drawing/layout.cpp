/*
 * Works out the page's geometry without drawing it. It copies the drawing sizes, splits the chart
 * into columns of bars with segment_columns and sizes each with column_width and column_height. It
 * then places the columns left to right with their bottoms aligned to the tallest. With
 * `with_notes`, it also lists each active note with its time, lane, kind, critical flag and mark.
 */
#include "drawing/layout.h"

#include <utility>

#include "core/timing.h"
#include "drawing/column.h"
#include "drawing/page.h"
#include "drawing/svg_text.h"

namespace tavlora::drawing {

namespace {

// Taps and directional notes come from their flags; any other note is read through slide(), as a
// guide or a slide.
NoteKind kind_of(const Note& n) {
    if (n.is_tap()) return NoteKind::tap;
    if (n.is_directional()) return NoteKind::directional;
    return n.slide()->is_guide ? NoteKind::guide : NoteKind::slide;
}

}  // namespace

PageLayout layout_page(const Score& score, const Timeline& timeline, const DrawingOptions& o, bool with_notes) {
    PageLayout page;
    page.time_height = o.time_height;
    page.margin_x = o.margin_x;
    page.margin_y = o.margin_y;
    page.lane_count = o.lane_count;
    page.lane_width = o.lane_width;
    page.note_size = o.note_size;

    struct Size {
        double w, h;
    };
    const std::vector<std::pair<int32_t, int32_t>> spans = segment_columns(score, timeline, o);
    std::vector<Size> sizes;
    sizes.reserve(spans.size());
    double sum_w = 0;
    double max_h = 0;
    // sum_w gives the page width and max_h the tallest column, which sets where every column sits
    // vertically.
    for (const auto& [start, end] : spans) {
        const Size s{column_width(o), column_height(timeline, o, start, end)};
        sum_w += s.w;
        if (s.h > max_h) max_h = s.h;
        sizes.push_back(s);
    }

    // The same expressions, in the same order, as the document's attributes.
    const double mx = o.margin_x;
    const double my = o.margin_y;
    page.width = svg::rounded_integer(sum_w + 2 * mx);
    // Example: max_h = 1000, my = 20 and jacket_size = 200 give 40 + 1040 + 200 = 1280.
    page.height = svg::rounded_integer(2 * my + ((max_h + 2 * my) + static_cast<double>(o.jacket_size)));
    double acc = 0;
    page.columns.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto [start, end] = spans[i];
        ColumnLayout c;
        c.start_bar = start;
        c.end_bar = end;
        // x is the sum of the earlier columns' widths plus the left margin. y lowers shorter
        // columns by their shortfall, so all bottoms line up. Example: max_h = 1000, h = 600 and
        // my = 20 give y = 420.
        c.x = svg::rounded_integer(acc + mx);
        c.y = svg::rounded_integer(max_h - sizes[i].h + my);
        c.width = svg::rounded_integer(sizes[i].w);
        c.height = svg::rounded_integer(sizes[i].h);
        // A column's top is its end bar and its bottom its start bar, as in draw_column.
        c.top_time = get_float_time(timeline, Fraction::from_int(end));
        c.bottom_time = get_float_time(timeline, Fraction::from_int(start));
        page.columns.push_back(c);
        acc += sizes[i].w;
    }

    if (!with_notes) return page;
    page.notes.reserve(score.active_notes.size());
    for (uint32_t index : score.active_notes) {
        // at() throws for an active index outside score.notes.
        const Note& n = score.notes.at(index);
        NoteLayout l;
        l.index = index;
        l.bar = n.bar;
        l.time = get_float_time(timeline, n.bar);
        l.lane = n.lane;
        l.width = n.width;
        l.note_type = n.note_type;
        l.kind = kind_of(n);
        l.critical = is_critical(n, score.notes);
        l.mark = mark_class(n, score.notes);
        page.notes.push_back(std::move(l));
    }
    return page;
}

}  // namespace tavlora::drawing

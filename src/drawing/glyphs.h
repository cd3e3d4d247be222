// Per-note painters of a column: note heads (with trace diamonds), flick arrows, and the
// bodies of slides and guides with the marks on their relay points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/note_kind.h"
#include "core/score.h"
#include "core/timing.h"
#include "drawing/options.h"
#include "drawing/picture.h"
#include "drawing/svg_text.h"

namespace tavlora::drawing {

// One Bézier piece of a slide body's left and right edges.
struct SlideSegment {
    double xl0, xr0, y0;  // anchor q
    double c1y, c2y;
    double xl1, xr1, y1;  // end anchor F
};

// R of a segment's coordinates: a slide's path writes most of them twice, and a segment
// starts where the one before it ends.
struct SlideSegmentText {
    svg::RoundedText xl0, xr0, y0, c1y, c2y, xl1, xr1, y1;
};

// The vertical frame of one column: time runs upward from bar `end_bar` at y = margin_y.
struct ColumnFrame {
    const Score& score;
    const Timeline& timeline;  // of score.events
    const DrawingOptions& options;
    double t_top;  // time of the column's top bar
    // get_float_time of every note's bar by note index, when the caller has them at hand.
    const std::vector<double>* note_times;

    // href="{asset_head}{name}{asset_tail}" names a note asset: the escaped note host and
    // "/", the escaped "." and extension.
    std::string asset_head;
    std::string asset_tail;
    // A picture's artwork, which the images use where it has them; null for the plain document.
    ArtworkUse* artwork = nullptr;
    // R of what the note heads share: their height, and their x and width for the lanes and
    // widths below kHeadTable.
    static constexpr int32_t kHeadTable = 16;
    svg::RoundedText head_height;
    std::array<svg::RoundedText, kHeadTable> head_x;
    std::array<svg::RoundedText, kHeadTable> head_width;
    // Scratch of draw_slide, kept for the column's next slide.
    mutable std::vector<SlideSegment> segments;
    mutable std::vector<SlideSegmentText> segment_texts;

    ColumnFrame(const Score& s, const Timeline& tl, const DrawingOptions& o, int32_t end_bar,
                const std::vector<double>* times = nullptr);
    // The frame keeps references to the timeline and the options.
    ColumnFrame(const Score&, Timeline&&, const DrawingOptions&, int32_t, const std::vector<double>* = nullptr) = delete;
    ColumnFrame(const Score&, const Timeline&, DrawingOptions&&, int32_t, const std::vector<double>* = nullptr) = delete;

    double t(const Fraction& bar) const { return get_float_time(timeline, bar); }
    double t(const Exact& bar) const { return get_float_time(timeline, bar); }
    double y_at_time(double t) const { return options.time_height * (t_top - t) + options.margin_y; }
    double y(const Fraction& bar) const { return y_at_time(t(bar)); }
    double y(const Exact& bar) const { return y_at_time(t(bar)); }
    // y of a note of score.notes.
    double y(const Note& note) const {
        if (note_times == nullptr) return y(note.bar);
        return y_at_time((*note_times)[static_cast<size_t>(&note - score.notes.data())]);
    }
};

// Head of a tap, flick or slide point (a `use` of the note symbol), preceded by a diamond
// image for trace notes, as head_of says. Hidden taps and points carrying one draw nothing.
void draw_note_body(const ColumnFrame& frame, uint32_t note, svg::Writer& out);

// The arrow of a flick or of a slide point carrying one, as one element. Curve codes and
// hidden points draw nothing (arrow_of).
void draw_flick_arrow(const ColumnFrame& frame, uint32_t note, svg::Writer& out);

// The closed body of the slide or guide starting at `start` (cubic Bézier edges) into
// `paths`, and the marks of its relay points into `relays`; either may be null.
void draw_slide(const ColumnFrame& frame, uint32_t start, svg::Writer* paths, svg::Writer* relays);

}  // namespace tavlora::drawing

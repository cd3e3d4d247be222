// One column of the page: a vertical strip of whole bars with lanes, highlights, bar and
// beat lines, tick marks, event flags and labels, speed marks, lyrics and the notes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/note_kind.h"
#include "core/score.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "drawing/picture.h"
#include "drawing/svg_text.h"

namespace tavlora::drawing {

struct Column {
    std::string body;
    double width = 0;
    double height = 0;
};

// A bar position reduced to what comparisons with whole bar numbers need.
struct BarFloor {
    int64_t floor = 0;
    bool whole = true;
};

// Facts about the chart that every column of one rendering needs, worked out once.
struct ChartIndex {
    // Per position in score.active_notes (core/note_kind.h).
    std::vector<MarkClass> mark;
    std::vector<NoteParts> parts;
    // The next note in list order whose mark is long_mark and whose bar is later, as a
    // position in active_notes; it ends a tick mark's interval.
    std::vector<std::optional<uint32_t>> next_long_mark;
    // The interval label of a long mark is the same in every column that draws the note:
    // worked out on first use (a note that no column draws is never asked for). Per
    // position, where its label lies in tick_labels and its size.
    static constexpr uint32_t kUnknownLabel = UINT32_MAX;
    mutable std::vector<std::pair<uint32_t, uint32_t>> tick_label;
    mutable std::string tick_labels;
    std::vector<BarFloor> note_bar;
    // get_float_time of every note's bar, by index into score.notes.
    std::vector<double> note_time;

    // Per chain head (a note index): the bars of the points that place the chain, as a range
    // [first, last) of chain_points. Points riding on a curve are left out.
    std::vector<std::pair<uint32_t, uint32_t>> chain_span;
    std::vector<BarFloor> chain_points;

    // For finding a column's notes without visiting all of them. Taps and flicks as positions
    // in active_notes, with their bars' floors (which never decrease when `loose_ordered`).
    std::vector<uint32_t> loose;
    std::vector<int64_t> loose_floor;
    bool loose_ordered = true;
    // Each chain once, in order of first appearance: its head, and as a range [first, last)
    // of chain_members the positions of its points in active_notes, ascending.
    std::vector<uint32_t> chain_heads;
    std::vector<std::pair<uint32_t, uint32_t>> chain_member_span;
    std::vector<uint32_t> chain_members;

    // score.events in bar order (ties in list order), as indexes into score.events, with per
    // position: the event's time, its bar, and for events without speed the distance in bars
    // to the previous such event (exact, then as a double).
    std::vector<uint32_t> event_order;
    std::vector<double> event_time;
    std::vector<BarFloor> event_bar;
    std::vector<double> event_gap;
    // compact(speed) "x" for speed changes, empty otherwise.
    std::vector<std::string> speed_label;
};

// `timeline` is that of score.events throughout; the drawing only adds to its caches.
// Fills the timeline's caches for every note and event bar.
ChartIndex index_chart(const Score& score, const Timeline& timeline);

// What a column painter keeps for the next column so that its room is reused.
struct ColumnScratch {
    std::vector<uint32_t> notes_drawn;  // positions in active_notes
};

// The positions in score.active_notes of the notes that the column of bars `start` to `end`
// draws, ascending. With `by_search` false every note is visited: the reference for the
// search.
void select_column_notes(const Score& score, const ChartIndex& index, int32_t start, int32_t end,
                         std::vector<uint32_t>& positions, bool by_search = true);

// Width and height of the column of bars `start` to `end`, as draw_column gives them.
double column_width(const DrawingOptions& options);
double column_height(const Timeline& timeline, const DrawingOptions& options, int32_t start, int32_t end);

// Paints bars `start` (bottom) to `end` (top) with the given highlights.
Column draw_column(const Score& score, const Timeline& timeline, const Lyric* lyric, const DrawingOptions& options,
                   const std::vector<Highlight>& highlights, int32_t start, int32_t end);
// The same with the index of the rendering prepared by the caller, the body written to
// `out` (Column::body stays empty); with `picture`, as part of that picture.
Column draw_column_into(const Score& score, const Timeline& timeline, const Lyric* lyric,
                        const DrawingOptions& options, const std::vector<Highlight>& highlights,
                        const ChartIndex& index, int32_t start, int32_t end, ColumnScratch& scratch,
                        svg::Writer& out, const PicturePainting* picture = nullptr);

}  // namespace tavlora::drawing

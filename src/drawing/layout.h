// Where the page puts each column and which times its edges show, for callers that place
// things on the picture (a playhead, a click turned into a time). Built from the page's own
// segmentation and the column sizes that the drawing uses, so it matches the document.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fraction.h"
#include "core/score.h"
#include "core/timing.h"
#include "drawing/column.h"
#include "drawing/options.h"

namespace tavlora::drawing {

struct ColumnLayout {
    int32_t start_bar = 0;  // bottom bar line
    int32_t end_bar = 0;    // top bar line
    // The nested svg element of the column, as written (page pixels).
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    // get_float_time of end_bar and start_bar. A time t lies at
    // y = time_height × (top_time − t) + margin_y within the column.
    double top_time = 0;
    double bottom_time = 0;
};

enum class NoteKind { tap, directional, slide, guide };

// One active note as the page places it.
struct NoteLayout {
    uint32_t index = 0;  // into score.notes
    Fraction bar;
    double time = 0;  // get_float_time(bar)
    int32_t lane = 0;
    int32_t width = 0;
    int32_t note_type = 0;
    NoteKind kind = NoteKind::tap;
    bool critical = false;
    MarkClass mark = MarkClass::long_mark;
};

struct PageLayout {
    int64_t width = 0;  // the document's width and height, as written
    int64_t height = 0;
    double time_height = 0;
    int32_t margin_x = 0;
    int32_t margin_y = 0;
    int32_t lane_count = 0;
    int32_t lane_width = 0;
    int32_t note_size = 0;
    std::vector<ColumnLayout> columns;  // in page order
    std::vector<NoteLayout> notes;      // in score.active_notes order
};

// The layout of render_svg(score, timeline, lyric, options) (lyrics do not move anything),
// `timeline` being that of score.events. Throws DrawingLimitExceeded where the segmentation
// does. Without with_notes, `notes` stays empty: a caller that takes the notes from elsewhere
// is spared a time worked out per note.
PageLayout layout_page(const Score& score, const Timeline& timeline, const DrawingOptions& options,
                       bool with_notes = true);

}  // namespace tavlora::drawing

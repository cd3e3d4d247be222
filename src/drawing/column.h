// One column of the page: a vertical strip of whole bars with lanes, highlights, bar and
// beat lines, tick marks, event flags and labels, speed marks, lyrics and the notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/score.h"
#include "documents/lyric.h"
#include "drawing/options.h"

namespace tavlora::drawing {

struct Column {
    std::string body;
    double width = 0;
    double height = 0;
};

// Facts about the active notes that every column of a rendering needs, worked out once:
// entries are per position in `active_notes`.
struct ActiveNoteMarks {
    std::vector<MarkClass> mark;
    // The next note in list order whose mark is long_mark and whose bar is later, as a
    // position in `active_notes`; it ends a tick mark's interval.
    std::vector<std::optional<uint32_t>> next_long_mark;
};

ActiveNoteMarks mark_active_notes(const Score& score);

// Paints bars `start` (bottom) to `end` (top). Fills the score's time caches only.
Column draw_column(Score& score, const Lyric* lyric, const DrawingOptions& options, int32_t start, int32_t end);
// The same with the marks of a rendering prepared by the caller.
Column draw_column(Score& score, const Lyric* lyric, const DrawingOptions& options, const ActiveNoteMarks& marks,
                   int32_t start, int32_t end);

}  // namespace tavlora::drawing

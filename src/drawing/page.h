// The whole chart as one SVG document: highlights, columns of whole bars side by side,
// and the meta area with the jacket, title and subtitle.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/score.h"
#include "documents/lyric.h"
#include "drawing/options.h"

namespace tavlora::drawing {

// Rebuilds options.highlights from the score's skill and fever markers (nothing unless
// options.skill is set).
void build_highlights(Score& score, DrawingOptions& options);

// Number of bars drawn: the last active note's bar rounded up (toward zero below 0).
int32_t bar_count(const Score& score);

// The columns (start bar, end bar) in page order.
std::vector<std::pair<int32_t, int32_t>> segment_columns(Score& score, const DrawingOptions& options);

// The document. Fills the score's time caches and rebuilds options.highlights.
std::string render_svg(Score& score, const Lyric* lyric, DrawingOptions& options);

}  // namespace tavlora::drawing

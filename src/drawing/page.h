// The whole chart as one SVG document: highlights, columns of whole bars side by side,
// and the meta area with the jacket, title and subtitle.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/score.h"
#include "documents/lyric.h"
#include "drawing/options.h"

namespace tavlora::drawing {

// Bounds set far above any real chart. A chart that reads but would need more work than
// this to draw is refused before the work starts; the message names the bound.
inline constexpr int64_t kMaxBars = 1000000;
inline constexpr int64_t kMaxBeatLinesPerBar = 10000;
inline constexpr uint64_t kMaxColumnVisits = 200000000;  // columns × (notes + events + words)
inline constexpr size_t kMaxSvgBytes = size_t{1} << 30;

class DrawingLimitExceeded : public std::runtime_error {
public:
    explicit DrawingLimitExceeded(const std::string& text) : std::runtime_error(text) {}
};

// Rebuilds options.highlights from the score's skill and fever markers (nothing unless
// options.skill is set).
void build_highlights(Score& score, DrawingOptions& options);

// Number of bars drawn: the last active note's bar rounded up (toward zero below 0);
// more than kMaxBars throws DrawingLimitExceeded.
int32_t bar_count(const Score& score);

// The columns (start bar, end bar) in page order.
std::vector<std::pair<int32_t, int32_t>> segment_columns(Score& score, const DrawingOptions& options);

// The document. Fills the score's time caches and rebuilds options.highlights. Throws
// DrawingLimitExceeded when the chart would need more work than the bounds above.
std::string render_svg(Score& score, const Lyric* lyric, DrawingOptions& options);

}  // namespace tavlora::drawing

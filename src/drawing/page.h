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

// Bounds set far above any real chart (a few hundred bars, an SVG of a few MB), low enough
// that a refusal costs well under a second and an accepted chart a few seconds at most. A
// chart that reads but would need more is refused before the work starts; the message names
// the bound.
inline constexpr int64_t kMaxBars = 100000;
inline constexpr int64_t kMaxBeatLinesPerBar = 10000;
// columns × (notes + events + words + highlights)
inline constexpr uint64_t kMaxColumnVisits = 200000000;
// Of the estimated document, which the rendering reserves in one piece.
inline constexpr size_t kMaxSvgBytes = size_t{256} << 20;

class DrawingLimitExceeded : public LimitExceeded {
public:
    explicit DrawingLimitExceeded(const std::string& text) : LimitExceeded(text) {}
};

// Rebuilds options.highlights from the score's skill and fever markers (nothing unless
// options.skill is set).
void build_highlights(Score& score, DrawingOptions& options);

// Number of bars drawn: the last active note's bar rounded up (toward zero below 0);
// more than kMaxBars throws DrawingLimitExceeded.
int32_t bar_count(const Score& score);

// The columns (start bar, end bar) in page order.
std::vector<std::pair<int32_t, int32_t>> segment_columns(Score& score, const DrawingOptions& options);

// The size render_svg expects of the document, in bytes (an upper bound for real charts),
// after the same checks of the work bounds. Fills the caches and highlights as render_svg.
double estimate_svg_size(Score& score, const Lyric* lyric, DrawingOptions& options);

// The document. Fills the score's time caches and rebuilds options.highlights. Throws
// DrawingLimitExceeded when the chart would need more work than the bounds above.
std::string render_svg(Score& score, const Lyric* lyric, DrawingOptions& options);

}  // namespace tavlora::drawing

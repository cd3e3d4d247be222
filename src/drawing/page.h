// The whole chart as one SVG document: highlights, columns of whole bars side by side,
// and the meta area with the jacket, title and subtitle.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/score.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "drawing/picture.h"
#include "drawing/svg_text.h"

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

// `timeline` is that of score.events throughout; a rendering only adds to its caches.

// The skill and fever highlights of the score's markers (none unless options.skill is set).
std::vector<Highlight> build_highlights(const Score& score, const Timeline& timeline, const DrawingOptions& options);

// Number of bars drawn: the last active note's bar rounded up (toward zero below 0);
// more than kMaxBars throws DrawingLimitExceeded.
int32_t bar_count(const Score& score);

// The columns (start bar, end bar) in page order.
std::vector<std::pair<int32_t, int32_t>> segment_columns(const Score& score, const Timeline& timeline,
                                                         const DrawingOptions& options);

// The size render_svg expects of the document, in bytes (an upper bound for real charts),
// after the same checks of the work bounds.
double estimate_svg_size(const Score& score, const Timeline& timeline, const Lyric* lyric,
                         const DrawingOptions& options);

// The document. Throws DrawingLimitExceeded when the chart would need more work than the
// bounds above.
std::string render_svg(const Score& score, const Timeline& timeline, const Lyric* lyric,
                       const DrawingOptions& options);
// The same with a timeline built for the call.
std::string render_svg(const Score& score, const Lyric* lyric, const DrawingOptions& options);

// Takes a document piece by piece, told its estimated size (an upper bound for real charts,
// at least the number of characters) before the first piece. A piece ends between two
// writes, so it never splits a character that the drawing wrote whole.
class DocumentSink : public svg::Sink {
public:
    virtual void begin(size_t estimated_bytes) = 0;

protected:
    ~DocumentSink() = default;
};

// Pieces of about this size: small enough to be taken while in cache.
inline constexpr size_t kSinkStep = size_t{1} << 17;

// The document of render_svg, the same text, handed to `sink` in pieces of about `step` bytes
// instead of held whole.
void render_svg_to(const Score& score, const Timeline& timeline, const Lyric* lyric, const DrawingOptions& options,
                   DocumentSink& sink, size_t step = kSinkStep);

// The document of render_svg with what `picture` adds (drawing/picture.h); with a plain
// picture, the same text. The same bounds and refusals.
std::string render_picture(const Score& score, const Timeline& timeline, const Lyric* lyric,
                           const DrawingOptions& options, const Picture& picture);
void render_picture_to(const Score& score, const Timeline& timeline, const Lyric* lyric,
                       const DrawingOptions& options, const Picture& picture, DocumentSink& sink,
                       size_t step = kSinkStep);

}  // namespace tavlora::drawing

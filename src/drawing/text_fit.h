// Texts fitted to the page of a picture. The plain document writes the title and subtitle at
// fixed sizes beside the jacket, so a long title runs off the page's right edge, and a bar
// label written upward from a column's top bar line runs out of the column, which cuts it
// off. Widths are estimated without the fonts, on the wide side.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavlora::drawing {

// Estimated advance width of one character in em: the advance widths of DejaVu Sans Bold, the
// widest of the fonts a renderer is likely to fall back to, rounded up by class of character,
// so that a text that fits by the estimate fits in narrower fonts too.
double char_width_em(char32_t c);

// `sum` plus the widths of the characters of `text` as the document shows them (escape_xml
// writes U+FFFD for what XML forbids), added one at a time in order.
double add_text_width_em(double sum, std::string_view text);
inline double text_width_em(std::string_view text) { return add_text_width_em(0.0, text); }

// Size of the event and bar labels, in pixels.
inline constexpr double kLabelSize = 12.0;

// How the title or the subtitle is written.
struct FittedText {
    bool changed = false;  // false: as the plain document writes it
    double size = 0;       // font size in pixels
    // The text cut at spaces, one view into it per line; more than one line is written as tspans.
    std::vector<std::string_view> lines;
};

struct FittedMeta {
    FittedText title;
    FittedText subtitle;
    int64_t page_width = 0;  // the page's width, widened when a text needs it
};

// Where the plain document puts the meta texts: its page width, the texts' x and baselines.
struct MetaPlace {
    int64_t page_width;
    int64_t x;
    int64_t title_y;
    int64_t subtitle_y;
};

// The title and the subtitle sized to the room right of the jacket: the title at most 96
// pixels, the subtitle at most 48 and at most three quarters of the title; the subtitle over
// several lines below its baseline, down to the title, where one line does not fit at 18
// pixels; the page widened to the right when a text does not fit at its smallest readable
// size (24 for the title, 18 for the subtitle).
FittedMeta fit_meta(std::string_view title, std::string_view subtitle, const MetaPlace& place);

// Whether a label written upward from its bar line, turned a quarter turn about (cx, cy),
// with its start at x, ends below the column's top edge.
bool label_fits(std::string_view label, int64_t x, int64_t cx, int64_t cy);

}  // namespace tavlora::drawing

/*
 * Writes the SVG definitions for note drawings: for each of the seven note images, a plain symbol
 * with the image in a 112 × 56 box, a middle symbol with the same image stretched wide, and one
 * assembled symbol per note width k from 1 to lane_count. Each assembled symbol places three
 * clipped uses of the other two side by side. Those uses refer to symbols and clip paths by id, so
 * the id strings the helpers below build must agree. Image references come straight from the
 * options' host and extension, or through an ArtworkUse when one is given.
 */
#include "drawing/symbols.h"

#include <cstdint>

#include "drawing/svg_text.h"

namespace tavlora::drawing {

namespace {

constexpr int kNoteImageCount = 7;

// A note image is laid out in a 112 × 56 box; the bitmap sits 3 units outside it on every
// side. The middle symbol stretches the same image 1200 times horizontally.
constexpr int64_t kMiddleStretch = 1200;
// 134400 units, so the middle symbol's viewBox is 134400 × 56. At height h it is 2400·h wide,
// which is where middle_use_w comes from.
constexpr int64_t kMiddleViewWidth = 112 * kMiddleStretch;

// Writes href as host/notes_n.ext, for example notes_4, with the host and the extension
// XML-escaped.
void append_image_href(svg::Writer& out, const DrawingOptions& o, int n) {
    svg::attr_begin(out, "href");
    svg::escape_xml(out, o.note_host);
    out.append("/notes_", 7);
    svg::integer_text(out, n);
    out.push_back('.');
    svg::escape_xml(out, o.note_asset_extension);
    svg::attr_end(out);
}

// Image numbers run from 0 to kNoteImageCount − 1. With at most ten images, '0' + n in
// open_note_image is a single digit character.
static_assert(kNoteImageCount <= 10, "image numbers of one digit");

// The element that shows note image n, up to its reference.
void open_note_image(svg::Writer& out, const DrawingOptions& o, int n, ArtworkUse* artwork) {
    // Without artwork the element is a plain image with its href. The caller then adds x, y, width
    // and height and closes it.
    if (artwork == nullptr) {
        svg::open(out, "image");
        append_image_href(out, o, n);
        return;
    }
    // With artwork the reference is passed in three pieces: the escaped host plus '/', the name
    // notes_n, and '.' plus the escaped extension.
    std::string head, tail;
    svg::escape_xml(head, o.note_host);
    head.push_back('/');
    tail.push_back('.');
    svg::escape_xml(tail, o.note_asset_extension);
    // The array has no terminating null, so its length is sizeof name, which is 7; the view below
    // uses exactly that length.
    const char name[] = {'n', 'o', 't', 'e', 's', '_', static_cast<char>('0' + n)};
    artwork->open(out, std::string_view(name, sizeof name), head, tail);
}

// id="notes-{n}-{k}{suffix}"
void append_id(svg::Writer& out, std::string_view name, int n, int64_t k, std::string_view suffix) {
    svg::attr_begin(out, name);
    out.append("notes-", 6);
    svg::integer_text(out, n);
    out.push_back('-');
    svg::integer_text(out, k);
    out.append(suffix);
    svg::attr_end(out);
}

// clip-path="url(#notes-{n}-{k}-{part})"
void append_clip_ref(svg::Writer& out, int n, int64_t k, std::string_view part) {
    svg::attr_begin(out, "clip-path");
    out.append("url(#notes-", 11);
    svg::integer_text(out, n);
    out.push_back('-');
    svg::integer_text(out, k);
    out.push_back('-');
    out.append(part);
    out.push_back(')');
    svg::attr_end(out);
}

// Writes a clipPath with the id notes-{n}-{k}-{part}, holding one rectangle at x, y = 0 with the
// given width and height.
void append_clip_path(svg::Writer& out, int n, int64_t k, std::string_view part, const std::string& x,
                      const std::string& width, const std::string& height) {
    svg::open(out, "clipPath");
    svg::attr_begin(out, "id");
    out.append("notes-", 6);
    svg::integer_text(out, n);
    out.push_back('-');
    svg::integer_text(out, k);
    out.push_back('-');
    out.append(part);
    svg::attr_end(out);
    svg::close_start(out);
    svg::open(out, "rect");
    svg::attr(out, "x", x);
    svg::attr(out, "y", "0");
    svg::attr(out, "width", width);
    svg::attr(out, "height", height);
    svg::close_empty(out);
    svg::end(out, "clipPath");
}

// Writes a use of symbol notes-{n}{href_suffix} at (x, 0) with the given size, clipped by
// notes-{n}-{k}-{part}.
void append_use(svg::Writer& out, int n, std::string_view href_suffix, int64_t k, std::string_view part,
                double x, const std::string& width, const std::string& height) {
    svg::open(out, "use");
    svg::attr_begin(out, "href");
    out.append("#notes-", 7);
    svg::integer_text(out, n);
    out.append(href_suffix);
    svg::attr_end(out);
    svg::attr_plain(out, "x", x);
    svg::attr(out, "y", "0");
    svg::attr(out, "width", width);
    svg::attr(out, "height", height);
    append_clip_ref(out, n, k, part);
    svg::close_empty(out);
}

}  // namespace

void write_note_symbols(const DrawingOptions& options, svg::Writer& out, ArtworkUse* artwork) {
    // The image bleeds 3 units on each side, so it is 112 + 6 = 118 wide and 56 + 6 = 62 high. The
    // middle image is 118 × 1200 = 141600 wide and starts 37200 units left of its viewBox.
    const std::string bleed = svg::compact_number(-3.0);
    const std::string image_w = svg::compact_number(118.0);
    const std::string image_h = svg::compact_number(62.0);
    const std::string middle_x = svg::compact_number(-37200.0);
    const std::string middle_w = svg::compact_number(141600.0);

    // s is the number of pixels per image unit when the 56-unit-high symbol is drawn note_size
    // high; c is one 32-unit end cap in pixels. With note_size 56, s = 1 and c = 32.
    const double s = options.note_size / 56.0;
    const double c = 32 * s;
    const double h = options.note_size;
    const std::string c_text = svg::plain_number(c);
    const std::string h_text = svg::plain_number(h);
    // A plain symbol keeps its 2 : 1 viewBox, so at height h it is 2h wide.
    const std::string h2_text = svg::plain_number(2 * h);
    const std::string middle_use_w = svg::plain_number(2400 * h);
    // The right cap's clip starts 80 units into the image, so it keeps the image's last 32 units
    // (80 + 32 = 112).
    const std::string right_clip_x = svg::plain_number(80 * s);
    const double lane_width = options.lane_width;

    for (int n = 0; n < kNoteImageCount; ++n) {
        // Plain symbol: the whole image in its 112 × 56 box.
        svg::open(out, "symbol");
        svg::attr_begin(out, "id");
        out.append("notes-", 6);
        svg::integer_text(out, n);
        svg::attr_end(out);
        svg::attr(out, "viewBox", "0 0 112 56");
        svg::close_start(out);
        open_note_image(out, options, n, artwork);
        svg::attr(out, "x", bleed);
        svg::attr(out, "y", bleed);
        svg::attr(out, "width", image_w);
        svg::attr(out, "height", image_h);
        svg::close_empty(out);
        svg::end(out, "symbol");

        // Middle symbol: the image stretched so that a sliver of it fills any width.
        svg::open(out, "symbol");
        svg::attr_begin(out, "id");
        out.append("notes-", 6);
        svg::integer_text(out, n);
        out.append("-middle", 7);
        svg::attr_end(out);
        svg::attr_begin(out, "viewBox");
        out.append("0 0 ", 4);
        svg::integer_text(out, kMiddleViewWidth);
        out.append(" 56", 3);
        svg::attr_end(out);
        svg::close_start(out);
        open_note_image(out, options, n, artwork);
        svg::attr(out, "x", middle_x);
        svg::attr(out, "y", bleed);
        svg::attr(out, "width", middle_w);
        svg::attr(out, "height", image_h);
        svg::close_empty(out);
        svg::end(out, "symbol");

        // One assembled symbol per note width k.
        for (int64_t k = 1; k <= options.lane_count; ++k) {
            // The viewBox is one lane wider than the note's k lanes. The note is c + m + c =
            // lane_width·k + c − 2 wide and is centred in it. Example with note_size 56,
            // lane_width 40 and k = 1: w = 80, m = 6, xl = 5, xm = 37, xr = −37. The left cap
            // covers 5–37 and the middle 37–43. The right use sits at −37 with its clip starting
            // at 80, so it covers 43–75, leaving 5 free on each side.
            const double w = lane_width * static_cast<double>(k + 1);
            const double m = lane_width * static_cast<double>(k) - c - 2;
            const double xl = (w - c - m - c) / 2;
            const double xm = xl + c;
            // Subtracting 2h places the right use so that its clip start, 80·s = 2h − c, falls
            // exactly at xm + m, where the middle ends.
            const double xr = xm + m + c - 2 * h;

            svg::open(out, "symbol");
            append_id(out, "id", n, k, "");
            svg::attr_begin(out, "viewBox");
            out.append("0 0 ", 4);
            svg::plain_number(out, w);
            out.push_back(' ');
            out.append(h_text);
            svg::attr_end(out);
            svg::close_start(out);

            const std::string m_text = svg::plain_number(m);
            // The left and right clips are c wide and the middle one is m wide, all h high, so
            // each use shows only its own part.
            append_clip_path(out, n, k, "left", "0", c_text, h_text);
            append_clip_path(out, n, k, "middle", "0", m_text, h_text);
            append_clip_path(out, n, k, "right", right_clip_x, c_text, h_text);

            append_use(out, n, "", k, "left", xl, h2_text, h_text);
            // The middle use is as wide as the stretched symbol at height h; its clip keeps only
            // the first m pixels.
            append_use(out, n, "-middle", k, "middle", xm, middle_use_w, h_text);
            append_use(out, n, "", k, "right", xr, h2_text, h_text);
            svg::end(out, "symbol");
        }
    }
}

}  // namespace tavlora::drawing

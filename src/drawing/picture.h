// A picture: the document of render_svg with what a reader of the image wants added, made
// while the document is drawn rather than by editing its text afterwards.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/svg_text.h"

namespace tavlora::drawing {

// Images given with the call, by the names under which the drawing refers to them under the
// note host ("notes_0", "notes_flick_arrow_03", ...), each with the URL that shows it (a data
// URL of its bytes, or any other reference).
using Artwork = std::map<std::string, std::string, std::less<>>;

// The image shown as the jacket of a chart that names none, in place of the placeholder URL.
inline constexpr std::string_view kPlaceholderJacketImage = "jacket_placeholder";

struct Picture {
    // Appended to the style sheet after a line feed, as a given style sheet is.
    std::optional<std::string> theme;
    // Each image used is defined once, at the end of the document, and every place that would
    // refer to it by URL refers to that definition instead.
    Artwork artwork;
    // Title, subtitle and bar labels fitted to the page (drawing/text_fit.h).
    bool fit_text = false;

    bool plain() const { return !theme && artwork.empty() && !fit_text; }
};

// "data:{type};base64,{bytes}"; the type told by the first bytes (PNG, JPEG, GIF or WebP),
// SVG otherwise.
std::string data_url(std::string_view bytes);

// The artwork of one rendering and which of it the document has used.
class ArtworkUse {
public:
    explicit ArtworkUse(const Artwork& artwork);
    ArtworkUse(Artwork&&) = delete;

    // Opens the element that shows the image `name`: a use of the image's definition when the
    // artwork has it, else an image element referring to it by "{head}{name}{tail}". The
    // attributes that follow (x, y, width, height, transform) mean the same on both.
    void open(svg::Writer& out, std::string_view name, std::string_view head, std::string_view tail);
    // A defs element with the definition of every image used, in order of first use; nothing
    // when none was.
    void write_definitions(svg::Writer& out) const;
    // Bytes that write_definitions may write at most.
    double definitions_bound() const;

private:
    std::map<std::string_view, size_t, std::less<>> slot_;  // name -> position in names_
    std::vector<std::string_view> names_;
    std::vector<std::string_view> urls_;
    std::vector<char> used_;
    std::vector<size_t> order_;  // slots in order of first use
};

// What the painters of one picture share: its artwork and whether texts are fitted.
struct PicturePainting {
    ArtworkUse* artwork = nullptr;  // null: every image is referred to under the note host
    bool fit_text = false;
};

}  // namespace tavlora::drawing

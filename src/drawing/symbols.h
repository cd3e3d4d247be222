// The note symbol library placed once in the document's definitions: every note image as
// a plain symbol, a horizontally stretched middle symbol, and one assembled symbol per
// note width (left cap, stretched middle, right cap).
#pragma once

#include <string>

#include "drawing/options.h"
#include "drawing/picture.h"
#include "drawing/svg_text.h"

namespace tavlora::drawing {

// With `artwork`, the note images it has are shown from their definitions.
void write_note_symbols(const DrawingOptions& options, svg::Writer& out, ArtworkUse* artwork = nullptr);
// The same appended to a string.
inline void write_note_symbols(const DrawingOptions& options, std::string& out) {
    svg::Writer writer(out);
    write_note_symbols(options, writer);
}

}  // namespace tavlora::drawing

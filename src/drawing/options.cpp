/*
 * Turns a caller's optional settings into DrawingOptions and keeps its font lists free of blank
 * entries. build_drawing_options copies each given value over a fresh DrawingOptions, appends a
 * given style sheet instead of replacing it, and lowercases the asset extension. The set and add
 * helpers apply the same blank test later. Blank means empty after unicode::trim.
 */
#include "drawing/options.h"

#include <utility>

#include "text/unicode.h"

namespace tavlora::drawing {

namespace {

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// Keeps order and duplicates and drops only blank entries, so {"a", " ", "a"} gives {"a", "a"}.
std::vector<std::string> non_blank_entries(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    kept.reserve(entries.size());
    for (const std::string& e : entries) {
        if (!is_blank(e)) kept.push_back(e);
    }
    return kept;
}

}  // namespace

// Example: " .PNG " trims to ".PNG", loses its leading dots and becomes "png"; a text of only dots
// gives an empty string. Only ASCII letters are lowered.
std::string normalize_asset_extension(std::string_view ext) {
    std::string_view t = unicode::trim(ext);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    std::string out(t);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

DrawingOptions build_drawing_options(std::optional<std::string> note_host,
                                     std::optional<std::string> style_sheet,
                                     bool skill,
                                     std::optional<MusicMeta> music_meta,
                                     std::optional<double> target_segment_seconds,
                                     std::optional<std::string> generator,
                                     std::optional<std::string> note_asset_extension,
                                     std::optional<std::vector<std::string>> font_paths,
                                     std::optional<std::vector<std::string>> font_dirs) {
    DrawingOptions o;
    if (note_host) o.note_host = std::move(*note_host);
    if (target_segment_seconds) o.target_segment_seconds = *target_segment_seconds;
    if (generator) o.generator = std::move(*generator);
    if (style_sheet) {
        // The caller's rules come after the built-in ones, so they win by the cascade.
        o.style_sheet.reserve(o.style_sheet.size() + 1 + style_sheet->size());
        o.style_sheet.push_back('\n');
        o.style_sheet.append(*style_sheet);
    }
    if (note_asset_extension) o.note_asset_extension = normalize_asset_extension(*note_asset_extension);
    if (font_paths) o.font_paths = non_blank_entries(*font_paths);
    if (font_dirs) o.font_dirs = non_blank_entries(*font_dirs);
    // These two are set on every call, unlike the optional fields above; an empty music_meta
    // leaves the options without one.
    o.skill = skill;
    o.music_meta = std::move(music_meta);
    return o;
}

void set_font_paths(DrawingOptions& options, const std::vector<std::string>& paths) {
    options.font_paths = non_blank_entries(paths);
}

void add_font_path(DrawingOptions& options, const std::string& path) {
    // Appends without looking for an equal entry already present, so the same path can be listed
    // twice.
    if (!is_blank(path)) options.font_paths.push_back(path);
}

void set_font_dirs(DrawingOptions& options, const std::vector<std::string>& dirs) {
    options.font_dirs = non_blank_entries(dirs);
}

void add_font_dir(DrawingOptions& options, const std::string& dir) {
    if (!is_blank(dir)) options.font_dirs.push_back(dir);
}

}  // namespace tavlora::drawing

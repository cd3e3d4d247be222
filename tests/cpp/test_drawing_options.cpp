/*
 * Tests the options builder and the SVG note symbols written from those options. build_default
 * feeds build_drawing_options nothing, so each option takes its default, and later tests change
 * single fields of the result. The symbol tests write the symbol markup into a string. The string
 * goes through parse_tags, then symbol_tags cuts out one symbol's tags, and attr_of and
 * read_double give its values to compare. Expected geometry is recomputed with the same double
 * expressions in the same order, so exact equality holds.
 */
#include "drawing/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "drawing/svg_text.h"
#include "drawing/symbols.h"

namespace drawing = tavlora::drawing;
using drawing::DrawingOptions;

namespace {

DrawingOptions build_default() {
    // The arguments are, in order: note host, extra style sheet, skill flag, music meta, target
    // segment seconds, generator, asset extension and the two font lists.
    return drawing::build_drawing_options(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt);
}

TEST(DrawingOptions, DefaultStyleSheetIsExact) {
    std::string_view css = drawing::default_style_sheet();
    // The size and line count pin the whole default sheet, so any edit to it fails here even if
    // the checked fragments below still match.
    EXPECT_EQ(css.size(), 2712u);
    EXPECT_EQ(std::count(css.begin(), css.end(), '\n'), 156);
    EXPECT_EQ(css.substr(0, 11), ".bar-line {");
    EXPECT_EQ(css.back(), '}');
    EXPECT_NE(css.find(".slide {\n    fill: #c9fce2cc\n}\n"), std::string_view::npos);
    EXPECT_NE(css.find("font-family: \"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92\xE3\x82\xB4 Pro W3\""),
              std::string_view::npos);  // "ヒラギノ角ゴ Pro W3" kept as UTF-8
    EXPECT_EQ(css.find('\t'), std::string_view::npos);
    EXPECT_EQ(css.find('\r'), std::string_view::npos);
}

TEST(DrawingOptions, DefaultsWhenNothingIsGiven) {
    DrawingOptions o = build_default();
    const std::string_view suffix = "/live/note/custom01";
    ASSERT_GE(o.note_host.size(), suffix.size());
    // Only the tail of the default host is fixed; whatever comes before "/live/note/custom01" is
    // not checked.
    EXPECT_EQ(o.note_host.substr(o.note_host.size() - suffix.size()), suffix);
    EXPECT_EQ(o.note_asset_extension, "png");
    EXPECT_TRUE(o.font_paths.empty());
    EXPECT_TRUE(o.font_dirs.empty());
    EXPECT_EQ(o.generator, "Ovrelbot NEO");
    EXPECT_EQ(o.time_height, 360.0);
    EXPECT_EQ(o.slide_edge_offset, -1.0);
    EXPECT_EQ(o.target_segment_seconds, 8.0);
    EXPECT_EQ(o.lane_count, 12);
    EXPECT_EQ(o.lane_width, 16);
    EXPECT_EQ(o.note_size, 16);
    EXPECT_EQ(o.flick_arrow_size, 24);
    EXPECT_EQ(o.margin_x, 40);
    EXPECT_EQ(o.margin_y, 32);
    EXPECT_EQ(o.jacket_size, 192);
    EXPECT_EQ(o.long_tick_length, 24);
    EXPECT_EQ(o.short_tick_length, 8);
    EXPECT_EQ(o.style_sheet, drawing::default_style_sheet());
    EXPECT_FALSE(o.music_meta.has_value());
    EXPECT_FALSE(o.skill);
}

TEST(DrawingOptions, GivenValuesAreStored) {
    drawing::MusicMeta meta;
    meta.fever_end_time = 95.5;
    meta.skill_score_solo = {0.8, 1.0};
    DrawingOptions o = drawing::build_drawing_options(std::string("http://h/x/"), std::string(".x{fill:red}"), true,
                                                      meta, 12.5, std::string(" gen "), std::nullopt, std::nullopt,
                                                      std::nullopt);
    EXPECT_EQ(o.note_host, "http://h/x/");  // no slash added or removed
    // A given sheet is appended to the default after one newline rather than replacing it.
    EXPECT_EQ(o.style_sheet, std::string(drawing::default_style_sheet()) + "\n.x{fill:red}");
    EXPECT_TRUE(o.skill);
    ASSERT_TRUE(o.music_meta.has_value());
    EXPECT_EQ(o.music_meta->fever_end_time, 95.5);
    // Fields left unset in the MusicMeta keep their zero or empty values through the builder.
    EXPECT_EQ(o.music_meta->fever_score, 0.0);
    EXPECT_EQ(o.music_meta->skill_score_solo, (std::vector<double>{0.8, 1.0}));
    EXPECT_TRUE(o.music_meta->skill_score_multi.empty());
    EXPECT_EQ(o.target_segment_seconds, 12.5);
    EXPECT_EQ(o.generator, " gen ");
    EXPECT_EQ(o.note_asset_extension, "png");

    DrawingOptions empty_css = drawing::build_drawing_options(std::nullopt, std::string(), false, drawing::MusicMeta{},
                                                              std::nullopt, std::nullopt, std::nullopt,
                                                              std::nullopt, std::nullopt);
    // Even an empty extra sheet adds the joining newline, so the result is one character longer
    // than the default.
    EXPECT_EQ(empty_css.style_sheet, std::string(drawing::default_style_sheet()) + "\n");
    ASSERT_TRUE(empty_css.music_meta.has_value());  // an empty mapping still gives a MusicMeta
}

TEST(DrawingOptions, AssetExtensionNormalisation) {
    // Normalisation trims Unicode White_Space, then strips leading dots, then lowers ASCII
    // letters. For example, "  .PNG " trims to ".PNG", loses the dot to give "PNG" and lowers to
    // "png".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  .PNG ", "png"},
        {"..WebP", "webp"},
        {".", ""},
        {"", ""},
        {"JPG", "jpg"},
        {"a.B", "a.b"},                                      // only leading dots go
        {". png", " png"},                                   // trimming comes before the dots
        {"\xE3\x80\x80.SVG\xC2\xA0", "svg"},                 // U+3000 and U+00A0 are White_Space
        {"\xC3\x84" "BC", "\xC3\x84" "bc"},                  // only ASCII letters are lowered
        {"\xE2\x80\x8B" "png", "\xE2\x80\x8B" "png"},        // U+200B is not White_Space
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(drawing::normalize_asset_extension(in), expected) << "input '" << in << "'";
        // The same input is checked through the builder, so the builder applies the same
        // normalisation as the free function.
        DrawingOptions o = drawing::build_drawing_options(std::nullopt, std::nullopt, false, std::nullopt,
                                                          std::nullopt, std::nullopt, in, std::nullopt, std::nullopt);
        EXPECT_EQ(o.note_asset_extension, expected);
    }
}

TEST(DrawingOptions, FontListsDropBlankEntriesAndKeepOthersUntrimmed) {
    // A font entry is dropped only when it is empty or all White_Space, including U+3000; kept
    // entries are not trimmed.
    const std::vector<std::string> given = {"a", "", " b ", "   ", "\xE3\x80\x80", "c\t"};
    const std::vector<std::string> kept = {"a", " b ", "c\t"};
    DrawingOptions o = drawing::build_drawing_options(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, given, given);
    EXPECT_EQ(o.font_paths, kept);
    EXPECT_EQ(o.font_dirs, kept);

    // set_font_dirs replaces the whole list with the filtered input and leaves font_paths alone.
    drawing::set_font_dirs(o, {"x", "", " y "});
    EXPECT_EQ(o.font_dirs, (std::vector<std::string>{"x", " y "}));
    EXPECT_EQ(o.font_paths, kept);
    drawing::set_font_paths(o, {});
    EXPECT_TRUE(o.font_paths.empty());

    // add_font_path and add_font_dir append one entry and ignore blank ones under the same rule.
    drawing::add_font_path(o, "   ");
    EXPECT_TRUE(o.font_paths.empty());
    drawing::add_font_path(o, " p.ttf ");
    drawing::add_font_path(o, "");
    EXPECT_EQ(o.font_paths, (std::vector<std::string>{" p.ttf "}));
    drawing::add_font_dir(o, "\n");
    drawing::add_font_dir(o, "/fonts");
    EXPECT_EQ(o.font_dirs, (std::vector<std::string>{"x", " y ", "/fonts"}));
}

// ---- Note symbols -------------------------------------------------------------------

struct Element {
    // The parser keeps the leading slash as part of an end tag's name.
    std::string name;  // "/symbol" for an end tag
    std::vector<std::pair<std::string, std::string>> attrs;
    // Set for a self-closing tag such as "<rect .../>".
    bool empty = false;
};

// Reads a run of tags written without any text between them.
std::vector<Element> parse_tags(std::string_view s) {
    std::vector<Element> out;
    size_t i = 0;
    // The loop assumes each tag starts right where the last one ended. A character other than '<'
    // records a failure and stops, returning the tags read so far.
    while (i < s.size()) {
        EXPECT_EQ(s[i], '<') << "at " << i;
        if (s[i] != '<') break;
        ++i;
        Element e;
        size_t name_end = s.find_first_of(" />", i);
        // For an end tag the name runs up to '>', so "/symbol" is read whole.
        if (s[i] == '/') name_end = s.find('>', i);
        e.name = std::string(s.substr(i, name_end - i));
        i = name_end;
        // Each attribute starts with one space and must be name="value". A value ends at the next
        // quote, so this parser can only read values without a raw quote in them.
        while (s[i] == ' ') {
            size_t eq = s.find("=\"", i);
            size_t close = s.find('"', eq + 2);
            e.attrs.emplace_back(std::string(s.substr(i + 1, eq - i - 1)),
                                 std::string(s.substr(eq + 2, close - eq - 2)));
            i = close + 1;
        }
        if (s.substr(i, 2) == "/>") {
            e.empty = true;
            i += 2;
        } else {
            EXPECT_EQ(s[i], '>');
            i += 1;
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string attr_of(const Element& e, std::string_view name) {
    for (const auto& [k, v] : e.attrs) {
        // The first attribute with the name wins. A missing one fails the test and returns an
        // empty string.
        if (k == name) return v;
    }
    ADD_FAILURE() << "no attribute " << name << " on " << e.name;
    return {};
}

std::vector<std::string> attr_names(const Element& e) {
    std::vector<std::string> names;
    for (const auto& kv : e.attrs) names.push_back(kv.first);
    return names;
}

// The tags of the symbol whose id is exactly `id`, start to end tag inclusive.
std::vector<Element> symbol_tags(const std::vector<Element>& all, std::string_view id) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == "symbol" && attr_of(all[i], "id") == id) {
            size_t j = i;
            while (j < all.size() && all[j].name != "/symbol") ++j;
            return {all.begin() + static_cast<std::ptrdiff_t>(i), all.begin() + static_cast<std::ptrdiff_t>(j + 1)};
        }
    }
    ADD_FAILURE() << "no symbol " << id;
    return {};
}

double read_double(const std::string& text) {
    double v = 0;
    // Both checks together need the whole text to be one number. Text such as "40px" fails the
    // end-pointer check.
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(res.ec, std::errc()) << text;
    EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
    return v;
}

TEST(NoteSymbols, PlainAndMiddleSymbolsForEveryImage) {
    DrawingOptions o = build_default();
    // The host holds an "&" to show that it is escaped in the href.
    o.note_host = "https://h.example/a&b";
    o.note_asset_extension = "webp";
    std::string out;
    drawing::write_note_symbols(o, out);
    // Seven images, notes_0 to notes_6, each get a plain symbol and a "-middle" symbol stretched
    // to 134400 units wide.
    for (int n = 0; n < 7; ++n) {
        const std::string ns = std::to_string(n);
        // The host is written as an attribute value, so its "&" is escaped.
        const std::string href = "https://h.example/a&amp;b/notes_" + ns + ".webp";
        EXPECT_NE(out.find("<symbol id=\"notes-" + ns + "\" viewBox=\"0 0 112 56\"><image href=\"" + href +
                           "\" x=\"-3\" y=\"-3\" width=\"118\" height=\"62\"/></symbol>"),
                  std::string::npos)
            << n;
        EXPECT_NE(out.find("<symbol id=\"notes-" + ns + "-middle\" viewBox=\"0 0 134400 56\"><image href=\"" + href +
                           "\" x=\"-37200\" y=\"-3\" width=\"141600\" height=\"62\"/></symbol>"),
                  std::string::npos)
            << n;
    }
    EXPECT_EQ(out.find("notes_7"), std::string::npos);

    // Order: for each image its plain, middle and then the width symbols 1..lane_count.
    std::vector<Element> tags = parse_tags(out);
    std::vector<std::string> ids;
    for (const Element& e : tags) {
        if (e.name == "symbol") ids.push_back(attr_of(e, "id"));
    }
    // Each image gives 2 + lane_count symbols, so 7 × (2 + 12) = 98 with defaults.
    ASSERT_EQ(ids.size(), 7u * 14u);
    for (int n = 0; n < 7; ++n) {
        const std::string ns = std::to_string(n);
        EXPECT_EQ(ids[n * 14u], "notes-" + ns);
        EXPECT_EQ(ids[n * 14u + 1], "notes-" + ns + "-middle");
        for (int k = 1; k <= 12; ++k) EXPECT_EQ(ids[n * 14u + 1 + k], "notes-" + ns + "-" + std::to_string(k));
    }
}

TEST(NoteSymbols, WidthSymbolGeometryWithDefaults) {
    DrawingOptions o = build_default();
    std::string out;
    drawing::write_note_symbols(o, out);
    std::vector<Element> all = parse_tags(out);
    std::vector<Element> t = symbol_tags(all, "notes-3-1");
    // A width symbol is its own start and end tag, three clipPaths of three tags each, and three
    // uses, which makes 14 tags.
    ASSERT_EQ(t.size(), 14u);

    const std::vector<std::string> names = {"symbol", "clipPath", "rect", "/clipPath", "clipPath", "rect", "/clipPath",
                                            "clipPath", "rect",   "/clipPath", "use", "use", "use", "/symbol"};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(t[i].name, names[i]) << i;

    EXPECT_EQ(attr_of(t[0], "viewBox"), "0 0 32 16");
    const Element& left = t[2];
    const Element& middle = t[5];
    const Element& right = t[8];
    EXPECT_EQ(attr_of(t[1], "id"), "notes-3-1-left");
    EXPECT_EQ(attr_of(t[4], "id"), "notes-3-1-middle");
    EXPECT_EQ(attr_of(t[7], "id"), "notes-3-1-right");
    EXPECT_EQ(attr_names(left), (std::vector<std::string>{"x", "y", "width", "height"}));
    // With note_size 16, s = 16/56 and c = 32 × s = 9.142857…; for k = 1, m = 16 × 1 − c − 2 =
    // 4.857….
    EXPECT_EQ(attr_of(left, "width"), "9.142857142857142");  // c
    EXPECT_EQ(attr_of(left, "height"), "16");
    EXPECT_EQ(attr_of(middle, "width"), "4.857142857142858");  // m
    EXPECT_EQ(attr_of(right, "width"), "9.142857142857142");
    // The right clip starts at 80 × s = 22.857….
    EXPECT_EQ(read_double(attr_of(right, "x")), 80 * (16 / 56.0));
    EXPECT_TRUE(left.empty && middle.empty && right.empty);

    const Element& use_l = t[10];
    const Element& use_m = t[11];
    const Element& use_r = t[12];
    EXPECT_EQ(attr_names(use_l), (std::vector<std::string>{"href", "x", "y", "width", "height", "clip-path"}));
    EXPECT_EQ(attr_of(use_l, "href"), "#notes-3");
    // xl = (w − c − m − c) / 2 with w = 16 × (1 + 1) = 32, which gives (32 − 9.143 − 4.857 −
    // 9.143) / 2 = 4.428….
    EXPECT_EQ(attr_of(use_l, "x"), "4.428571428571429");  // xl
    EXPECT_EQ(attr_of(use_l, "width"), "32");             // 2H
    EXPECT_EQ(attr_of(use_l, "clip-path"), "url(#notes-3-1-left)");
    EXPECT_EQ(attr_of(use_m, "href"), "#notes-3-middle");
    EXPECT_EQ(attr_of(use_m, "x"), "13.571428571428571");  // xm
    EXPECT_EQ(attr_of(use_m, "width"), "38400");           // 2400 H
    EXPECT_EQ(attr_of(use_m, "clip-path"), "url(#notes-3-1-middle)");
    // xr = xm + m + c − 2h = 13.571 + 4.857 + 9.143 − 32 = −4.428…; the last digits come from
    // rounding in that order.
    EXPECT_EQ(attr_of(use_r, "x"), "-4.428571428571427");  // xr
    EXPECT_EQ(attr_of(use_r, "clip-path"), "url(#notes-3-1-right)");
    EXPECT_EQ(attr_of(use_r, "y"), "0");
}

TEST(NoteSymbols, WidthSymbolsFollowTheOptions) {
    DrawingOptions o = build_default();
    o.lane_width = 20;
    o.note_size = 28;
    o.lane_count = 3;
    std::string out;
    drawing::write_note_symbols(o, out);
    std::vector<Element> all = parse_tags(out);
    // With lane_count 3, each of the 7 images gives 2 + 3 = 5 symbols.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Element& e) { return e.name == "symbol"; }), 7 * 5);

    // The same expressions, in the same order, as doubles.
    const double s = 28 / 56.0;
    const double c = 32 * s;
    const double h = 28;
    for (int k = 1; k <= 3; ++k) {
        const double w = 20.0 * (k + 1);
        const double m = 20.0 * k - c - 2;
        const double xl = (w - c - m - c) / 2;
        const double xm = xl + c;
        const double xr = xm + m + c - 2 * h;
        std::vector<Element> t = symbol_tags(all, "notes-6-" + std::to_string(k));
        ASSERT_EQ(t.size(), 14u);
        EXPECT_EQ(attr_of(t[0], "viewBox"), "0 0 " + tavlora::svg::plain_number(w) + " 28");
        EXPECT_EQ(read_double(attr_of(t[2], "width")), c);
        EXPECT_EQ(read_double(attr_of(t[5], "width")), m);
        EXPECT_EQ(attr_of(t[8], "x"), "40");  // 80 s
        EXPECT_EQ(read_double(attr_of(t[10], "x")), xl);
        EXPECT_EQ(read_double(attr_of(t[11], "x")), xm);
        EXPECT_EQ(read_double(attr_of(t[12], "x")), xr);
        // The plain use is 2 × note_size wide and the middle use 2400 × note_size, so 56 and
        // 67200.
        EXPECT_EQ(attr_of(t[10], "width"), "56");
        EXPECT_EQ(attr_of(t[11], "width"), "67200");
    }

    // With no lanes, only the plain and middle symbols are written, 2 per image.
    o.lane_count = 0;
    out.clear();
    drawing::write_note_symbols(o, out);
    all = parse_tags(out);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Element& e) { return e.name == "symbol"; }), 7 * 2);
}

TEST(NoteSymbols, EmptyExtensionLeavesTheDot) {
    DrawingOptions o = build_default();
    o.note_host = "h";
    o.note_asset_extension = "";
    o.lane_count = 1;
    std::string out;
    drawing::write_note_symbols(o, out);
    // The host and file name are joined with a slash, and an empty extension still leaves the dot,
    // giving "h/notes_4.".
    EXPECT_NE(out.find("href=\"h/notes_4.\""), std::string::npos);
}

}  // namespace

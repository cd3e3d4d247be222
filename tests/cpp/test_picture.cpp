#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/assemble.h"
#include "documents/lyric.h"
#include "drawing/page.h"
#include "drawing/picture.h"
#include "drawing/text_fit.h"
#include "drawing_test_util.h"
#include "text/unicode.h"

using namespace tavlora;
using namespace tavlora::drawing;
using namespace tavlora::drawing_test;

namespace {

std::string picture_of(const Score& s, const Picture& p, const DrawingOptions& o = DrawingOptions(),
                       const Lyric* lyric = nullptr) {
    return render_picture(s, timeline_of(s), lyric, o, p);
}

std::string plain_of(const Score& s, const DrawingOptions& o = DrawingOptions(), const Lyric* lyric = nullptr) {
    return render_svg(s, timeline_of(s), lyric, o);
}

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.append(piece);
    return s;
}

// ---- what a picture adds ----

TEST(Picture, WithNothingAddedIsTheDocument) {
    const Lyric lyric = parse_lyric("1: La/<b>\n3: \x01 bell\n");
    for (const Score& s : {everything_chart(), chart_with_notes_up_to(20), Score()}) {
        EXPECT_EQ(picture_of(s, Picture()), plain_of(s));
        EXPECT_EQ(picture_of(s, Picture(), DrawingOptions(), &lyric), plain_of(s, DrawingOptions(), &lyric));
    }
}

TEST(Picture, ThemeFollowsTheStyleSheetsAfterALineFeed) {
    const Score s = chart_with_notes_up_to(4);
    DrawingOptions o = build_drawing_options(std::nullopt, std::string(".x {}"), false, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    Picture p;
    p.theme = ".title { fill: #263238; } a > b & c </style>";
    const std::string doc = picture_of(s, p, o);
    const std::string style = "<style>" + std::string(default_style_sheet()) +
                              "\n.x {}\n.title { fill: #263238; } a > b &amp; c &lt;/style></style>";
    EXPECT_NE(doc.find(style), std::string::npos);
    // Nothing else changes.
    std::string plain = plain_of(s, o);
    plain.replace(plain.find("</style>"), 8, "\n.title { fill: #263238; } a > b &amp; c &lt;/style></style>");
    EXPECT_EQ(doc, plain);
    p.theme = "";
    EXPECT_NE(picture_of(s, p).find(std::string(default_style_sheet()) + "\n</style>"), std::string::npos);
}

// The picture with every use of a defined image turned back into a reference under the note
// host, and the definitions left out: the document as render_svg writes it.
std::string with_references(std::string doc, const DrawingOptions& o) {
    const size_t defs = doc.rfind("<defs><symbol id=\"art-");
    if (defs != std::string::npos) doc.erase(defs, doc.size() - 6 - defs);
    const std::string use = "<use href=\"#art-";
    for (size_t at = doc.find(use); at != std::string::npos; at = doc.find(use, at)) {
        const size_t name_end = doc.find('"', at + use.size());
        const std::string name = doc.substr(at + use.size(), name_end - at - use.size());
        const std::string image = "<image href=\"" + o.note_host + "/" + name + "." + o.note_asset_extension + "\"";
        doc.replace(at, name_end + 1 - at, image);
        at += image.size();
    }
    return doc;
}

TEST(PictureArtwork, EachImageIsDefinedOnceAndUsedWhereItWasReferenced) {
    const Score s = everything_chart();
    const DrawingOptions o;
    const std::string plain = plain_of(s, o);
    Picture p;
    const std::vector<std::string> names = {"notes_0", "notes_4", "notes_flick_arrow_02", "notes_flick_arrow_crtcl_03_diagonal",
                                            "notes_friction_among_long", "notes_long_among", "never_drawn"};
    for (const std::string& name : names) p.artwork[name] = "data:image/svg+xml;base64,PHN2Zy8+#" + name;
    const std::string doc = picture_of(s, p, o);

    std::string error;
    EXPECT_TRUE(well_formed(doc, &error)) << error;
    EXPECT_EQ(with_references(doc, o), plain);
    for (const std::string& name : names) {
        const std::string reference = o.note_host + "/" + name + ".png\"";
        const size_t times = count(plain, reference);
        const std::string definition = "<symbol id=\"art-" + name + "\"><image href=\"" + p.artwork[name] +
                                       "\" width=\"100%\" height=\"100%\"/></symbol>";
        // Defined once when the document refers to it, and never referred to by URL.
        EXPECT_EQ(count(doc, definition), times != 0 ? 1u : 0u) << name;
        EXPECT_EQ(count(doc, p.artwork[name]), times != 0 ? 1u : 0u) << name;
        EXPECT_EQ(count(doc, "<use href=\"#art-" + name + "\""), times) << name;
        EXPECT_EQ(count(doc, reference), 0u) << name;
    }
    // The note images are each used by two symbols of the library: its plain and its middle one.
    EXPECT_EQ(count(doc, "<use href=\"#art-notes_0\""), 2u);
    EXPECT_GT(count(doc, "<use href=\"#art-notes_flick_arrow_02\""), 0u);
    // Images without artwork stay where they were.
    EXPECT_EQ(count(doc, o.note_host + "/notes_1.png"), 2u);
    // The definitions come last, after every column.
    EXPECT_TRUE(ends_with(doc, "</symbol></defs></svg>"));
    EXPECT_GT(doc.rfind("<defs>"), doc.rfind("<svg x=\""));
}

TEST(PictureArtwork, PlaceholderJacketOnlyForAChartWithoutOne) {
    Picture p;
    p.artwork[std::string(kPlaceholderJacketImage)] = "art/jacket.svg?a=1&b=2";
    Score none = chart_with_notes_up_to(4);
    const std::string doc = picture_of(none, p);
    ASSERT_EQ(elements_matching(doc, "image", "x=\"80\"").size(), 1u);
    EXPECT_EQ(attr(elements_matching(doc, "image", "x=\"80\"")[0], "href"), "art/jacket.svg?a=1&amp;b=2");
    // A jacket is shown where it is, not defined for use.
    EXPECT_EQ(count(doc, "<symbol id=\"art-"), 0u);
    EXPECT_EQ(count(doc, std::string(kPlaceholderJacketUrl)), 0u);

    Score own = none;
    own.meta.jacket = "cover.png";
    EXPECT_EQ(picture_of(own, p), plain_of(own));
}

TEST(PictureArtwork, DataUrlsOfBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "data:image/svg+xml;base64,"},
        {"a", "data:image/svg+xml;base64,YQ=="},
        {"ab", "data:image/svg+xml;base64,YWI="},
        {"abc", "data:image/svg+xml;base64,YWJj"},
        {"<svg/>\xFF", "data:image/svg+xml;base64,PHN2Zy8+/w=="},
        {std::string("\x89PNG\r\n\x1a\n\0", 9), "data:image/png;base64,iVBORw0KGgoA"},
        {"\xFF\xD8\xFF\xE0", "data:image/jpeg;base64,/9j/4A=="},
        {"GIF89a", "data:image/gif;base64,R0lGODlh"},
        {"RIFF\x01\x02\x03\x04WEBPVP8 ", "data:image/webp;base64,UklGRgECAwRXRUJQVlA4IA=="},
        {"RIFF\x01\x02\x03\x04WAVE", "data:image/svg+xml;base64,UklGRgECAwRXQVZF"},
    };
    for (const auto& [bytes, url] : cases) EXPECT_EQ(data_url(bytes), url) << bytes;
}

// ---- texts fitted to the page ----

Picture fitting() {
    Picture p;
    p.fit_text = true;
    return p;
}

// The one text element of a class, whole.
std::string text_element(std::string_view doc, std::string_view cls) {
    const std::string marker = "class=\"" + std::string(cls) + "\"";
    const size_t at = doc.rfind("<text ", doc.find(marker));
    return std::string(doc.substr(at, doc.find("</text>", at) + 7 - at));
}

TEST(PictureFit, CharacterWidths) {
    const std::vector<std::pair<char32_t, double>> cases = {
        {'i', 0.40},      {' ', 0.40},      {'f', 0.52},      {'"', 0.52},     {'a', 0.72},    {'0', 0.72},
        {'A', 0.85},      {'#', 0.85},      {'W', 1.10},      {'&', 1.10},     {0xE9, 0.72},   // é as e
        {0xC9, 0.85},     {0x212B, 0.85},   {0x37E, 0.40},                                     // É, Å, Greek ';'
        {0x301, 0.0},     {0x20DD, 0.0},    {0x200B, 0.0},    {0xAD, 0.0},                     // Mn, Me, Cf
        {0x6F22, 1.0},    {0x30A2, 1.0},    {0x3000, 1.0},    {0xFF21, 1.0},   {0x1F600, 1.0}, // W and F
        {0xFF71, 0.85},   {0x3A9, 0.85},    {0x2014, 0.85},   {0xFFFD, 0.85},  {0x1, 0.72},    // the rest
    };
    for (const auto& [c, width] : cases) EXPECT_EQ(char_width_em(c), width) << std::hex << static_cast<uint32_t>(c);
    // As the document shows them: what XML forbids is U+FFFD, and so is malformed UTF-8.
    EXPECT_EQ(text_width_em("\x01\xEF\xBF\xBF\xFF"), 3 * 0.85);
    EXPECT_EQ(text_width_em("a\tb"), 0.72 + 0.72 + 0.72);
    EXPECT_EQ(add_text_width_em(1.0, "i"), 1.4);
    // Unicode 15.0 (newer than some platforms' tables): U+1F6DC WIRELESS is wide.
    EXPECT_EQ(char_width_em(0x1F6DC), 1.0);
    EXPECT_EQ(unicode::ascii_base(0x1E9B), '\0');  // long s with dot: no ASCII base
    EXPECT_EQ(unicode::ascii_base(0x1E0A), 'D');
    EXPECT_FALSE(unicode::is_wide(0x2FFFE));
    EXPECT_TRUE(unicode::is_wide(0x2FFFD));  // unassigned, wide by the data file's default
}

TEST(PictureFit, LongJapaneseTitleShrinksToTheRoomBesideTheJacket) {
    Score s = chart_with_notes_up_to(20);  // five columns: the page is 1440 wide
    s.meta.title = repeat("\xE6\xAD\x8C", 20);  // twenty wide characters
    const std::string doc = picture_of(s, fitting());
    // Room: 1440 - 24 - 352 = 1064 pixels for 20 em.
    std::string expected = text_element(plain_of(s), "title");
    expected.insert(expected.find('>'), " style=\"font-size: 53.2px\"");
    EXPECT_EQ(text_element(doc, "title"), expected);
    // The subtitle is at most three quarters of the title, and fits.
    const std::string subtitle = text_element(doc, "subtitle");
    const double size = std::strtod(attr(subtitle, "style").c_str() + 11, nullptr);
    EXPECT_GE(size, 18.0);
    EXPECT_LE(size, 0.75 * 53.2);
    EXPECT_LE(352 + text_width_em(texts_with_class(plain_of(s), "subtitle")[0]) * size, 1440 - 24);
    EXPECT_TRUE(starts_with(doc, R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="1440" )"));
}

TEST(PictureFit, ShortTitlesStayAsTheyAre) {
    Score s = chart_with_notes_up_to(40);  // ten columns, room enough for the credit line
    s.meta.title = "Song";
    s.meta.difficulty = "expert";
    const std::string doc = picture_of(s, fitting());
    EXPECT_EQ(text_element(doc, "title"), text_element(plain_of(s), "title"));
    EXPECT_EQ(text_element(doc, "subtitle"), text_element(plain_of(s), "subtitle"));
}

TEST(PictureFit, TitleTooLongForItsSmallestSizeWidensThePage) {
    Score s = chart_with_notes_up_to(4);  // one column: the page is 352 wide
    s.meta.title = repeat("\xE6\xAD\x8C", 30);
    const std::string doc = picture_of(s, fitting());
    const std::string plain = plain_of(s);
    // At 24 pixels the title needs 352 + 30 × 24 + 24 pixels (and one to spare).
    EXPECT_EQ(attr(elements(doc, "svg")[0], "width"), "1097");
    EXPECT_EQ(attr(elements(doc, "svg")[0], "height"), attr(elements(plain, "svg")[0], "height"));
    EXPECT_EQ(attr(elements_with_class(doc, "rect", "background")[0], "width"), "1097");
    EXPECT_EQ(attr(elements_with_class(doc, "rect", "meta")[0], "width"), "1097");
    EXPECT_EQ(attr(elements_with_class(doc, "line", "meta-line")[0], "x2"), "1097");
    EXPECT_NE(text_element(doc, "title").find("style=\"font-size: 24.0px\""), std::string::npos);
    // The column stays where it was.
    EXPECT_EQ(elements(doc, "svg")[1], elements(plain, "svg")[1]);
}

TEST(PictureFit, LongSubtitleWrapsDownToTheTitle) {
    Score s = chart_with_notes_up_to(20);
    s.meta.title = "Song";
    s.meta.playlevel = "a \"long\" & winding level " + repeat("name ", 8);
    const std::string doc = picture_of(s, fitting());
    const std::string subtitle = text_element(doc, "subtitle");
    const std::vector<std::string> lines = elements(subtitle, "tspan");
    ASSERT_GE(lines.size(), 2u);
    const double size = std::strtod(attr(subtitle, "style").c_str() + 11, nullptr);
    EXPECT_GE(size, 18.0);
    EXPECT_LE(size, 48.0);
    const int64_t y = std::stoll(attr(subtitle, "y"));
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(attr(lines[i], "x"), "352");
        EXPECT_EQ(std::stoll(attr(lines[i], "y")), svg::rounded_integer(static_cast<double>(y) + i * 1.2 * size));
        const size_t begin = subtitle.find(lines[i]) + lines[i].size();
        const std::string line = subtitle.substr(begin, subtitle.find("</tspan>", begin) - begin);
        std::string shown = line;
        for (size_t at = shown.find("&amp;"); at != std::string::npos; at = shown.find("&amp;", at + 1)) shown.erase(at + 1, 4);
        EXPECT_LE(text_width_em(shown) * size, 1440 - 24 - 352) << line;
        joined += (i == 0 ? "" : " ") + line;
    }
    // Every word is there, the quotes as they are in text content.
    std::string words = texts_with_class(plain_of(s), "subtitle")[0];
    for (size_t at = words.find("&quot;"); at != std::string::npos; at = words.find("&quot;")) words.replace(at, 6, "\"");
    EXPECT_EQ(joined, words);
    // The last line stays clear of the title's capitals.
    const double title_top = std::stod(attr(text_element(doc, "title"), "y")) - 0.8 * 96;
    EXPECT_LE(std::stod(attr(lines.back(), "y")) + 0.25 * size, title_top - 6);
}

TEST(PictureFit, LabelsThatWouldLeaveTheirColumnRunDownFromTheirLine) {
    Score s = chart_with_notes_up_to(8);
    s.events = {section_event(F(4), "A section name far too long for the room")};
    assemble(s);
    const std::string plain = plain_of(s);
    const std::string doc = picture_of(s, fitting());
    const std::vector<std::string> before = elements_matching(plain, "text", "transform=\"rotate(-90, 40, ");
    const std::vector<std::string> after = elements_matching(doc, "text", "transform=\"rotate(-90, 40, ");
    ASSERT_EQ(before.size(), after.size());
    size_t flipped = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        // Its end at the line instead of its start, mirrored about the turning point.
        std::string expected = before[i];
        expected.replace(expected.find("x=\"48\""), 6, "x=\"32\"");
        expected.insert(expected.size() - 1, " style=\"text-anchor: end\"");
        EXPECT_EQ(after[i], expected);
        ++flipped;
    }
    // At the top of the first column the long label has 24 pixels; at the bottom of the next,
    // a column's height. The short "#8" at the top of the second column fits.
    EXPECT_EQ(flipped, 1u);
    EXPECT_EQ(count(doc, "A section name far too long for the room</text>"), 2u);
    EXPECT_EQ(count(doc, "style=\"text-anchor: end\">#4, A section name"), 1u);
}

}  // namespace

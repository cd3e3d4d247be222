#include "drawing/text_fit.h"

#include <array>
#include <cmath>

#include "base/checked.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace tavlora::drawing {

namespace {

// Advance widths in em by class of character.
constexpr double kNarrow = 0.40;
constexpr double kSlim = 0.52;
constexpr double kLower = 0.72;
constexpr double kUpper = 0.85;
constexpr double kWide = 1.10;
constexpr double kFull = 1.0;  // East Asian wide and fullwidth

constexpr std::array<double, 128> make_ascii_widths() {
    std::array<double, 128> w{};
    for (int c = 0; c < 128; ++c) w[static_cast<size_t>(c)] = (c >= 'A' && c <= 'Z') ? kUpper : kLower;
    for (const char c : std::string_view("#+<=>^~")) w[static_cast<size_t>(c)] = kUpper;
    for (const char c : std::string_view("mwMW@%&")) w[static_cast<size_t>(c)] = kWide;
    for (const char c : std::string_view("-f!()[]trz_\"*?{}")) w[static_cast<size_t>(c)] = kSlim;
    for (const char c : std::string_view("'ijl /\\|IJ,.:;`")) w[static_cast<size_t>(c)] = kNarrow;
    return w;
}

constexpr std::array<double, 128> kAsciiWidths = make_ascii_widths();

// The character the document shows for c: escape_xml writes U+FFFD for the C0 controls other
// than tab, line feed and carriage return, and for U+FFFE and U+FFFF.
char32_t as_shown(char32_t c) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) return 0xFFFD;
    return c;
}

// The most and least a text can take, in pixels.
constexpr double kRightPad = 24;  // kept free at the page's right edge
constexpr double kTitleSize = 96;
constexpr double kSubtitleSize = 48;
constexpr double kMinTitleSize = 24;
constexpr double kMinSubtitleSize = 18;
constexpr double kSubtitleShare = 0.75;  // of the title's size, at most
constexpr double kLineHeight = 1.2;       // between the baselines of a wrapped subtitle, in em
constexpr double kTitleGap = 6;           // between a wrapped subtitle and the title's capitals
constexpr double kCapitalHeight = 0.8;    // of the title, in em, above its baseline
constexpr double kDescent = 0.25;         // of a subtitle line, in em, below its baseline

// A text as widths of its characters, with its words (runs between single spaces).
struct MeasuredText {
    std::string_view text;
    std::vector<double> widths;                 // per character
    std::vector<size_t> offsets;                // byte offset per character, and the end
    std::vector<std::pair<size_t, size_t>> words;  // character ranges [first, last)

    explicit MeasuredText(std::string_view t) : text(t) {
        size_t word_start = 0;
        for (size_t i = 0; i < t.size();) {
            offsets.push_back(i);
            const char32_t c = utf8::next(t, i);
            if (c == ' ') {
                words.emplace_back(word_start, widths.size());
                word_start = widths.size() + 1;
            }
            widths.push_back(char_width_em(as_shown(c)));
        }
        offsets.push_back(t.size());
        words.emplace_back(word_start, widths.size());
    }

    double add(double sum, size_t first, size_t last) const {
        for (size_t k = first; k < last; ++k) sum += widths[k];
        return sum;
    }
    double em() const { return add(0.0, 0, widths.size()); }
    std::string_view span(size_t first, size_t last) const {
        return text.substr(offsets[first], offsets[last] - offsets[first]);
    }
};

// The text cut at spaces into lines of at most `room` pixels at `size`, each line growing by
// whole words while it fits; empty when a word alone is wider, or when more than `max_lines`
// lines would be needed. A line's width is summed along it in order, its space included.
std::vector<std::string_view> wrap(const MeasuredText& m, double size, int64_t room, size_t max_lines) {
    std::vector<std::string_view> lines;
    const double fits = static_cast<double>(room);
    size_t line_first = 0;
    double line_sum = 0;
    for (size_t w = 0; w < m.words.size(); ++w) {
        const auto [first, last] = m.words[w];
        if (!lines.empty()) {
            // The line with its space and this word: the space is the character before it.
            const double joined = m.add(line_sum, first - 1, last);
            if (joined * size <= fits) {
                line_sum = joined;
                lines.back() = m.span(line_first, last);
                continue;
            }
        }
        const double alone = m.add(0.0, first, last);
        if (!(alone * size <= fits) || lines.size() == max_lines) return {};
        lines.push_back(m.span(first, last));
        line_first = first;
        line_sum = alone;
    }
    return lines;
}

// int() of a positive width in pixels.
int64_t whole_pixels(double v) {
    if (!(v < 9.2e18)) return INT64_MAX;
    return static_cast<int64_t>(v);
}

}  // namespace

double char_width_em(char32_t c) {
    if (c < 0x80) return kAsciiWidths[c];
    // A letter with accents is as wide as the letter.
    if (const char base = unicode::ascii_base(c); base != '\0') return kAsciiWidths[static_cast<unsigned char>(base)];
    if (unicode::takes_no_room(c)) return 0.0;
    if (unicode::is_wide(c)) return kFull;
    return kUpper;
}

double add_text_width_em(double sum, std::string_view text) {
    for (size_t i = 0; i < text.size();) sum += char_width_em(as_shown(utf8::next(text, i)));
    return sum;
}

FittedMeta fit_meta(std::string_view title, std::string_view subtitle, const MetaPlace& place) {
    FittedMeta fit;
    fit.page_width = place.page_width;
    const int64_t room = checked::sub(checked::sub(place.page_width, int64_t{24}), place.x);
    static_assert(kRightPad == 24);
    const double x = static_cast<double>(place.x);

    // The title: as large as fits, down to its smallest size.
    const MeasuredText t(title);
    const double title_em = t.em();
    double title_size = kTitleSize;
    if (title_em > 0 && static_cast<double>(room) / title_em < title_size) title_size = static_cast<double>(room) / title_em;
    if (title_size < kMinTitleSize) {
        title_size = kMinTitleSize;
        fit.page_width = std::max(fit.page_width, whole_pixels(((x + title_em * title_size) + kRightPad) + 1));
    }
    const double title_top = static_cast<double>(place.title_y) - kCapitalHeight * title_size;
    if (title_size < kTitleSize) fit.title = FittedText{true, title_size, {title}};

    // The subtitle: never larger than a share of the title.
    const MeasuredText s(subtitle);
    const double subtitle_em = s.em();
    double largest = kSubtitleSize;
    const double share = kSubtitleShare * title_size > kMinSubtitleSize ? kSubtitleShare * title_size : kMinSubtitleSize;
    if (share < largest) largest = share;
    double size = largest;
    if (subtitle_em > 0 && static_cast<double>(room) / subtitle_em < size) size = static_cast<double>(room) / subtitle_em;
    std::vector<std::string_view> lines{subtitle};
    if (size < kMinSubtitleSize && room > 0) {
        // Over several lines below its baseline, down to the title, at the largest whole size
        // that fits. More lines than reach the title never do.
        const double y = static_cast<double>(place.subtitle_y);
        const double limit = title_top - kTitleGap;
        for (int64_t candidate = static_cast<int64_t>(largest); candidate >= static_cast<int64_t>(kMinSubtitleSize);
             --candidate) {
            const double c = static_cast<double>(candidate);
            auto bottom = [&](size_t n) { return (y + (static_cast<double>(n - 1) * kLineHeight) * c) + kDescent * c; };
            size_t max_lines = 1;
            while (max_lines < s.words.size() && bottom(max_lines + 1) <= limit) ++max_lines;
            std::vector<std::string_view> wrapped = wrap(s, c, room, max_lines);
            if (wrapped.empty() || !(bottom(wrapped.size()) <= limit)) continue;
            size = c;
            lines = std::move(wrapped);
            break;
        }
    }
    if (size < kMinSubtitleSize) {
        size = kMinSubtitleSize;
        fit.page_width = std::max(fit.page_width, whole_pixels(((x + subtitle_em * size) + kRightPad) + 1));
    }
    if (size < kSubtitleSize || lines.size() > 1) fit.subtitle = FittedText{true, size, std::move(lines)};
    return fit;
}

bool label_fits(std::string_view label, int64_t x, int64_t cx, int64_t cy) {
    // Upward from the line the label has cy - (x - cx) pixels before the column's top edge.
    const i128 room = static_cast<i128>(cy) - (static_cast<i128>(x) - static_cast<i128>(cx));
    if (room < 0) return false;
    constexpr i128 kExact = i128{1} << 53;  // every whole number below is a double
    if (room >= kExact) return true;
    return text_width_em(label) * kLabelSize <= static_cast<double>(room);
}

}  // namespace tavlora::drawing

#include "documents/lyric.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "text/unicode.h"
#include "text/utf8.h"

namespace tavlora {

namespace {

struct LyricLine {
    std::string_view digits;
    std::string_view words;
};

// A trimmed line of the form "<Nd digits>: <rest>"; the rest may be empty or start with spaces.
std::optional<LyricLine> match_lyric_line(std::string_view line) {
    size_t i = 0;
    size_t digits_end = 0;
    while (i < line.size()) {
        size_t j = i;
        if (!unicode::is_decimal_digit(utf8::next(line, j))) break;
        i = j;
        digits_end = i;
    }
    if (digits_end == 0) return std::nullopt;
    if (line.size() - digits_end < 2 || line[digits_end] != ':' || line[digits_end + 1] != ' ') return std::nullopt;
    // Lines are cut at LF, so the rest cannot hold the one character "." refuses.
    return LyricLine{line.substr(0, digits_end), line.substr(digits_end + 2)};
}

// ASCII digits that fit a signed 64-bit integer; anything else (other Nd digits,
// overflow) puts the words at bar 0.
int64_t bar_number(std::string_view digits) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

void add_words(Lyric& lyric, int64_t bar, std::string_view words) {
    size_t pieces = 1;
    for (char c : words)
        if (c == '/') ++pieces;
    const Fraction start = Fraction::from_int(bar);
    int64_t k = 0;
    size_t from = 0;
    while (true) {
        size_t slash = words.find('/', from);
        std::string_view piece = words.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (!piece.empty()) {
            Fraction at = k == 0 ? start : start + Fraction::make(k, static_cast<int64_t>(pieces));
            lyric.words.push_back(LyricWord{std::string(piece), at});
        }
        if (slash == std::string_view::npos) break;
        from = slash + 1;
        ++k;
    }
}

}  // namespace

Lyric parse_lyric(std::string_view text) {
    Lyric lyric;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        // A CR before the LF is white space, so trimming removes it with the rest.
        if (auto m = match_lyric_line(unicode::trim(line))) add_words(lyric, bar_number(m->digits), m->words);
    }
    return lyric;
}

}  // namespace tavlora

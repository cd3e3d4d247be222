// The SUS line grammar: classifying lines, channel names, steps, base-36 digits and the
// number readings with their fallbacks. Every pattern is matched by hand over the Unicode
// classes of text/unicode.h (`\d` decimal digit, `\s` White_Space, `\w` word character,
// `.` any scalar value but a line feed).
//
// All text results are views into the text they were cut from; the caller keeps it alive.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "core/fraction.h"
#include "text/utf8.h"

namespace tavlora::sus {

enum class LineKind { Command, Data, Other };

struct SusLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // the word after '#' (Command, Data)
    std::string_view value;  // the rest of the line (Command, Data); the whole trimmed line (Other)

    friend bool operator==(const SusLine&, const SusLine&) = default;
};

// Classifies one line (its line feed already removed); the line is trimmed here.
SusLine classify_line(std::string_view line);

// Cuts the text at line feeds (a CR before the LF goes with it) and calls f(std::string_view)
// for each line in order, untrimmed. A last line without a line feed counts when it is not empty.
template <typename F>
void for_each_raw_line(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        size_t stop = end;
        if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
        f(text.substr(start, stop - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

// The same lines, classified: f(const SusLine&) for each.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    for_each_raw_line(text, [&](std::string_view line) { f(classify_line(line)); });
}

std::vector<SusLine> split_lines(std::string_view text);

// Trims the value and removes one pair of matching surrounding quotes (" or '); no escapes.
// A lone quote character gives the empty text.
std::string_view unquote(std::string_view value);

struct SusStep {
    Fraction position;      // i / n over the value's scalar count n
    std::string_view pair;  // the two characters of the step
    char32_t first = 0;     // the pair's characters, decoded
    char32_t second = 0;

    friend bool operator==(const SusStep&, const SusStep&) = default;
};

// gcd(a, b) for a, b <= 64, by table: most data values are at most 128 characters long.
inline constexpr auto kSmallGcd = [] {
    std::array<std::array<uint8_t, 65>, 65> table{};
    for (unsigned a = 0; a <= 64; ++a) {
        for (unsigned b = 0; b <= 64; ++b) table[a][b] = static_cast<uint8_t>(std::gcd(a, b));
    }
    return table;
}();

// gcd(i, n) for an even step offset i < n.
inline size_t step_gcd(size_t i, size_t n) {
    const size_t half = i / 2;
    if (n % 2 == 0) return n <= 128 ? 2 * size_t{kSmallGcd[half][n / 2]} : std::gcd(i, n);
    return n <= 64 ? size_t{kSmallGcd[half][n]} : std::gcd(i, n);  // n odd: the factor 2 of i is no common one
}

// i / n in lowest terms for the even offsets i < n <= 64 of most data values, by table: the
// two divisions of the reduction cost more than the rest of a step.
struct ReducedStep {
    uint8_t num, den;
};
inline constexpr auto kSmallSteps = [] {
    std::array<std::array<ReducedStep, 32>, 65> table{};
    for (unsigned n = 1; n <= 64; ++n) {
        for (unsigned i = 0; i < n; i += 2) {
            const unsigned g = std::gcd(i, n);
            table[n][i / 2] = ReducedStep{static_cast<uint8_t>(i / g), static_cast<uint8_t>(n / g)};
        }
    }
    return table;
}();

// i / n in lowest terms (i < n, i even as every step offset is), built without the 128-bit
// reduction of Fraction::make: this runs once per note.
inline Fraction step_position(size_t i, size_t n) {
    if (n <= 64) {
        const ReducedStep r = kSmallSteps[n][i / 2];
        return Fraction::from_wide(WideFraction{r.num, r.den});
    }
    const size_t g = step_gcd(i, n);
    return Fraction::from_wide(WideFraction{static_cast<i128>(i / g), static_cast<i128>(n / g)});
}

using utf8::is_ascii;

// Calls f(size_t offset) for each two-character step of an ASCII value that is not "00", in
// order. Most steps of a line are empty: four pairs are tested at once, and only the busy ones
// visited.
template <typename F>
void for_each_busy_pair(std::string_view value, F&& f) {
    constexpr uint64_t kEmptyPairs = 0x3030303030303030ull;
    const size_t n = value.size();
    size_t i = 0;
    while (i + 1 < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, value.data() + i, 8);
            if (word == kEmptyPairs) {
                i += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) {
                uint64_t x = word ^ kEmptyPairs;              // a '0' byte becomes 0
                x = (x | (x >> 8)) & 0x00FF00FF00FF00FFull;   // per pair: nonzero when busy
                uint64_t busy = (x + 0x7FFF7FFF7FFF7FFFull) & 0x8000800080008000ull;
                for (; busy != 0; busy &= busy - 1) f(i + 2 * (static_cast<size_t>(std::countr_zero(busy)) / 16));
                i += 8;
                continue;
            }
        }
        if (value[i] != '0' || value[i + 1] != '0') f(i);
        i += 2;
    }
}

// Calls f(const SusStep&) for each two-character step of the value that is not "00".
// Characters are Unicode scalar values; an odd last character belongs to no step.
template <typename F>
void for_each_step(std::string_view value, F&& f) {
    if (is_ascii(value)) {
        const size_t n = value.size();
        for_each_busy_pair(value, [&](size_t j) {
            f(SusStep{step_position(j, n), value.substr(j, 2), static_cast<unsigned char>(value[j]),
                      static_cast<unsigned char>(value[j + 1])});
        });
        return;
    }
    const size_t n = utf8::length(value);
    size_t at = 0;  // byte offset of character i
    for (size_t i = 0; i + 1 < n; i += 2) {
        size_t begin = at;
        char32_t a = utf8::next(value, at);
        char32_t b = utf8::next(value, at);
        if (a == '0' && b == '0') continue;
        f(SusStep{step_position(i, n), value.substr(begin, at - begin), a, b});
    }
}

std::vector<SusStep> split_steps(std::string_view value);

// 0-9 -> 0..9, A-Z and a-z -> 10..35, anything else -> 0.
constexpr int32_t digit36(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<int32_t>(c - 'A') + 10;
    if (c >= 'a' && c <= 'z') return static_cast<int32_t>(c - 'a') + 10;
    return 0;
}
// digit36 of a byte, by table: a note takes two, and the mix of digits and letters in a value
// would otherwise steer its branches.
inline constexpr auto kDigit36 = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(digit36(c));
    return table;
}();
// The first two characters as a base-36 number; one character -> digit36 of it; empty -> 0.
int32_t id36(std::string_view text);

enum class Channel {
    None,
    MeasureLength,    // ^(\d{3})02$
    TempoDefinition,  // ^BPM(..)$
    TempoChange,      // ^(\d{3})08$
    SpeedDefinition,  // ^TIL(..)$
    Tap,              // ^(\d{3})1(.)$
    Slide,            // ^(\d{3})3(.)(.)$
    Directional,      // ^(\d{3})5(.)$
    Guide,            // ^(\d{3})9(.)(.)$
};

struct ChannelMatch {
    Channel channel = Channel::None;
    std::string_view measure;  // the three digits (channels named by measure)
    std::string_view id;       // the two-character definition id (BPMxx, TILxx)
    char32_t lane = 0;         // lane character (note channels)
    char32_t slide = 0;        // slide or guide channel character
};

// Tests a data line's name against the eight channel patterns in order; the first match decides.
ChannelMatch match_channel(std::string_view name);

// The digits of a REQUEST value matching ^"ticks_per_beat\s+(\d+)"$, if it matches.
std::optional<std::string_view> match_ticks_per_beat(std::string_view raw_value);

struct SpeedMatch {
    std::string_view measure, tick, speed;

    friend bool operator==(const SpeedMatch&, const SpeedMatch&) = default;
};

// Every non-overlapping match of (\d+)'(\d+):([^\s,]+), left to right.
std::vector<SpeedMatch> find_speed_entries(std::string_view value);

// Decimal readings: optional '+' or '-', then one or more ASCII digits, nothing else,
// value within the type's range.
std::optional<int64_t> read_i64(std::string_view text);
std::optional<int32_t> read_i32(std::string_view text);
// Decimal floating point: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], or
// inf, infinity, nan in any letter case; correctly rounded, overflow to infinity.
std::optional<double> read_f64(std::string_view text);

}  // namespace tavlora::sus

#include "readers/sus_grammar.h"

#include <array>
#include <charconv>
#include <cmath>

#include "text/decimal.h"
#include "text/unicode.h"

namespace tavlora::sus {

namespace {

constexpr bool ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

constexpr bool ascii_word(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Byte classes: ASCII word characters and white space, and the bytes from 0x80 on, which
// start characters that only the Unicode tables classify.
constexpr uint8_t kWordByte = 1, kSpaceByte = 2, kHighByte = 4;
constexpr auto kByteClass = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        table[b] = static_cast<uint8_t>((b < 0x80 && ascii_word(c) ? kWordByte : 0) |
                                        (b < 0x80 && ascii_white_space(c) ? kSpaceByte : 0) | (b >= 0x80 ? kHighByte : 0));
    }
    return table;
}();

uint8_t byte_class(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// Trims White_Space; the common all-ASCII edges never reach the table lookups.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && ascii_white_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_white_space(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
        s = unicode::trim(s);
    }
    return s;
}

// Byte length of the run of characters of a class starting at s[i].
template <typename Pred>
size_t run(std::string_view s, size_t i, Pred pred) {
    size_t j = i;
    while (j < s.size()) {
        size_t k = j;
        if (!pred(utf8::next(s, k))) break;
        j = k;
    }
    return j - i;
}

size_t word_run(std::string_view s, size_t i) {
    size_t j = i;
    for (;;) {
        while (j < s.size() && (byte_class(s[j]) & kWordByte) != 0) ++j;
        if (j == s.size() || (byte_class(s[j]) & kHighByte) == 0) break;
        size_t k = j;
        if (!unicode::is_word(utf8::next(s, k))) break;
        j = k;
    }
    return j - i;
}

size_t space_run(std::string_view s, size_t i) {
    size_t j = i;
    while (j < s.size() && (byte_class(s[j]) & kSpaceByte) != 0) ++j;
    if (j < s.size() && (byte_class(s[j]) & kHighByte) != 0) j += run(s, j, unicode::is_white_space);
    return j - i;
}
size_t digit_run(std::string_view s, size_t i) { return run(s, i, unicode::is_decimal_digit); }

}  // namespace

// Why plain maximal runs reproduce the backtracking matches of ^#(\w+)\s+(.*)$ and
// ^#(\w+):\s*(.*)$: no character is both a word character and white space, and ':' is
// neither, so giving back characters of (\w+) only ever puts a word character where \s or
// ':' is needed. (.*) takes the rest of a line that holds no line feed, so the greedy
// (\s+) / (\s*) run is the one that matches.
SusLine classify_line(std::string_view line) {
    std::string_view t = trim(line);
    SusLine out{LineKind::Other, {}, t};
    if (t.empty() || t[0] != '#') return out;
    // ASCII lines, nearly all of a chart, are decided by bytes; a byte from 0x80 on where a
    // character class matters sends the line down the Unicode path below.
    size_t j = 1;
    while (j < t.size() && (byte_class(t[j]) & kWordByte) != 0) ++j;
    if (j < t.size() && (byte_class(t[j]) & kHighByte) == 0) {
        const char c = t[j];
        if (j == 1 || (c != ':' && !ascii_white_space(static_cast<unsigned char>(c)))) return out;
        size_t v = j + 1;
        while (v < t.size() && ascii_white_space(static_cast<unsigned char>(t[v]))) ++v;
        if (v == t.size() || (byte_class(t[v]) & kHighByte) == 0) {
            return SusLine{c == ':' ? LineKind::Data : LineKind::Command, t.substr(1, j - 1), t.substr(v)};
        }
    }
    const size_t name_end = 1 + word_run(t, 1);
    if (name_end == 1 || name_end == t.size()) return out;
    std::string_view name = t.substr(1, name_end - 1);
    if (size_t spaces = space_run(t, name_end); spaces > 0) {
        return SusLine{LineKind::Command, name, t.substr(name_end + spaces)};
    }
    if (t[name_end] == ':') {
        size_t v = name_end + 1;
        return SusLine{LineKind::Data, name, t.substr(v + space_run(t, v))};
    }
    return out;
}

std::vector<SusLine> split_lines(std::string_view text) {
    std::vector<SusLine> lines;
    for_each_line(text, [&](const SusLine& line) { lines.push_back(line); });
    return lines;
}

std::string_view unquote(std::string_view value) {
    std::string_view t = trim(value);
    if (t.empty()) return t;
    const char q = t.front();
    if ((q == '"' || q == '\'') && t.back() == q) {
        // A lone quote opens and closes at once: nothing lies between.
        return t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view();
    }
    return t;
}

std::vector<SusStep> split_steps(std::string_view value) {
    std::vector<SusStep> steps;
    for_each_step(value, [&](const SusStep& step) { steps.push_back(step); });
    return steps;
}

int32_t id36(std::string_view text) {
    if (text.empty()) return 0;
    size_t i = 0;
    char32_t first = utf8::next(text, i);
    if (i == text.size()) return digit36(first);
    char32_t second = utf8::next(text, i);
    return digit36(first) * 36 + digit36(second);
}

// The eight patterns over an ASCII name of five or six bytes: `\d` is then an ASCII digit.
static ChannelMatch match_ascii_channel(std::string_view name) {
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    const bool measured = digit(name[0]) && digit(name[1]) && digit(name[2]);
    ChannelMatch m;
    if (name.size() == 5) {
        const char a = name[3], b = name[4];
        if (measured && a == '0' && (b == '2' || b == '8')) {
            m.channel = b == '2' ? Channel::MeasureLength : Channel::TempoChange;
        } else if (name.substr(0, 3) == "BPM" || name.substr(0, 3) == "TIL") {
            m.channel = name[0] == 'B' ? Channel::TempoDefinition : Channel::SpeedDefinition;
            m.id = name.substr(3);
            return m;
        } else if (measured && (a == '1' || a == '5')) {
            m.channel = a == '1' ? Channel::Tap : Channel::Directional;
            m.lane = static_cast<unsigned char>(b);
        } else {
            return {};
        }
    } else if (measured && (name[3] == '3' || name[3] == '9')) {
        m.channel = name[3] == '3' ? Channel::Slide : Channel::Guide;
        m.lane = static_cast<unsigned char>(name[4]);
        m.slide = static_cast<unsigned char>(name[5]);
    } else {
        return {};
    }
    m.measure = name.substr(0, 3);
    return m;
}

ChannelMatch match_channel(std::string_view name) {
    if ((name.size() == 5 || name.size() == 6) && is_ascii(name)) return match_ascii_channel(name);
    // Every channel name is five or six characters long.
    char32_t c[6];
    size_t at[7];
    size_t n = 0;
    if ((name.size() == 5 || name.size() == 6) && is_ascii(name)) {
        for (; n < name.size(); ++n) {
            at[n] = n;
            c[n] = static_cast<unsigned char>(name[n]);
        }
    } else {
        for (size_t i = 0; i < name.size();) {
            if (n == 6) return {};
            at[n] = i;
            const unsigned char b = static_cast<unsigned char>(name[i]);
            c[n++] = b < 0x80 ? (++i, char32_t{b}) : utf8::next(name, i);
        }
    }
    at[n] = name.size();
    if (n < 5) return {};
    auto digit = [](char32_t ch) { return ch < 0x80 ? ch >= '0' && ch <= '9' : unicode::is_decimal_digit(ch); };
    const bool measured = digit(c[0]) && digit(c[1]) && digit(c[2]);
    const std::string_view measure = name.substr(0, at[3]);
    auto by_measure = [&](Channel ch) {
        ChannelMatch m;
        m.channel = ch;
        m.measure = measure;
        return m;
    };
    auto by_id = [&](Channel ch) {
        ChannelMatch m;
        m.channel = ch;
        m.id = name.substr(at[3]);
        return m;
    };
    if (n == 5) {
        if (measured && c[3] == '0' && c[4] == '2') return by_measure(Channel::MeasureLength);
        if (c[0] == 'B' && c[1] == 'P' && c[2] == 'M') return by_id(Channel::TempoDefinition);
        if (measured && c[3] == '0' && c[4] == '8') return by_measure(Channel::TempoChange);
        if (c[0] == 'T' && c[1] == 'I' && c[2] == 'L') return by_id(Channel::SpeedDefinition);
        if (measured && (c[3] == '1' || c[3] == '5')) {
            ChannelMatch m = by_measure(c[3] == '1' ? Channel::Tap : Channel::Directional);
            m.lane = c[4];
            return m;
        }
        return {};
    }
    if (measured && (c[3] == '3' || c[3] == '9')) {
        ChannelMatch m = by_measure(c[3] == '3' ? Channel::Slide : Channel::Guide);
        m.lane = c[4];
        m.slide = c[5];
        return m;
    }
    return {};
}

// Deterministic without backtracking: \s, \d and '"' are pairwise disjoint.
std::optional<std::string_view> match_ticks_per_beat(std::string_view v) {
    constexpr std::string_view head = "\"ticks_per_beat";
    if (v.size() < head.size() + 3 || v.substr(0, head.size()) != head || v.back() != '"') return std::nullopt;
    size_t i = head.size();
    size_t spaces = space_run(v, i);
    if (spaces == 0) return std::nullopt;
    i += spaces;
    size_t digits = digit_run(v, i);
    if (digits == 0 || i + digits != v.size() - 1) return std::nullopt;
    return v.substr(i, digits);
}

// Leftmost-first search of (\d+)'(\d+):([^\s,]+). A digit run can only be followed by a
// non-digit, so shorter (\d+) choices never match where the greedy one fails; and every
// start inside a digit run sees the same tail as the run's first digit, so when the attempt
// at the run's start fails the search resumes after the run.
std::vector<SpeedMatch> find_speed_entries(std::string_view s) {
    std::vector<SpeedMatch> out;
    auto speed_char = [](char32_t c) { return c != ',' && !unicode::is_white_space(c); };
    size_t i = 0;
    while (i < s.size()) {
        const size_t d1 = digit_run(s, i);
        if (d1 == 0) {
            utf8::next(s, i);
            continue;
        }
        const size_t apostrophe = i + d1;
        if (apostrophe < s.size() && s[apostrophe] == '\'') {
            const size_t d2 = digit_run(s, apostrophe + 1);
            const size_t colon = apostrophe + 1 + d2;
            if (d2 > 0 && colon < s.size() && s[colon] == ':') {
                const size_t d3 = run(s, colon + 1, speed_char);
                if (d3 > 0) {
                    out.push_back(
                        SpeedMatch{s.substr(i, d1), s.substr(apostrophe + 1, d2), s.substr(colon + 1, d3)});
                    i = colon + 1 + d3;
                    continue;
                }
            }
        }
        i = apostrophe;
    }
    return out;
}

std::optional<int64_t> read_i64(std::string_view s) { return decimal::parse_i64(s); }

std::optional<int32_t> read_i32(std::string_view s) { return decimal::parse_i32(s); }

std::optional<double> read_f64(std::string_view s) { return decimal::parse_f64(s); }

}  // namespace tavlora::sus

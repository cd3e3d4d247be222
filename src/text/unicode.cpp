/*
 * Answers Unicode property questions and case mappings by binary search over sorted, generated
 * tables, answering ASCII inline where a function has an ASCII rule before any table lookup.
 * in_ranges locates the one range that could hold a code point; map_case decodes UTF-8 one scalar
 * at a time and swaps in the table's mapping or copies the scalar. The trim functions skip
 * decoding when the ends are plainly non-blank ASCII, and otherwise walk scalars forward with
 * utf8::next and backward with utf8::prev.
 */
#include "text/unicode.h"

#include <algorithm>

#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace tavlora::unicode {

using tables::CaseEntry;
using tables::Range;

const char* const kVersion = tables::kUcdVersion;

namespace {

bool in_ranges(const Range* ranges, size_t n, char32_t c) {
    const Range* end = ranges + n;
    // upper_bound yields the first range whose lo exceeds c, so only the range before it can hold
    // c, given sorted, disjoint ranges. With ranges [0x85,0x85] and [0xA0,0xA0], c = 0x85 lands on
    // the second, and the first holds it.
    const Range* it = std::upper_bound(ranges, end, c, [](char32_t v, const Range& r) { return v < r.lo; });
    return it != ranges && c <= (it - 1)->hi;
}

std::string map_case(std::string_view text, const CaseEntry* table, size_t n) {
    std::string out;
    out.reserve(text.size());
    const CaseEntry* end = table + n;
    for (size_t i = 0; i < text.size();) {
        char32_t c = utf8::next(text, i);
        const CaseEntry* it =
            std::lower_bound(table, end, c, [](const CaseEntry& e, char32_t v) { return e.cp < v; });
        if (it != end && it->cp == c) {
            // Unused slots are 0 and are skipped, so a mapping to one code point writes one.
            for (char32_t m : it->to) {
                if (m != 0) utf8::append(out, m);
            }
        } else {
            // Code points absent from the table are copied unchanged, U+FFFD from invalid bytes
            // included.
            utf8::append(out, c);
        }
    }
    return out;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return in_ranges(tables::kWhiteSpace, tables::kWhiteSpaceSize, c);
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return in_ranges(tables::kDecimalDigit, tables::kDecimalDigitSize, c);
}

bool is_word(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    return in_ranges(tables::kWord, tables::kWordSize, c);
}

char ascii_base(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    const tables::AsciiBase* end = tables::kAsciiBase + tables::kAsciiBaseSize;
    const tables::AsciiBase* it = std::lower_bound(
        tables::kAsciiBase, end, c, [](const tables::AsciiBase& e, char32_t v) { return e.cp < v; });
    return it != end && it->cp == c ? it->base : '\0';
}

// There is no ASCII shortcut here; every code point goes through the table.
bool takes_no_room(char32_t c) { return in_ranges(tables::kZeroWidth, tables::kZeroWidthSize, c); }

// Nothing below U+1100 counts as wide, so those code points skip the search.
bool is_wide(char32_t c) { return c >= 0x1100 && in_ranges(tables::kWide, tables::kWideSize, c); }

std::string to_lower(std::string_view text) { return map_case(text, tables::kLower, tables::kLowerSize); }
std::string to_upper(std::string_view text) { return map_case(text, tables::kUpper, tables::kUpperSize); }

namespace {

// A byte below 0x80 is a whole ASCII character in UTF-8, never part of a longer one.
bool ascii_non_blank(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D);  // is_white_space's ASCII rule, inline
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    // A first byte that is non-blank ASCII cannot start white space; an empty view is also
    // returned at once.
    if (s.empty() || ascii_non_blank(s.front())) return s;  // nothing to decode
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        // j is a copy, so i stays at the start of the first non-blank scalar when the loop breaks.
        if (!is_white_space(utf8::next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    // Both ends must be non-blank ASCII to return early; an empty view falls through and comes
    // back empty.
    if (!s.empty() && ascii_non_blank(s.front()) && ascii_non_blank(s.back())) return s;  // nothing to decode
    s = trim_start(s);
    size_t end = s.size();
    while (end > 0) {
        size_t j = end;
        // prev moves j back over one scalar, so end stays just after the last non-blank one.
        if (!is_white_space(utf8::prev(s, j))) break;
        end = j;
    }
    return s.substr(0, end);
}

}  // namespace tavlora::unicode

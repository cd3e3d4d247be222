// Minimal UTF-8 decoding over text that is already known to be valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavlora::utf8 {

// Length of the ASCII run (bytes below 0x80) that starts the text; eight bytes tested at a time.
inline size_t ascii_prefix(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

inline bool is_ascii(std::string_view s) { return ascii_prefix(s) == s.size(); }

// Decodes the scalar value starting at s[i] and advances i past it. Invalid bytes decode
// as U+FFFD one byte at a time, so a walk over any input always terminates.
inline char32_t next(std::string_view s, size_t& i) {
    unsigned char c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) {
        ++i;
        return c0;
    }
    size_t len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
    if (len == 0 || c0 > 0xF4 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

// Decodes the scalar value that ends just before s[i] and moves i back to its start.
inline char32_t prev(std::string_view s, size_t& i) {
    size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t j = start;
    char32_t cp = next(s, j);
    if (j != i) {  // not a well-formed sequence ending at i: step back one byte
        i -= 1;
        return 0xFFFD;
    }
    i = start;
    return cp;
}

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Number of scalar values.
inline size_t length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        next(s, i);
        ++n;
    }
    return n;
}

}  // namespace tavlora::utf8

// UTF-8: the strict decoder that decides what is valid, and lenient decoding over text that
// already passed it.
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

// One scalar value of well-formed UTF-8 whose lead byte s[i] is 0x80 or above, with its length
// in bytes; a length of 0 when the sequence is malformed (a stray or overlong form, a
// surrogate, a value beyond U+10FFFF, or a sequence cut short).
struct Decoded {
    char32_t cp;
    size_t bytes;
};

inline Decoded decode_strict(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](size_t k) { return i + k < s.size() && (byte(k) & 0xC0) == 0x80; };
    const unsigned char b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return {0, 0};
        return {(char32_t(b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return {0, 0};
        const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
        return {cp, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return {0, 0};
        const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                            (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
        return {cp, 4};
    }
    return {0, 0};
}

// Whether the whole text is well-formed UTF-8; ASCII runs are skipped eight bytes at a time.
inline bool is_valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        i += ascii_prefix(s.substr(i));
        if (i >= s.size()) break;
        const Decoded d = decode_strict(s, i);
        if (d.bytes == 0) return false;
        i += d.bytes;
    }
    return true;
}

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

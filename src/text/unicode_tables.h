// Layout of the generated Unicode tables (see tools/gen_unicode_tables.py).
#pragma once

#include <cstddef>

namespace tavlora::unicode::tables {

struct Range {
    char32_t lo, hi;  // inclusive
};

// A full case mapping: up to three code points, unused slots 0.
struct CaseEntry {
    char32_t cp;
    char32_t to[3];
};

// The ASCII character that a code point's full canonical decomposition starts with.
struct AsciiBase {
    char32_t cp;
    char base;
};

extern const char* const kUcdVersion;
extern const Range kWhiteSpace[];
extern const size_t kWhiteSpaceSize;
extern const Range kDecimalDigit[];
extern const size_t kDecimalDigitSize;
extern const Range kWord[];
extern const size_t kWordSize;
extern const CaseEntry kLower[];
extern const size_t kLowerSize;
extern const CaseEntry kUpper[];
extern const size_t kUpperSize;
extern const AsciiBase kAsciiBase[];
extern const size_t kAsciiBaseSize;
extern const Range kZeroWidth[];
extern const size_t kZeroWidthSize;
extern const Range kWide[];
extern const size_t kWideSize;

}  // namespace tavlora::unicode::tables

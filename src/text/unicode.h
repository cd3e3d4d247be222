// Unicode character classes and case mappings (tables generated from the UCD).
#pragma once

#include <string>
#include <string_view>

namespace tavlora::unicode {

// Version of the Unicode Character Database the tables were generated from.
extern const char* const kVersion;

bool is_white_space(char32_t c);   // White_Space
bool is_decimal_digit(char32_t c); // General_Category = Nd
// Word characters: Alphabetic, marks (Mn, Mc, Me), Nd, connector punctuation (Pc), Join_Control.
bool is_word(char32_t c);

// What a width estimate of text asks of a character:
// the ASCII character its full canonical decomposition starts with ('é' gives 'e'), or 0;
char ascii_base(char32_t c);
// a nonzero canonical combining class, or General_Category Mn, Me or Cf;
bool takes_no_room(char32_t c);
// East_Asian_Width W or F (unassigned ideograph code points included, as the data file says).
bool is_wide(char32_t c);

// Full case mappings (UnicodeData simple mappings overridden by the unconditional
// entries of SpecialCasing). Text that is not valid UTF-8 is not expected here.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Trim White_Space from both ends of UTF-8 text.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);

}  // namespace tavlora::unicode

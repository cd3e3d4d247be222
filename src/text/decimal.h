// Decimal number texts, read the same way wherever a chart, a document or an argument
// holds a number as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlora::decimal {

// An optional "+" or "-" and one or more ASCII digits whose value fits in 64 bits;
// nothing else (no blanks, no separators).
std::optional<int64_t> parse_i64(std::string_view text);
std::optional<int32_t> parse_i32(std::string_view text);

// A decimal floating-point literal: an optional sign, then digits with an optional point and
// further digits (at least one digit in all), an optional exponent ("e" or "E", optional
// sign, digits); or "inf", "infinity", "nan" in any letter case. Correctly rounded, ties to
// even; magnitudes beyond the double range give an infinity, below it a signed zero.
std::optional<double> parse_f64(std::string_view text);

}  // namespace tavlora::decimal

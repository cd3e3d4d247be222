// Shortest round-trip decimal forms of doubles, shared by every writer of numbers: the chart
// JSON's numeric texts, the rebase's metadata numbers and the SVG's plain numbers. Each keeps
// its own layout; the digits come from here.
#pragma once

#include <array>
#include <string>

namespace tavlora::number_text {

// The shortest digits that read back as the same double: value = ±0.d1 d2 … dn × 10^point, so
// `point` digits stand before the decimal point (point may be zero or negative). Finite only.
struct ShortestDigits {
    bool negative = false;
    std::array<char, 24> digits{};
    int count = 0;
    int point = 0;
};
ShortestDigits shortest_digits(double v);

// Positional notation without an exponent, no trailing ".0": 3.0 -> "3", 1e21 ->
// "1000000000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0". Finite only.
void append_positional(std::string& out, double v);

}  // namespace tavlora::number_text

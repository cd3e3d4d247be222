#include "text/number_text.h"

#include <charconv>

namespace tavlora::number_text {

ShortestDigits shortest_digits(double v) {
    // The scientific shortest form gives the round-trip digits and the decimal exponent.
    std::array<char, 40> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    const char* p = buf.data();
    const char* stop = res.ptr;
    ShortestDigits d;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < stop && *p != 'e'; ++p) {
        if (*p != '.') d.digits[static_cast<size_t>(d.count++)] = *p;
    }
    ++p;  // 'e'
    if (p < stop && *p == '+') ++p;
    int exponent = 0;
    std::from_chars(p, stop, exponent);
    d.point = exponent + 1;
    return d;
}

void append_positional(std::string& out, double v) {
    const ShortestDigits d = shortest_digits(v);
    if (d.negative) out.push_back('-');
    const char* digits = d.digits.data();
    const auto count = static_cast<size_t>(d.count);
    if (d.point <= 0) {
        out.append("0.", 2);
        out.append(static_cast<size_t>(-d.point), '0');
        out.append(digits, count);
        return;
    }
    // The padding of large values is zeros, never further digits of the binary value.
    const auto point = static_cast<size_t>(d.point);
    if (point >= count) {
        out.append(digits, count);
        out.append(point - count, '0');
    } else {
        out.append(digits, point);
        out.push_back('.');
        out.append(digits + point, count - point);
    }
}

}  // namespace tavlora::number_text

/*
 * Tests that turn doubles into decimal text. append_positional writes a value in plain positional
 * notation with no exponent, and shortest_digits gives its sign, shortest digit string and decimal
 * point position.
 */
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavlora::number_text {
namespace {

std::string positional(double v) {
    std::string out;
    append_positional(out, v);
    return out;
}

TEST(NumberText, PositionalFormTable) {
    struct Case {
        double value;
        const char* text;
    };
    // Negative zero keeps its sign, and both 1e21 and 1e-7 are written out in full, never in
    // exponent form.
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {120.0, "120"},
        {0.5, "0.5"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-1234.5678, "-1234.5678"},
        {123456789012345680000.0, "123456789012345680000"},
    };
    for (const Case& c : cases) EXPECT_EQ(positional(c.value), c.text) << c.value;
    // The smallest subnormal: 5e-324, its digit after 323 zeros.
    EXPECT_EQ(positional(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(NumberText, ShortestDigitsGiveDigitsAndPoint) {
    const ShortestDigits d = shortest_digits(-0.00125);
    EXPECT_TRUE(d.negative);
    EXPECT_EQ(std::string(d.digits.data(), static_cast<size_t>(d.count)), "125");
    EXPECT_EQ(d.point, -2);  // 0.00125 = 0.125 x 10^-2

    // The largest double, about 1.7976931348623157e308, is 0.17976931348623157 x 10^309: 17 digits
    // with the point at 309.
    const ShortestDigits big = shortest_digits(std::numeric_limits<double>::max());
    EXPECT_EQ(big.count, 17);
    EXPECT_EQ(big.point, 309);
}

}  // namespace
}  // namespace tavlora::number_text

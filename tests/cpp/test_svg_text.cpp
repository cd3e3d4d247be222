/*
 * Pins down the exact text that the svg helpers produce: compact numbers with six significant
 * digits, shortest positional numbers that parse back to the same double, integer rounding with
 * ties to even and saturation, two-decimal percentages, and escaping for XML text and for style
 * text. Each helper is checked through its string-returning form, and one test checks the forms
 * that append to a caller's buffer. The last test drives a Writer through the order open,
 * attributes, close_empty or close_start, content, end, and compares the whole markup.
 */
#include "drawing/svg_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

namespace svg = tavlora::svg;

namespace {

// Shared by several tables, so each helper's spelling of NaN and the infinities is pinned.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input and the exact text expected for it.
struct NumberCase {
    double value;
    const char* text;
};

// The cases show fixed form for exponents from -4 up to 5 and exponent form outside that range,
// with trailing zeros trimmed and no sign on -0. For example, 123456.7 has exponent 5, which
// leaves zero decimals, so it becomes "123457".
TEST(SvgText, CompactNumberForms) {
    const std::vector<NumberCase> cases = {
        {0.0, "0"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {1.0 / 3.0, "0.333333"},
        {2.0 / 3.0, "0.666667"},
        {100.0, "100"},
        {120.0, "120"},
        {-3.0, "-3"},
        {118.0, "118"},
        {-37200.0, "-37200"},
        {141600.0, "141600"},
        {123456.7, "123457"},
        {999999.6, "1000000"},  // exponent taken before rounding
        {100000.5, "100000"},   // exact tie at zero decimals goes to even
        {100001.5, "100002"},
        {1234567.0, "1.23457e+06"},
        {-1234567.0, "-1.23457e+06"},
        {1e6, "1e+06"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {0.00001, "1e-05"},
        {-0.5, "-0.5"},
        {3.14159265, "3.14159"},
        {9999996.0, "10e+06"},  // mantissa rounds up to 10 and stays
        {1e300, "1e+300"},
        {1.5, "1.5"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        // The value is streamed into the failure message, so a failing case names its input.
        EXPECT_EQ(svg::compact_number(c.value), c.text) << "value " << c.value;
    }
}

// Unlike compact_number, -0.0 keeps its sign here, and no exponent is ever written, however large
// or small the value.
TEST(SvgText, PlainNumberForms) {
    // The smallest subnormal double written out in full: "0." followed by 323 zeros and a 5.
    std::string tiny = "0.";
    tiny.append(323, '0');
    tiny += "5";
    // DBL_MAX as a 309-digit integer: 17 significant digits followed by 292 zeros.
    std::string largest = "17976931348623157";
    largest.append(292, '0');
    const std::vector<std::pair<double, std::string>> cases = {
        {3.0, "3"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.001, "0.001"},
        {100.0, "100"},
        {-1234.5678, "-1234.5678"},
        {32.0 * (16 / 56.0), "9.142857142857142"},
        // Beyond 17 digits the positional form pads with zeros, not with more binary digits.
        {18446744073709551616.0, "18446744073709552000"},
        {1.2345678901234568e20, "123456789012345680000"},
        {5e-324, tiny},
        {1.7976931348623157e308, largest},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(svg::plain_number(v), text) << "value " << v;
    }
}

// Each text must have no 'e' and must parse back with from_chars to the same double, including
// 1e-300, whose text runs past 300 characters.
TEST(SvgText, PlainNumberRoundTrips) {
    const std::vector<double> values = {0.1 + 0.2, 1.0 / 7.0, -123456.789e-10, 4.428571428571429,
                                        6.02214076e23, 299792458.0, 1e-300, 0.3};
    for (double v : values) {
        std::string text = svg::plain_number(v);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        double back = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << text;
        EXPECT_EQ(back, v) << text;
    }
}

// Halves go to the even neighbour on both sides of zero. NaN gives 0, and values outside the int64
// range, including both infinities, clamp to the nearest limit.
TEST(SvgText, RoundedIntegerTiesToEvenAndSaturates) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::vector<std::pair<double, int64_t>> cases = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {2.5000001, 3},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {-2.4, -2},
        {-2.6, -3},
        {0.49999999999999994, 0},
        {4503599627370495.5, 4503599627370496},
        {-4503599627370495.5, -4503599627370496},
        {4503599627370494.5, 4503599627370494},
        {4503599627370496.0, 4503599627370496},
        {4503599627370497.0, 4503599627370497},
        {-0.0, 0},
        {-1e-300, 0},
        {9223372036854774784.0, 9223372036854774784},
        {kNaN, 0},
        {kInf, kMax},
        {-kInf, kMin},
        {9223372036854775808.0, kMax},
        {1e19, kMax},
        {-9223372036854775808.0, kMin},
        {-1e19, kMin},
    };
    for (const auto& [v, expected] : cases) {
        EXPECT_EQ(svg::rounded_integer(v), expected) << "value " << v;
    }
    // R is the rounded integer as text: 271.5 lies between 271 and 272, and the even one, 272, is
    // chosen.
    EXPECT_EQ(svg::R(-2.5), "-2");
    EXPECT_EQ(svg::R(271.5), "272");
    EXPECT_EQ(svg::R(kNaN), "0");
}

// The rounding is written out by hand for speed; the library's round-to-nearest-even (the
// default rounding mode) is its reference wherever the result fits in 64 bits.
TEST(SvgText, RoundedIntegerAgreesWithNearbyint) {
    // A fixed seed makes any failure reproducible.
    std::mt19937_64 rng(20261213);
    auto check = [](double v) {
        const double reference = std::nearbyint(v);
        // The negated comparison also skips a NaN reference, and the bound stays below the int64
        // maximum, so the cast below is defined.
        if (!(std::fabs(reference) < 9.2e18)) return;
        ASSERT_EQ(svg::rounded_integer(v), static_cast<int64_t>(reference)) << "value " << v;
    };
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns cover every exponent, subnormals included. memcpy reinterprets the
        // bits without breaking aliasing rules.
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) check(v);
        // Coordinates and exact halves, the cases that matter.
        const double c = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000);
        check(c / 64);
        check(c / 2);
        check(c * 1e-3);
        check((c + 0.5) * 4503599627.0);
    }
}

// The int64 minimum is pinned because its magnitude does not fit in an int64.
TEST(SvgText, IntegerText) {
    EXPECT_EQ(svg::integer_text(0), "0");
    EXPECT_EQ(svg::integer_text(-5), "-5");
    EXPECT_EQ(svg::integer_text(134400), "134400");
    EXPECT_EQ(svg::integer_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(svg::integer_text(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

TEST(SvgText, PercentTwoDecimals) {
    // The value is scaled by 100 and rounded to two decimals. For example, 0.123456 scales to
    // 12.3456 and becomes "12.35".
    EXPECT_EQ(svg::percent_two_decimals(0.8), "80.00");
    EXPECT_EQ(svg::percent_two_decimals(0.123456), "12.35");
    EXPECT_EQ(svg::percent_two_decimals(1.0), "100.00");
    EXPECT_EQ(svg::percent_two_decimals(0.0), "0.00");
    EXPECT_EQ(svg::percent_two_decimals(2.5), "250.00");
    EXPECT_EQ(svg::percent_two_decimals(-0.015), "-1.50");
    // Exact ties of the scaled double go to even.
    const double tie_down = 0.125 / 100.0;
    const double tie_up = 0.375 / 100.0;
    // These asserts make sure the scaled doubles are exact ties, so the outputs 0.12 and 0.38 can
    // only come from rounding ties to even.
    ASSERT_EQ(tie_down * 100.0, 0.125);
    ASSERT_EQ(tie_up * 100.0, 0.375);
    EXPECT_EQ(svg::percent_two_decimals(tie_down), "0.12");
    EXPECT_EQ(svg::percent_two_decimals(tie_up), "0.38");
    EXPECT_EQ(svg::percent_two_decimals(kNaN), "NaN");
}

// &, <, > and " become entities and the apostrophe stays. Tab, LF, CR and DEL pass unchanged,
// while the other control bytes and the two forbidden code points become U+FFFD.
TEST(SvgText, EscapeXml) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a&b", "a&amp;b"},
        {"<x>", "&lt;x&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it's"},
        {"&lt;", "&amp;lt;"},
        {"", ""},
        {"日本語 ♪", "日本語 ♪"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"del\x7F", "del\x7F"},
        // Characters XML 1.0 does not allow are mended into U+FFFD.
        {std::string("a\0b", 3), "a" + fffd + "b"},
        {"\x01\x08\x0B\x0C\x0E\x1F", fffd + fffd + fffd + fffd + fffd + fffd},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x" + fffd + "y" + fffd},
        {"\x1F<", fffd + "&lt;"},
        // Neighbours of the forbidden code points pass unchanged.
        {"\xEF\xBF\xBD\xEF\xBB\xBF\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBB\xBF\xEF\xBF\xBC"},
        // Malformed UTF-8 is carried through as it is.
        {"\xFF\xEF\xBF", "\xFF\xEF\xBF"},
        {"\xEF", "\xEF"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(svg::escape_xml(in), expected) << "input " << in;
    }
}

// Only &, the < before a tag, and a > that closes "]]>" are escaped. In "]]]>]>" only the first >
// follows two ']'s, so the later one stays as it is.
TEST(SvgText, EscapeStyleTextChangesOnlyWhatXmlForbids) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // CSS as it is written stays byte for byte.
        {"a > b, c[title=\"x\"] { content: 'it\\'s'; }", "a > b, c[title=\"x\"] { content: 'it\\'s'; }"},
        {"", ""},
        {"\xE3\x83\x92\t\n\r", "\xE3\x83\x92\t\n\r"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"</style><script>x</script>", "&lt;/style>&lt;script>x&lt;/script>"},
        {"]]>", "]]&gt;"},
        {"]]]>]>", "]]]&gt;]>"},
        {"] ]>", "] ]>"},
        {">]]", ">]]"},
        {std::string("a\0b\x1F", 4), "a" + fffd + "b" + fffd},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", fffd + fffd + fffd},
        {"\xEF\xBF", "\xEF\xBF"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(svg::escape_style_text(in), expected) << "input " << in;
    }
}

// Each call must add text after whatever the buffer already holds and must leave the existing text
// unchanged.
TEST(SvgText, AppendFormsKeepWhatIsInTheBuffer) {
    std::string out = "[";
    svg::plain_number(out, 0.5);
    out += ' ';
    svg::compact_number(out, 0.00001234);
    out += ' ';
    svg::R(out, 2.5);
    out += ' ';
    svg::integer_text(out, -7);
    out += ' ';
    svg::percent_two_decimals(out, 0.25);
    out += ' ';
    svg::escape_xml(out, "a<b");
    svg::compact_number(out, 100.0);  // trimming must stop at the earlier text
    EXPECT_EQ(out, "[0.5 1.234e-05 2 -7 25.00 a&lt;b100");

    // Trimming trailing zeros must not reach into a whole number or into the digits already in the
    // buffer: "10" plus 1000 gives "101000".
    std::string z = "10";
    svg::compact_number(z, 1000.0);
    EXPECT_EQ(z, "101000");
}

// attr_r rounds 31.5 to 32, and R rounds 12.5 to 12 (ties to even). attr_begin and attr_end
// bracket an attribute value that the caller writes piece by piece, and attr_esc turns the quote
// into &quot;.
TEST(SvgText, ElementWriter) {
    std::string text;
    svg::Writer out(text);
    svg::open(out, "line");
    svg::attr_r(out, "x1", 31.5);
    svg::attr_int(out, "y1", -3);
    svg::attr_plain(out, "x2", 0.25);
    svg::attr_compact(out, "y2", 1234567.0);
    svg::attr(out, "class", "tick-line");
    svg::close_empty(out);
    svg::open(out, "text");
    svg::attr_esc(out, "class", "a\"b");
    svg::attr_begin(out, "transform");
    out.append("rotate(-90, ");
    svg::R(out, 40.0);
    out.append(", ");
    svg::R(out, 12.5);
    out.push_back(')');
    svg::attr_end(out);
    svg::close_start(out);
    svg::escape_xml(out, "#8 & more");
    svg::end(out, "text");
    // close_empty ends the line element with "/>", while close_start leaves the text element open
    // until end writes "</text>".
    EXPECT_EQ(out.text(),
              "<line x1=\"32\" y1=\"-3\" x2=\"0.25\" y2=\"1.23457e+06\" class=\"tick-line\"/>"
              "<text class=\"a&quot;b\" transform=\"rotate(-90, 40, 12)\">#8 &amp; more</text>");
}

}  // namespace

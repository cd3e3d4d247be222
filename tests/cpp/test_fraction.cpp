/*
 * Tests for tavlora::Fraction covering its canonical form, its text form, arithmetic, exact
 * comparison near the 64-bit limits, rounding, limit_denominator on 64- and 128-bit values,
 * from_float and parse. Values are checked part by part through Is, which prints both the fraction
 * it got and the one it wanted. Failures are checked through FailureText, which turns an
 * InternalFailure into its message. A test can then pin the exact text, or only assert with
 * EXPECT_NE against "<no failure>" that some failure happened. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/fraction.h"

using tavlora::Fraction;
using tavlora::InternalFailure;
using tavlora::WideFraction;

namespace {

::testing::AssertionResult Is(const Fraction& f, int64_t n, int64_t d) {
    // Numerator and denominator are compared separately, so this checks the canonical form and not
    // only the value: a result of 2/4 would fail against 1/2.
    if (f.numerator() == n && f.denominator() == d) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << f.numerator() << "/" << f.denominator() << ", want " << n
                                         << "/" << d;
}

// Only InternalFailure is caught; any other exception escapes and fails the test. The "<no
// failure>" sentinel lets overflow cases assert that some failure occurred without fixing its
// wording.
std::string FailureText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const InternalFailure& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(Fraction, CanonicalForm) {
    // The sign moves to the numerator and the gcd is divided out, so 6/-4 becomes -3/2. Zero
    // becomes 0/1 whatever the denominator and its sign.
    EXPECT_TRUE(Is(Fraction::make(6, -4), -3, 2));
    EXPECT_TRUE(Is(Fraction::make(0, 5), 0, 1));
    EXPECT_TRUE(Is(Fraction::make(0, -5), 0, 1));
    EXPECT_TRUE(Is(Fraction::make(-7, -7), 1, 1));
    // INT64_MIN / 2 reduces to -2^62 over 1, which is reached without negating INT64_MIN.
    EXPECT_TRUE(Is(Fraction::make(INT64_MIN, 2), INT64_MIN / 2, 1));
    // 4 over -2^63 reduces by 4 to 1 over -2^61, and the sign then moves up to give -1 over 2^61,
    // since INT64_MIN / -4 is 2^61.
    EXPECT_TRUE(Is(Fraction::make(4, INT64_MIN), -1, INT64_MIN / -4));
    EXPECT_EQ(FailureText([] { Fraction::make(1, 0); }), "denominator == 0");
    // -(-2^63) does not fit: reported, never undefined.
    EXPECT_NE(FailureText([] { Fraction::make(1, INT64_MIN); }), "<no failure>");
}

TEST(Fraction, TextForm) {
    // The text form is the whole part truncated toward zero, then ".", then "+" and the remainder
    // if there is one. Both parts carry the sign, so 7/2 is "3.+1/2" and -7/2 is "-3.+-1/2". A
    // value whose magnitude is below one prints as a bare n/d.
    const struct {
        int64_t n, d;
        const char* text;
    } cases[] = {
        {6, -4, "-1.+-1/2"}, {0, 5, "0."}, {7, 1, "7."}, {1, 3, "1/3"}, {-1, 3, "-1/3"},
        {7, 2, "3.+1/2"},    {-7, 2, "-3.+-1/2"}, {-2, 1, "-2."},
    };
    for (const auto& c : cases) EXPECT_EQ(Fraction::make(c.n, c.d).to_string(), c.text) << c.n << "/" << c.d;
}

TEST(Fraction, Arithmetic) {
    auto f = [](int64_t n, int64_t d) { return Fraction::make(n, d); };
    // Each result comes back reduced: 1/6 + 1/4 is 10/24 before reduction and 5/12 after.
    EXPECT_TRUE(Is(f(1, 6) + f(1, 4), 5, 12));
    EXPECT_TRUE(Is(f(1, 2) - f(3, 4), -1, 4));
    EXPECT_TRUE(Is(f(2, 3) * f(9, 4), 3, 2));
    EXPECT_TRUE(Is(f(2, 3) / f(-4, 9), -3, 2));
    EXPECT_TRUE(Is(f(1, 3) + f(2, 3), 1, 1));
    // A nonzero value divided by zero and zero divided by zero fail with different messages, and
    // both texts are pinned here.
    EXPECT_EQ(FailureText([&] { f(1, 2) / f(0, 1); }), "denominator == 0");
    EXPECT_EQ(FailureText([&] { f(0, 1) / f(0, 1); }), "attempt to divide by zero");
    // Exact results that fit are found even when a textbook step would pass 64 bits.
    EXPECT_TRUE(Is(f(INT64_MAX, 3) - f(INT64_MAX - 3, 3), 1, 1));
    EXPECT_NE(FailureText([&] { f(INT64_MAX, 1) + f(1, 1); }), "<no failure>");
    EXPECT_NE(FailureText([&] { f(INT64_MAX, 1) * f(2, 1); }), "<no failure>");
    // The exact product is 1 over about 2^126, which has no 64-bit denominator, so it must fail.
    EXPECT_NE(FailureText([&] { f(1, INT64_MAX) * f(1, INT64_MAX - 1); }), "<no failure>");
}

TEST(Fraction, CompareIsExactNearTheLimits) {
    auto f = [](int64_t n, int64_t d) { return Fraction::make(n, d); };
    EXPECT_LT(f(1, 3), f(1, 2));
    EXPECT_LT(f(-1, 2), f(-1, 3));
    EXPECT_EQ(f(2, 4), f(1, 2));
    // Cross products of these pass 64 bits; they differ by one in the last place.
    EXPECT_GT(f(INT64_MAX - 1, INT64_MAX), f(INT64_MAX - 2, INT64_MAX - 1));
    EXPECT_LT(f(INT64_MAX, INT64_MAX - 1), f(INT64_MAX - 1, INT64_MAX - 2));
    // 3 does not divide 2^63, so INT64_MIN / 3 keeps INT64_MIN as its numerator and only the last
    // place separates the two values.
    EXPECT_LT(f(INT64_MIN, 3), f(INT64_MIN + 1, 3));
}

TEST(Fraction, Rounding) {
    const struct {
        int64_t n, d, floor, ceil, trunc;
    } cases[] = {
        {7, 2, 3, 4, 3},   {-7, 2, -4, -3, -3}, {4, 1, 4, 4, 4},
        {-4, 1, -4, -4, -4}, {0, 1, 0, 0, 0},   {INT64_MIN, 3, INT64_MIN / 3 - 1, INT64_MIN / 3, INT64_MIN / 3},
    };
    // The three roundings differ only for negative non-integers: for -7/2, floor gives -4, ceil
    // gives -3 and trunc gives -3. Each result comes back as an integer over 1.
    for (const auto& c : cases) {
        Fraction v = Fraction::make(c.n, c.d);
        EXPECT_TRUE(Is(v.floor(), c.floor, 1)) << c.n << "/" << c.d;
        EXPECT_TRUE(Is(v.ceil(), c.ceil, 1)) << c.n << "/" << c.d;
        EXPECT_TRUE(Is(v.trunc(), c.trunc, 1)) << c.n << "/" << c.d;
    }
}

TEST(Fraction, LimitDenominator) {
    // A 16-digit decimal approximation of pi. The expected results are its best approximations
    // under each bound: 22/7, 311/99, 355/113, and 3126535/995207 for a bound of one million.
    Fraction pi = Fraction::make(3141592653589793, 1000000000000000);
    EXPECT_TRUE(Is(pi.limit_denominator(10), 22, 7));
    EXPECT_TRUE(Is(pi.limit_denominator(100), 311, 99));
    EXPECT_TRUE(Is(pi.limit_denominator(1000), 355, 113));
    EXPECT_TRUE(Is(pi.limit_denominator(1000000), 3126535, 995207));
    // A value whose denominator is already within the bound comes back unchanged.
    EXPECT_TRUE(Is(Fraction::make(3, 7).limit_denominator(7), 3, 7));
    // Division rounded toward zero keeps -7/3 as it is for a bound of 2.
    EXPECT_TRUE(Is(Fraction::make(-7, 3).limit_denominator(2), -7, 3));
    // The positive counterpart of -7/3 is brought within the bound, so the result for a bound of 2
    // is not symmetric in sign.
    EXPECT_TRUE(Is(Fraction::make(7, 3).limit_denominator(2), 5, 2));
    // A bound of zero or below is reported through the division-by-zero message, not as a separate
    // argument error.
    EXPECT_EQ(FailureText([&] { pi.limit_denominator(0); }), "attempt to divide by zero");
    EXPECT_EQ(FailureText([&] { pi.limit_denominator(-5); }), "attempt to divide by zero");
}

TEST(Fraction, LimitDenominatorOfWideValues) {
    // (2^64 + 1) / (3 * 2^64): exact value just above 1/3; nearest with denominator <= 1000 is 1/3.
    WideFraction w = WideFraction::make((static_cast<tavlora::i128>(1) << 64) + 1, 3 * (static_cast<tavlora::i128>(1) << 64));
    EXPECT_TRUE(Is(tavlora::limit_denominator(w, 1000), 1, 3));
    // A wide value whose limited result does not fit fails instead of wrapping.
    WideFraction big = WideFraction::make(static_cast<tavlora::i128>(1) << 80, 3);
    EXPECT_NE(FailureText([&] { tavlora::limit_denominator(big, 2); }), "<no failure>");
    // Same answers as the 64-bit form when the value fits.
    Fraction pi = Fraction::make(3141592653589793, 1000000000000000);
    // wide() lifts a Fraction into a WideFraction, so this compares the wide form against the
    // 64-bit results of LimitDenominator.
    EXPECT_TRUE(Is(tavlora::limit_denominator(pi.wide(), 1000), 355, 113));
    EXPECT_TRUE(Is(tavlora::limit_denominator(Fraction::make(-7, 3).wide(), 2), -7, 3));
}

TEST(Fraction, FromFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        // A finite value comes out as its simple fraction, not as its exact binary value: 0.1
        // gives 1/10 and 123.456 gives 15432/125. Values too large and the infinities clamp to
        // INT64_MAX or INT64_MIN over 1. Tiny values, NaN and -0.0 all give 0/1.
        int64_t n, d;
    } cases[] = {
        {0.1, 1, 10},
        {0.2, 1, 5},
        {1.0 / 3.0, 1, 3},
        {123.456, 15432, 125},
        {-0.75, -3, 4},
        {1e-300, 0, 1},
        {1e19, INT64_MAX, 1},
        {inf, INT64_MAX, 1},
        {9223372036854775808.0, INT64_MAX, 1},
        {-inf, INT64_MIN, 1},
        {std::nan(""), 0, 1},
        {-0.0, 0, 1},
        {2.5, 5, 2},
        {150.0, 150, 1},
    };
    for (const auto& c : cases) EXPECT_TRUE(Is(Fraction::from_float(c.x), c.n, c.d)) << c.x;
}

TEST(Fraction, Parse) {
    const struct {
        const char* text;
        bool ok;
        // The parser accepts surrounding whitespace (including U+3000), spaces around "/", a sign,
        // decimals and exponents. It rejects a decimal within a fraction, a second "/",
        // underscores, hex and bare signs. Non-finite words and integers out of range are read as
        // floats and clamped the way from_float clamps them.
        int64_t n, d;
    } cases[] = {
        {" 3 / 4 ", true, 3, 4}, {"1.5", true, 3, 2},   {"1e3", true, 1000, 1}, {"+7", true, 7, 1},
        {"-7", true, -7, 1},     {"\u3000" "2\t", true, 2, 1}, {".5", true, 1, 2}, {"2.", true, 2, 1},
        {"-3/6", true, -1, 2},   {"1.5/2", false, 0, 0}, {"1/2/3", false, 0, 0}, {"+", false, 0, 0},
        {"abc", false, 0, 0},    {"", false, 0, 0},     {".", false, 0, 0},     {"1 0", false, 0, 0},
        {"++1", false, 0, 0},    {"1_000", false, 0, 0}, {"nan", true, 0, 1},   {"Infinity", true, INT64_MAX, 1},
        {"-inf", true, INT64_MIN, 1}, {"1e", false, 0, 0}, {"0x10", false, 0, 0},
        {"9223372036854775808", true, INT64_MAX, 1},  // not an integer in range: read as a float
        {"1e400", true, INT64_MAX, 1},
    };
    for (const auto& c : cases) {
        auto r = Fraction::parse(c.text);
        // ASSERT ends the test on the first mismatch in acceptance, so *r below is only
        // dereferenced when parsing succeeded.
        ASSERT_EQ(r.has_value(), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_TRUE(Is(*r, c.n, c.d)) << "'" << c.text << "'";
        }
    }
    // Digits beyond the double range without an exponent still round to infinity, and
    // far below it to zero.
    EXPECT_TRUE(Is(*Fraction::parse(std::string("1") + std::string(400, '0')), INT64_MAX, 1));
    EXPECT_TRUE(Is(*Fraction::parse(std::string("-1") + std::string(400, '0') + ".5"), INT64_MIN, 1));
    EXPECT_TRUE(Is(*Fraction::parse(std::string("0.") + std::string(400, '0') + "1"), 0, 1));
    // A zero denominator in well-formed text throws rather than returning an empty optional; an
    // empty optional is kept for malformed text.
    EXPECT_EQ(FailureText([] { Fraction::parse("1/0"); }), "denominator == 0");
}

}  // namespace

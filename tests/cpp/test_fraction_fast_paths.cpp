// Fraction arithmetic with 64-bit intermediates against the 128-bit path it falls back to:
// the same fraction, or the same failure text, for every pair of a table of values near the
// limits of 64 bits and of random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "core/exact.h"
#include "core/fraction.h"

using namespace tavlora;

namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// A result as text: the fraction's parts, or the failure.
template <typename F>
std::string outcome(F f) {
    // Values and failures are both reduced to text, so the fast path and the wide reference must
    // agree on the exact failure message as well as on the value. Exceptions other than
    // InternalFailure escape.
    try {
        const Fraction r = f();
        return std::to_string(r.numerator()) + "/" + std::to_string(r.denominator());
    } catch (const InternalFailure& e) {
        return std::string("failure: ") + e.what();
    }
}

// The fixed table sits at the edges of 64 bits. Forty random fractions follow, drawn from a fixed
// seed so every run tests the same 62 values.
std::vector<Fraction> values() {
    std::vector<Fraction> v = {
        Fraction(),
        Fraction::from_int(1),
        Fraction::from_int(-1),
        Fraction::make(1, 2),
        Fraction::make(-1, 3),
        Fraction::from_int(kMax),
        Fraction::from_int(kMin),
        Fraction::from_int(kMin + 1),
        Fraction::make(1, kMax),
        Fraction::make(-1, kMax),
        Fraction::make(kMin, kMax),
        Fraction::make(kMax - 1, kMax),
        Fraction::make(kMax, kMax - 1),
        Fraction::make(int64_t{1} << 32, 3),
        Fraction::make(3, int64_t{1} << 32),
        Fraction::make(int64_t{1} << 62, (int64_t{1} << 62) - 1),
        Fraction::make(-(int64_t{1} << 62), 3),
        Fraction::make(3037000499, 3037000500),  // near the square root of 2^63
        Fraction::make(-3037000500, 3037000499),
        Fraction::make(kMin, 3),
        Fraction::make(7, kMax),
        Fraction::make(1920, 7),
    };
    std::mt19937_64 rng(99);
    for (int i = 0; i < 40; ++i) {
        // bits runs from 1 to 63, so the numerator's magnitude is at most 2^63 - 1. The
        // denominator is 1 plus a value of 1 to 62 bits, so it lies between 1 and 2^62.
        const int bits = 1 + static_cast<int>(rng() % 63);
        const int64_t n = static_cast<int64_t>(rng() >> (64 - bits)) * (rng() % 2 ? 1 : -1);
        const int64_t d = 1 + static_cast<int64_t>(rng() >> (64 - (1 + rng() % 62)));
        v.push_back(Fraction::make(n, d));
    }
    return v;
}

TEST(FractionFastPaths, OperationsMatchTheWidePath) {
    const std::vector<Fraction> v = values();
    for (const Fraction& a : v) {
        for (const Fraction& b : v) {
            const std::string label = a.to_string() + " and " + b.to_string();
            // The reference lifts both sides into WideFraction, computes in 128 bits and converts
            // back with from_wide. That conversion fails when the result has no 64-bit form. All
            // 62 × 62 ordered pairs are tried for each operator.
            EXPECT_EQ(outcome([&] { return a + b; }), outcome([&] { return Fraction::from_wide(a.wide() + b.wide()); }))
                << "+ " << label;
            EXPECT_EQ(outcome([&] { return a - b; }), outcome([&] { return Fraction::from_wide(a.wide() - b.wide()); }))
                << "- " << label;
            EXPECT_EQ(outcome([&] { return a * b; }), outcome([&] { return Fraction::from_wide(a.wide() * b.wide()); }))
                << "* " << label;
            EXPECT_EQ(outcome([&] { return a / b; }), outcome([&] { return Fraction::from_wide(a.wide() / b.wide()); }))
                << "/ " << label;
            // Denominators are positive, so the sign of the cross-product difference gives the
            // order. Each product of two 64-bit values stays below 2^126 in magnitude and fits in
            // i128.
            const auto wide = static_cast<i128>(a.numerator()) * b.denominator() <=>
                              static_cast<i128>(b.numerator()) * a.denominator();
            EXPECT_EQ(a <=> b, wide) << "<=> " << label;
        }
    }
}

// make reduces in 64 bits away from the most negative value; the 128-bit canonical form is
// the reference, failures included.
TEST(FractionFastPaths, MakeMatchesTheWideCanonicalForm) {
    // Every pair of parts is tried as numerator and denominator, so zero denominators and
    // INT64_MIN in either place are compared, failure texts included.
    std::vector<int64_t> parts = {0, 1, -1, 2, -2, 6, -4, 7, kMax, kMin, kMin + 1, kMax - 1, int64_t{1} << 62,
                                  -(int64_t{1} << 62), 3037000500, -3037000499};
    std::mt19937_64 rng(5);
    for (int i = 0; i < 30; ++i) {
        const int bits = 1 + static_cast<int>(rng() % 63);
        const auto common = static_cast<int64_t>(1 + rng() % 1000);
        // Integer division followed by multiplication makes v a multiple of common no larger than
        // the drawn value. The gcd reduction in make then has real factors to remove.
        const auto v = static_cast<int64_t>(rng() >> (64 - bits)) / common * common;  // shared factors
        parts.push_back(rng() % 2 ? v : -v);
    }
    for (int64_t n : parts) {
        for (int64_t d : parts) {
            EXPECT_EQ(outcome([&] { return Fraction::make(n, d); }),
                      outcome([&] { return Fraction::from_wide(WideFraction::make(n, d)); }))
                << n << "/" << d;
        }
    }
}

// parse reads plain integer texts without the general path; every text gives what the
// general path gives: the value, nothing, or the same failure.
TEST(FractionFastPaths, ParseMatchesTheGeneralPath) {
    // Both lambdas map an empty optional to "none" and a failure to its text. A text such as "1/0"
    // must therefore throw the same message on both paths, not just fail on both.
    auto result = [](std::string_view text) -> std::string {
        try {
            auto r = Fraction::parse(text);
            return r ? std::to_string(r->numerator()) + "/" + std::to_string(r->denominator()) : "none";
        } catch (const InternalFailure& e) {
            return std::string("failure: ") + e.what();
        }
    };
    auto reference = [](std::string_view text) -> std::string {
        try {
            auto r = Fraction::parse_general(text);
            return r ? std::to_string(r->numerator()) + "/" + std::to_string(r->denominator()) : "none";
        } catch (const InternalFailure& e) {
            return std::string("failure: ") + e.what();
        }
    };
    // The hand-picked texts cover boundary integers, signs, stray slashes and whitespace bytes,
    // including several Unicode spaces and the single byte 0x85.
    std::vector<std::string> texts = {
        "3/2", " 3 / 4 ", "-7", "+7", "0", "-0", "1/0", "0/0", "-3/-6", "\t5\n", "1 / 2 / 3", "1/", "/2", "+",
        "-", "", " ", "++1", "1+", "1.5", "1/2.0", "1e3", "999999999999999999", "9999999999999999999",
        "-9223372036854775808", "9223372036854775807/9223372036854775807", "123456789012345678/3",
        "\u3000" "2", "2\u3000", "3/\u00a0" "2", "1\x85", "4\v/\f2\r",
    };
    std::mt19937_64 rng(11);
    // Tokens are whole strings, so the two-byte U+00A0 is never split. 3000 texts of 0 to 8 tokens
    // are drawn from a fixed seed.
    const std::string alphabet[] = {"0", "1", "7", "9", "+", "-", "/", " ", "\t", ".", "e", "\u00a0", "x"};
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        const size_t length = rng() % 9;
        for (size_t k = 0; k < length; ++k) t += alphabet[rng() % std::size(alphabet)];
        texts.push_back(t);
    }
    for (const std::string& t : texts) EXPECT_EQ(result(t), reference(t)) << "'" << t << "'";
}

TEST(FractionFastPaths, FromFloatGivesCanonicalFractions) {
    std::mt19937_64 rng(3);
    std::vector<double> xs = {0.0, -0.0, 0.1, -0.75, 1.0 / 3, 123.456, 1e-300, 5e-324, 1e18, -1e18, 0.5, 2.0};
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns reach subnormals, huge magnitudes and every exponent. Non-finite
        // patterns are dropped; the quotient pushed next is added on every iteration.
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) xs.push_back(x);
        xs.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / (1 + rng() % 9973));
    }
    for (double x : xs) {
        const Fraction f = Fraction::from_float(x);
        // Re-making the fraction from its own parts must change nothing, which shows from_float
        // already returns a reduced form with the sign on the numerator.
        EXPECT_EQ(Fraction::make(f.numerator(), f.denominator()), f) << x;
        EXPECT_GT(f.denominator(), 0) << x;
    }
}

// Whole values take the shortcut; it must give what the walk gives, up to the edges of the
// 64-bit range, and leave everything else to the walk.
TEST(FractionFastPaths, FromFloatOfWholeValuesMatchesTheWalk) {
    // two63 is 2^63, one past INT64_MAX. Doubles near it are 1024 apart, so nextafter toward zero
    // gives 2^63 - 1024, the largest whole double that fits in int64.
    const double two63 = 9223372036854775808.0;
    std::vector<double> xs = {0.0,  -0.0,  1.0,   -1.0,  10.0, -7.0, 4503599627370496.0, -9007199254740993.0,
                              1e18, -1e18, two63, -two63, std::nextafter(two63, 0.0), -std::nextafter(two63, 0.0),
                              1e19, -1e300, HUGE_VAL, -HUGE_VAL, std::nan(""), 0.5, -2.5, 5e-324};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const int shift = static_cast<int>(rng() % 63);
        // The magnitude has 63 - shift random bits. Large values round when converted to double,
        // so both exact and rounded whole doubles reach the shortcut.
        const auto whole = static_cast<int64_t>(rng() >> (1 + shift)) * (rng() % 2 ? 1 : -1);
        xs.push_back(static_cast<double>(whole));
    }
    for (double x : xs) {
        const Fraction fast = Fraction::from_float(x);
        const Fraction walk = Fraction::from_float_general(x);
        // Parts are compared separately, so the shortcut must give the same canonical pair as
        // from_float_general and not just an equal value.
        EXPECT_EQ(fast.numerator(), walk.numerator()) << x;
        EXPECT_EQ(fast.denominator(), walk.denominator()) << x;
    }
}

// a × b + c in one step: the exact value whenever it gives one, and nothing only when the
// product or the sum has no 64-bit fraction.
TEST(FractionFastPaths, MulAddMatchesTheOperators) {
    const std::vector<Fraction> v = values();
    for (const Fraction& a : v) {
        for (const Fraction& b : v) {
            // c steps through every third value (21 of the 62), which keeps the triple loop to
            // about 80,000 cases.
            for (size_t k = 0; k < v.size(); k += 3) {
                const Fraction& c = v[k];
                const std::optional<Fraction> fast = try_mul_add(a, b, c);
                const std::string label = a.to_string() + " * " + b.to_string() + " + " + c.to_string();
                if (fast) {
                    // When the fused form gives a value, a * b + c with the separate operators
                    // must give the same text.
                    EXPECT_EQ(outcome([&] { return *fast; }), outcome([&] { return a * b + c; })) << label;
                } else {
                    const std::optional<Fraction> product = try_mul(a, b);
                    // An empty result is only allowed when try_mul fails on the product, or when
                    // try_add fails on adding c to it.
                    EXPECT_TRUE(!product || !try_add(*product, c)) << label;
                }
            }
        }
    }
}

TEST(FractionFastPaths, DivisionByZeroKeepsItsTexts) {
    // Fraction() is zero. Zero over zero and a nonzero value over zero keep their distinct
    // messages, and overflow in addition has its own fixed text.
    EXPECT_EQ(outcome([] { return Fraction() / Fraction(); }), "failure: attempt to divide by zero");
    EXPECT_EQ(outcome([] { return Fraction::make(3, 2) / Fraction(); }), "failure: denominator == 0");
    EXPECT_EQ(outcome([] { return Fraction::from_int(kMax) + Fraction::from_int(1); }),
              "failure: fraction overflow: value does not fit in 64 bits");
}

}  // namespace

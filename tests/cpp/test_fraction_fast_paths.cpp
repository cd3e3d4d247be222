// Fraction arithmetic with 64-bit intermediates against the 128-bit path it falls back to:
// the same fraction, or the same failure text, for every pair of a table of values near the
// limits of 64 bits and of random ones.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/fraction.h"

using namespace tavlora;

namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// A result as text: the fraction's parts, or the failure.
template <typename F>
std::string outcome(F f) {
    try {
        const Fraction r = f();
        return std::to_string(r.numerator()) + "/" + std::to_string(r.denominator());
    } catch (const InternalFailure& e) {
        return std::string("failure: ") + e.what();
    }
}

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
            EXPECT_EQ(outcome([&] { return a + b; }), outcome([&] { return Fraction::from_wide(a.wide() + b.wide()); }))
                << "+ " << label;
            EXPECT_EQ(outcome([&] { return a - b; }), outcome([&] { return Fraction::from_wide(a.wide() - b.wide()); }))
                << "- " << label;
            EXPECT_EQ(outcome([&] { return a * b; }), outcome([&] { return Fraction::from_wide(a.wide() * b.wide()); }))
                << "* " << label;
            EXPECT_EQ(outcome([&] { return a / b; }), outcome([&] { return Fraction::from_wide(a.wide() / b.wide()); }))
                << "/ " << label;
            const auto wide = static_cast<i128>(a.numerator()) * b.denominator() <=>
                              static_cast<i128>(b.numerator()) * a.denominator();
            EXPECT_EQ(a <=> b, wide) << "<=> " << label;
        }
    }
}

TEST(FractionFastPaths, DivisionByZeroKeepsItsTexts) {
    EXPECT_EQ(outcome([] { return Fraction() / Fraction(); }), "failure: attempt to divide by zero");
    EXPECT_EQ(outcome([] { return Fraction::make(3, 2) / Fraction(); }), "failure: denominator == 0");
    EXPECT_EQ(outcome([] { return Fraction::from_int(kMax) + Fraction::from_int(1); }),
              "failure: fraction overflow: value does not fit in 64 bits");
}

}  // namespace

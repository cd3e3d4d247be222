// Exact rational numbers: every bar position, tempo, bar length and exact time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/checked.h"

namespace tavlora {

// A fraction with 128-bit parts, always canonical. Used where exact intermediates of
// the timing formulas pass the 64-bit range before their denominators are limited.
struct WideFraction {
    i128 num = 0;
    i128 den = 1;

    static WideFraction make(i128 n, i128 d);
    friend bool operator==(const WideFraction&, const WideFraction&) = default;
};

WideFraction operator+(const WideFraction& a, const WideFraction& b);
WideFraction operator-(const WideFraction& a, const WideFraction& b);
WideFraction operator*(const WideFraction& a, const WideFraction& b);
WideFraction operator/(const WideFraction& a, const WideFraction& b);

// v / g for a g >= 1 that divides v. A power of two, the common factor of chart positions,
// is a shift (exact, so the arithmetic shift of a negative v is the quotient too).
inline int64_t divide_exact(int64_t v, int64_t g) {
    if ((g & (g - 1)) == 0) return v >> __builtin_ctzll(static_cast<uint64_t>(g));
    return v / g;
}

class Fraction {
public:
    constexpr Fraction() = default;

    // Canonical form of n/d; d == 0 fails with "denominator == 0". Inline: the result stays in
    // registers.
    static Fraction make(int64_t n, int64_t d) {
        // Away from the most negative value both parts and their negations fit in 64 bits, so
        // the 128-bit form is needed only there.
        if (n == INT64_MIN || d == INT64_MIN || d == 0) return make_wide(n, d);
        const auto g = static_cast<int64_t>(gcd_magnitude(magnitude(n), magnitude(d)));  // >= 1
        n = divide_exact(n, g);
        d = divide_exact(d, g);
        if (n == 0) return Fraction();
        return d < 0 ? Fraction(-n, -d) : Fraction(n, d);
    }
    // make through 128-bit parts: the reference, and the path at the most negative value.
    static Fraction make_wide(int64_t n, int64_t d);
    static constexpr Fraction from_int(int64_t i) { return Fraction(i, 1); }
    // Continued-fraction approximation; never fails.
    static Fraction from_float(double x);
    // from_float without its shortcut for whole values: the reference it is tested against.
    static Fraction from_float_general(double x);
    // Text forms "n/d", "n" or a float literal; nothing when the text does not read.
    // A zero denominator fails with "denominator == 0".
    static std::optional<Fraction> parse(std::string_view text);
    // parse without its shortcut for plain integer texts: the reference it is tested against.
    static std::optional<Fraction> parse_general(std::string_view text);
    // Exact narrowing of a wide value; fails when a part does not fit in 64 bits. Inline: the
    // readers build every note position through it.
    static Fraction from_wide(const WideFraction& w) {
        if (w.num > INT64_MAX || w.num < INT64_MIN || w.den > INT64_MAX) {
            fail("fraction overflow: value does not fit in 64 bits");
        }
        return Fraction(static_cast<int64_t>(w.num), static_cast<int64_t>(w.den));
    }

    constexpr int64_t numerator() const { return num_; }
    constexpr int64_t denominator() const { return den_; }
    constexpr bool is_zero() const { return num_ == 0; }
    constexpr bool is_integer() const { return den_ == 1; }

    WideFraction wide() const { return WideFraction{num_, den_}; }

    Fraction floor() const;
    Fraction ceil() const;
    Fraction trunc() const;
    double to_float() const { return static_cast<double>(num_) / static_cast<double>(den_); }
    Fraction limit_denominator(int64_t max) const;
    // "{n}." / "{n}/{d}" / "{t}.+{r}/{d}"
    std::string to_string() const;

    friend constexpr bool operator==(const Fraction&, const Fraction&) = default;
    friend std::strong_ordering operator<=>(const Fraction& a, const Fraction& b);

private:
    constexpr Fraction(int64_t n, int64_t d) : num_(n), den_(d) {}
    int64_t num_ = 0;
    int64_t den_ = 1;
};

// Which arithmetic where. These operators give a 64-bit Fraction and fail ("fraction overflow")
// when the exact result has none: use them for a value that is stored as 64 bits (a note's
// bar, an event, a lyric word) or one proven to fit. Anything worked out on the way to a float
// or a limited value (distances between bars, beat positions, times, the drawing's intervals)
// is an Exact (core/exact.h), 64-bit while it fits and unbounded beyond, converted once at the
// end. Bars before 0 keep denominators near 2^52, and limiting may leave a negative value
// whole: such intermediates pass 64 bits on ordinary charts.
Fraction operator+(const Fraction& a, const Fraction& b);
Fraction operator-(const Fraction& a, const Fraction& b);
Fraction operator*(const Fraction& a, const Fraction& b);
Fraction operator/(const Fraction& a, const Fraction& b);

// a × b + c when it has a 64-bit fraction (64-bit, then 128-bit intermediates); nothing when
// either leaves its range.
std::optional<Fraction> try_mul_add(const Fraction& a, const Fraction& b, const Fraction& c);

// Closest fraction to a wide value with denominator at most max, with the same steps,
// rounding directions and tie-breaks as Fraction::limit_denominator.
Fraction limit_denominator(const WideFraction& value, int64_t max);

// Hash of the two 64-bit words, for the timing caches.
struct FractionHash {
    size_t operator()(const Fraction& f) const noexcept {
        uint64_t h = static_cast<uint64_t>(f.numerator()) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(f.denominator()) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

}  // namespace tavlora

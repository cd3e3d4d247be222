// Exact rationals of any size, for intermediates that may leave 64 bits.
//
// The 64-bit Fraction (and its 128-bit intermediates) is the fast form of every value; GMP
// carries the rare remainder, so a result is the exact rational whatever the size of the
// steps before it. Only a final value that has no 64-bit fraction fails.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/fraction.h"

namespace tavlora {

mpz_class to_mpz(i128 v);
mpq_class to_mpq(const Fraction& f);
mpq_class to_mpq(const WideFraction& w);
// The value in 128 bits, when both parts fit.
std::optional<WideFraction> to_wide(const mpq_class& q);
// Nearest double, ties to even: the rounding of every integer-to-double conversion here.
double to_double(const mpz_class& v);
// Numerator and denominator each converted, then one division, as Fraction::to_float.
double to_float(const mpq_class& q);
// The 64-bit fraction of an exact value; fails when it has none.
Fraction narrow(const mpq_class& q);
// Fraction::limit_denominator over values of any size: the same walk, rounding directions
// and tie-break, only in bigger integers. Fails when the chosen bound has no 64-bit fraction.
Fraction limit_denominator(const mpq_class& value, int64_t max);

class Exact;
// The same, kept exact when the chosen bound has no 64-bit fraction (a negative value
// comes back whole).
Exact limit_exact(const WideFraction& value, int64_t max);
Exact limit_exact(const mpq_class& value, int64_t max);

// Exact a op b in 128 bits; nothing when an intermediate leaves them. b != 0 for wide_div.
std::optional<WideFraction> wide_add(const WideFraction& a, const WideFraction& b, int sign);
std::optional<WideFraction> wide_mul(const WideFraction& a, const WideFraction& b);
std::optional<WideFraction> wide_div(const WideFraction& a, const WideFraction& b);

// Exact a op b when it has a 64-bit fraction, computed with 64-bit and then 128-bit
// intermediates; nothing when either leaves its range (the caller goes to GMP). Division
// by zero fails with the texts of Fraction's division.
std::optional<Fraction> try_add(const Fraction& a, const Fraction& b);
std::optional<Fraction> try_sub(const Fraction& a, const Fraction& b);
std::optional<Fraction> try_mul(const Fraction& a, const Fraction& b);
std::optional<Fraction> try_div(const Fraction& a, const Fraction& b);

// An exact intermediate: a Fraction while it fits, a GMP rational beyond.
class Exact {
public:
    Exact() = default;
    Exact(const Fraction& f) : v_(f) {}  // NOLINT: a Fraction is an exact value
    // Kept as a Fraction when it fits.
    explicit Exact(const mpq_class& q);
    explicit Exact(const WideFraction& w);

    const Fraction* small() const { return std::get_if<Fraction>(&v_); }
    mpq_class big() const;
    double to_float() const;
    Fraction limit_denominator(int64_t max) const;
    Exact limit_exact(int64_t max) const;
    // The 64-bit fraction; fails when the value has none.
    Fraction fraction() const;

    friend Exact operator+(const Exact& a, const Exact& b);
    friend Exact operator-(const Exact& a, const Exact& b);
    friend Exact operator*(const Exact& a, const Exact& b);
    friend Exact operator/(const Exact& a, const Exact& b);
    friend std::strong_ordering operator<=>(const Exact& a, const Exact& b);
    friend bool operator==(const Exact& a, const Exact& b) { return (a <=> b) == 0; }

private:
    std::variant<Fraction, mpq_class> v_;
};

}  // namespace tavlora

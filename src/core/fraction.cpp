#include "core/fraction.h"

#include <charconv>
#include <cmath>

#include "text/decimal.h"
#include "text/unicode.h"

namespace tavlora {

namespace {

// Canonical form of n/d over 128-bit parts.
WideFraction canonical(i128 n, i128 d) {
    if (d == 0) fail("denominator == 0");
    if (n == 0) return WideFraction{0, 1};
    if (n == d) return WideFraction{1, 1};
    u128 g = gcd_magnitude(magnitude(n), magnitude(d));
    // g divides both parts; when a part is the most negative value, g is a power of two
    // and the quotient is exact, so divide magnitudes to stay defined.
    auto divide = [g](i128 v) -> i128 {
        u128 q = magnitude(v) / g;
        return v < 0 ? -static_cast<i128>(q) : static_cast<i128>(q);
    };
    if (g > 1) {
        n = divide(n);
        d = divide(d);
    }
    if (d < 0) {
        n = checked::neg(n);
        d = checked::neg(d);
    }
    return WideFraction{n, d};
}

i128 gcd128(i128 a, i128 b) {
    u128 g = gcd_magnitude(magnitude(a), magnitude(b));
    if (g > static_cast<u128>(kI128Max)) fail("attempt to divide with overflow");
    return static_cast<i128>(g);
}

int64_t saturate_to_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);  // truncation toward zero
}

// The best-approximation walk shared by the 64-bit and the wide form; T is the integer type
// of the value's parts, arithmetic is checked in T.
template <typename T>
Fraction limit_impl(T N, T D, int64_t max) {
    T tmax = static_cast<T>(max);
    T p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    T n = N, d = D;
    for (;;) {
        T a = checked::div(n, d);
        T q2 = checked::add(q0, checked::mul(a, q1));
        if (q2 > tmax) break;
        T np1 = checked::add(p0, checked::mul(a, p1));
        p0 = p1;
        q0 = q1;
        p1 = np1;
        q1 = q2;
        T nd = checked::sub(n, checked::mul(a, d));
        n = d;
        d = nd;
        if (d == 0) break;
    }
    T k = checked::div(checked::sub(tmax, q0), q1);
    WideFraction b1 = canonical(checked::add(p0, checked::mul(k, p1)), checked::add(q0, checked::mul(k, q1)));
    WideFraction b2 = canonical(p1, q1);
    double x = static_cast<double>(N) / static_cast<double>(D);
    double f1 = static_cast<double>(b1.num) / static_cast<double>(b1.den);
    double f2 = static_cast<double>(b2.num) / static_cast<double>(b2.den);
    if (std::fabs(f2 - x) <= std::fabs(f1 - x)) return Fraction::from_wide(b2);
    return Fraction::from_wide(b1);
}

}  // namespace

// ---- WideFraction ----

WideFraction WideFraction::make(i128 n, i128 d) { return canonical(n, d); }

WideFraction operator+(const WideFraction& a, const WideFraction& b) {
    if (a.den == b.den) return canonical(checked::add(a.num, b.num), a.den);
    i128 g = gcd128(a.den, b.den);
    i128 m = checked::mul(a.den, b.den / g);
    return canonical(checked::add(checked::mul(a.num, m / a.den), checked::mul(b.num, m / b.den)), m);
}

WideFraction operator-(const WideFraction& a, const WideFraction& b) {
    if (a.den == b.den) return canonical(checked::sub(a.num, b.num), a.den);
    i128 g = gcd128(a.den, b.den);
    i128 m = checked::mul(a.den, b.den / g);
    return canonical(checked::sub(checked::mul(a.num, m / a.den), checked::mul(b.num, m / b.den)), m);
}

WideFraction operator*(const WideFraction& a, const WideFraction& b) {
    i128 g1 = gcd128(a.num, b.den);  // denominators are positive, so both gcds are too
    i128 g2 = gcd128(a.den, b.num);
    i128 n = checked::mul(checked::div(a.num, g1), checked::div(b.num, g2));
    i128 d = checked::mul(checked::div(a.den, g2), checked::div(b.den, g1));
    return canonical(n, d);
}

WideFraction operator/(const WideFraction& a, const WideFraction& b) {
    i128 g1 = gcd128(a.num, b.num);  // 0 only when both are zero
    i128 g2 = gcd128(a.den, b.den);
    i128 n = checked::mul(checked::div(a.num, g1), checked::div(b.den, g2));
    i128 d = checked::mul(checked::div(a.den, g2), checked::div(b.num, g1));
    return canonical(n, d);
}

// ---- Fraction ----

Fraction Fraction::make(int64_t n, int64_t d) { return from_wide(canonical(n, d)); }

// The four operations first try 64-bit intermediates and fall back to the 128-bit ones when
// one would overflow. The canonical form of an exact value is unique, so both give the same
// fraction; every failure (a result beyond 64 bits, a division by zero) comes from the
// 128-bit path with its own text.
namespace {

// n / d in lowest terms, d > 0.
Fraction reduced(int64_t n, int64_t d) {
    const int64_t g = static_cast<int64_t>(gcd_magnitude(magnitude(n), static_cast<uint64_t>(d)));  // 1 <= g <= d
    return Fraction::from_wide(WideFraction{n / g, d / g});
}

}  // namespace

Fraction operator+(const Fraction& a, const Fraction& b) {
    int64_t x = 0, y = 0, n = 0, d = 0;
    if (a.denominator() == b.denominator()) {
        if (!__builtin_add_overflow(a.numerator(), b.numerator(), &n)) return reduced(n, a.denominator());
    } else if (!__builtin_mul_overflow(a.numerator(), b.denominator(), &x) &&
               !__builtin_mul_overflow(b.numerator(), a.denominator(), &y) && !__builtin_add_overflow(x, y, &n) &&
               !__builtin_mul_overflow(a.denominator(), b.denominator(), &d)) {
        return reduced(n, d);
    }
    return Fraction::from_wide(a.wide() + b.wide());
}

Fraction operator-(const Fraction& a, const Fraction& b) {
    int64_t x = 0, y = 0, n = 0, d = 0;
    if (a.denominator() == b.denominator()) {
        if (!__builtin_sub_overflow(a.numerator(), b.numerator(), &n)) return reduced(n, a.denominator());
    } else if (!__builtin_mul_overflow(a.numerator(), b.denominator(), &x) &&
               !__builtin_mul_overflow(b.numerator(), a.denominator(), &y) && !__builtin_sub_overflow(x, y, &n) &&
               !__builtin_mul_overflow(a.denominator(), b.denominator(), &d)) {
        return reduced(n, d);
    }
    return Fraction::from_wide(a.wide() - b.wide());
}

// With each numerator reduced against the other denominator, the product is in lowest terms.
Fraction operator*(const Fraction& a, const Fraction& b) {
    if (a.numerator() != INT64_MIN && b.numerator() != INT64_MIN) {
        // Both gcds lie between 1 and a (positive) denominator.
        const auto g1 = static_cast<int64_t>(gcd_magnitude(magnitude(a.numerator()), static_cast<uint64_t>(b.denominator())));
        const auto g2 = static_cast<int64_t>(gcd_magnitude(static_cast<uint64_t>(a.denominator()), magnitude(b.numerator())));
        int64_t n = 0, d = 0;
        if (!__builtin_mul_overflow(a.numerator() / g1, b.numerator() / g2, &n) &&
            !__builtin_mul_overflow(a.denominator() / g2, b.denominator() / g1, &d)) {
            return Fraction::from_wide(WideFraction{n, d});
        }
    }
    return Fraction::from_wide(a.wide() * b.wide());
}

// Likewise, with the divisor's numerator as a denominator; a zero divisor takes the 128-bit
// path, which fails with the texts of 0/0 and n/0.
Fraction operator/(const Fraction& a, const Fraction& b) {
    if (b.numerator() != 0 && a.numerator() != INT64_MIN && b.numerator() != INT64_MIN) {
        const auto g1 = static_cast<int64_t>(gcd_magnitude(magnitude(a.numerator()), magnitude(b.numerator())));
        const auto g2 =
            static_cast<int64_t>(gcd_magnitude(static_cast<uint64_t>(a.denominator()), static_cast<uint64_t>(b.denominator())));
        int64_t n = 0, d = 0;
        if (!__builtin_mul_overflow(a.numerator() / g1, b.denominator() / g2, &n) &&
            !__builtin_mul_overflow(a.denominator() / g2, b.numerator() / g1, &d) && n != INT64_MIN && d != INT64_MIN) {
            if (d < 0) {
                n = -n;
                d = -d;
            }
            return Fraction::from_wide(WideFraction{n, d});
        }
    }
    return Fraction::from_wide(a.wide() / b.wide());
}

std::strong_ordering operator<=>(const Fraction& a, const Fraction& b) {
    if (a.den_ == b.den_) return a.num_ <=> b.num_;
    // Both denominators are positive and the products fit in 127 bits.
    return static_cast<i128>(a.num_) * b.den_ <=> static_cast<i128>(b.num_) * a.den_;
}

Fraction Fraction::trunc() const { return Fraction(num_ / den_, 1); }

Fraction Fraction::floor() const {
    if (num_ >= 0) return trunc();
    return Fraction(checked::narrow((static_cast<i128>(num_) - den_ + 1) / den_), 1);
}

Fraction Fraction::ceil() const {
    if (num_ < 0) return trunc();
    return Fraction(checked::narrow((static_cast<i128>(num_) + den_ - 1) / den_), 1);
}

Fraction Fraction::from_float(double x) {
    if (std::isnan(x)) return Fraction();
    const bool negative = std::signbit(x);
    const double v = std::fabs(x);
    constexpr double two63 = 9223372036854775808.0;
    auto fallback = [x]() { return Fraction(saturate_to_i64(x), 1); };
    if (v > two63) return fallback();
    double q = v;
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    for (int iter = 0; iter < 30; ++iter) {
        if (!(q < two63)) break;
        int64_t a = static_cast<int64_t>(q);  // q >= 0, so this truncates toward zero
        double f = q - static_cast<double>(a);
        // Stop when a·p1 + p0 or a·q1 + q0 would pass 2^63 - 1 (all terms are non-negative).
        int64_t p, r;
        if (__builtin_mul_overflow(a, p1, &p) || __builtin_add_overflow(p, p0, &p) ||
            __builtin_mul_overflow(a, q1, &r) || __builtin_add_overflow(r, q0, &r)) {
            break;
        }
        p0 = p1;
        q0 = q1;
        // Successive convergents are coprime (p1·q0 − p0·q1 = ±1), so dividing by their gcd
        // would change nothing.
        p1 = p;
        q1 = r;
        if (std::fabs(static_cast<double>(p) / static_cast<double>(r) - v) < 1e-19) break;
        if (f < 1.0842021724855044e-19) break;
        q = 1.0 / f;
    }
    if (q1 == 0) return fallback();
    Fraction result = make(p1, q1);
    if (negative) result = Fraction(checked::neg(result.num_), result.den_);
    return result;
}

std::optional<Fraction> Fraction::parse(std::string_view text) {
    std::string_view s = unicode::trim(text);
    size_t slash = s.find('/');
    if (slash != std::string_view::npos) {
        auto n = decimal::parse_i64(unicode::trim(s.substr(0, slash)));
        auto d = decimal::parse_i64(unicode::trim(s.substr(slash + 1)));
        if (!n || !d) return std::nullopt;
        return make(*n, *d);
    }
    if (auto i = decimal::parse_i64(s)) return from_int(*i);
    if (auto f = decimal::parse_f64(s)) return from_float(*f);
    return std::nullopt;
}

Fraction Fraction::limit_denominator(int64_t max) const {
    if (den_ <= max) return *this;
    return limit_impl<int64_t>(num_, den_, max);
}

Fraction limit_denominator(const WideFraction& value, int64_t max) {
    if (value.den <= max) return Fraction::from_wide(value);
    return limit_impl<i128>(value.num, value.den, max);
}

std::string Fraction::to_string() const {
    if (den_ == 1) return std::to_string(num_) + ".";
    int64_t t = num_ / den_;
    if (t == 0) return std::to_string(num_) + "/" + std::to_string(den_);
    int64_t r = num_ - t * den_;  // |r| < den, same sign as the value
    return std::to_string(t) + ".+" + std::to_string(r) + "/" + std::to_string(den_);
}

}  // namespace tavlora

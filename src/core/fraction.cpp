#include "core/fraction.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/exact.h"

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

// The best-approximation walk in a fixed-width integer type T, every step checked. Gives
// nothing when a step leaves T; the caller then walks again in wider integers, and since the
// steps are the same, a walk that completes gives the same result in every width.
template <typename T>
std::optional<WideFraction> limit_walk(T N, T D, int64_t max) {
    const T tmax = static_cast<T>(max);
    T p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    T n = N, d = D;
    bool overflow = false;
    auto mul = [&overflow](T a, T b) {
        T r;
        overflow |= __builtin_mul_overflow(a, b, &r);
        return r;
    };
    auto add = [&overflow](T a, T b) {
        T r;
        overflow |= __builtin_add_overflow(a, b, &r);
        return r;
    };
    auto sub = [&overflow](T a, T b) {
        T r;
        overflow |= __builtin_sub_overflow(a, b, &r);
        return r;
    };
    // Truncating division; MIN / -1 is the one quotient that leaves T.
    auto div = [&overflow](T a, T b) -> T {
        if (b == -1) {
            if (a == std::numeric_limits<T>::min()) {
                overflow = true;
                return 0;
            }
            return -a;
        }
        return a / b;
    };
    for (;;) {
        T a = div(n, d);
        T q2 = add(q0, mul(a, q1));
        if (overflow) return std::nullopt;
        if (q2 > tmax) break;
        T np1 = add(p0, mul(a, p1));
        p0 = p1;
        q0 = q1;
        p1 = np1;
        q1 = q2;
        T nd = sub(n, mul(a, d));
        if (overflow) return std::nullopt;
        n = d;
        d = nd;
        if (d == 0) break;
    }
    if (q1 == 0) fail("attempt to divide by zero");
    T k = div(sub(tmax, q0), q1);
    T n1 = add(p0, mul(k, p1));
    T d1 = add(q0, mul(k, q1));
    if (overflow) return std::nullopt;
    auto try_canonical = [](T cn, T cd) -> std::optional<WideFraction> {
        if (cd == 0) fail("denominator == 0");
        const i128 wn = cn, wd = cd;
        if (wn == kI128Min || wd == kI128Min) return std::nullopt;  // only reachable for T = i128
        return canonical(wn, wd);
    };
    std::optional<WideFraction> b1 = try_canonical(n1, d1);
    std::optional<WideFraction> b2 = try_canonical(p1, q1);
    if (!b1 || !b2) return std::nullopt;
    double x = static_cast<double>(N) / static_cast<double>(D);
    double f1 = static_cast<double>(b1->num) / static_cast<double>(b1->den);
    double f2 = static_cast<double>(b2->num) / static_cast<double>(b2->den);
    if (std::fabs(f2 - x) <= std::fabs(f1 - x)) return b2;
    return b1;
}

// The same walk in unbounded integers.
mpq_class limit_walk_big(const mpz_class& N, const mpz_class& D, int64_t max) {
    const mpz_class tmax(static_cast<long>(max));
    mpz_class p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    mpz_class n = N, d = D, a, q2, t;
    for (;;) {
        mpz_tdiv_q(a.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
        q2 = q0 + a * q1;
        if (q2 > tmax) break;
        t = p0 + a * p1;
        p0 = p1;
        q0 = q1;
        p1 = t;
        q1 = q2;
        t = n - a * d;
        n = d;
        d = t;
        if (d == 0) break;
    }
    if (q1 == 0) fail("attempt to divide by zero");
    mpz_class k;
    t = tmax - q0;
    mpz_tdiv_q(k.get_mpz_t(), t.get_mpz_t(), q1.get_mpz_t());
    mpz_class d1 = q0 + k * q1;
    if (d1 == 0 || q1 == 0) fail("denominator == 0");
    mpq_class b1(p0 + k * p1, d1);
    mpq_class b2(p1, q1);
    b1.canonicalize();
    b2.canonicalize();
    const double x = to_double(N) / to_double(D);
    if (std::fabs(to_float(b2) - x) <= std::fabs(to_float(b1) - x)) return b2;
    return b1;
}

// 128-bit steps that report overflow instead of failing: the caller goes to GMP.
struct WideOps {
    bool overflow = false;
    i128 mul(i128 a, i128 b) {
        i128 r;
        overflow |= __builtin_mul_overflow(a, b, &r);
        return r;
    }
    i128 add(i128 a, i128 b) {
        i128 r;
        overflow |= __builtin_add_overflow(a, b, &r);
        return r;
    }
    i128 sub(i128 a, i128 b) {
        i128 r;
        overflow |= __builtin_sub_overflow(a, b, &r);
        return r;
    }
    // gcd of parts that are not both the most negative value or zero with it.
    i128 gcd(i128 a, i128 b) {
        u128 g = gcd_magnitude(magnitude(a), magnitude(b));
        if (g > static_cast<u128>(kI128Max)) {
            overflow = true;
            return 1;
        }
        return static_cast<i128>(g);
    }
    static i128 div(i128 a, i128 b) { return b == -1 ? -a : a / b; }  // b divides a, a > MIN
    std::optional<WideFraction> result(i128 n, i128 d) const {
        if (overflow || n == kI128Min || d == kI128Min) return std::nullopt;
        return canonical(n, d);
    }
};

}  // namespace

// Exact sum or difference in 128 bits (sign = +1 or -1).
std::optional<WideFraction> wide_add(const WideFraction& a, const WideFraction& b, int sign) {
    WideOps o;
    if (a.den == b.den) return o.result(sign > 0 ? o.add(a.num, b.num) : o.sub(a.num, b.num), a.den);
    const i128 g = o.gcd(a.den, b.den);
    const i128 m = o.mul(a.den, b.den / g);
    if (o.overflow) return std::nullopt;
    const i128 x = o.mul(a.num, m / a.den);
    const i128 y = o.mul(b.num, m / b.den);
    return o.result(sign > 0 ? o.add(x, y) : o.sub(x, y), m);
}

std::optional<WideFraction> wide_mul(const WideFraction& a, const WideFraction& b) {
    if (a.num == kI128Min || b.num == kI128Min) return std::nullopt;
    WideOps o;
    const i128 g1 = o.gcd(a.num, b.den);
    const i128 g2 = o.gcd(a.den, b.num);
    if (o.overflow) return std::nullopt;
    const i128 n = o.mul(WideOps::div(a.num, g1), WideOps::div(b.num, g2));
    const i128 d = o.mul(WideOps::div(a.den, g2), WideOps::div(b.den, g1));
    return o.result(n, d);
}

// b != 0.
std::optional<WideFraction> wide_div(const WideFraction& a, const WideFraction& b) {
    if (a.num == kI128Min || b.num == kI128Min) return std::nullopt;
    WideOps o;
    const i128 g1 = o.gcd(a.num, b.num);
    const i128 g2 = o.gcd(a.den, b.den);
    if (o.overflow) return std::nullopt;
    const i128 n = o.mul(WideOps::div(a.num, g1), WideOps::div(b.den, g2));
    const i128 d = o.mul(WideOps::div(a.den, g2), WideOps::div(b.num, g1));
    return o.result(n, d);
}

namespace {

std::optional<Fraction> fits64(const std::optional<WideFraction>& w) {
    if (!w || w->num > INT64_MAX || w->num < INT64_MIN || w->den > INT64_MAX) return std::nullopt;
    return Fraction::from_wide(*w);
}

// The texts of a division by zero: 0/0 and n/0.
void check_divisor(const Fraction& a, const Fraction& b) {
    if (!b.is_zero()) return;
    if (a.is_zero()) fail("attempt to divide by zero");
    fail("denominator == 0");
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

Fraction Fraction::make_wide(int64_t n, int64_t d) { return from_wide(canonical(n, d)); }

// The four operations first try 64-bit intermediates, then 128-bit ones, and only when those
// overflow too the unbounded ones. The canonical form of an exact value is unique, so every
// path gives the same fraction; only a result beyond 64 bits fails.
namespace {

// n / d in lowest terms, d > 0.
Fraction reduced(int64_t n, int64_t d) {
    const int64_t g = static_cast<int64_t>(gcd_magnitude(magnitude(n), static_cast<uint64_t>(d)));  // 1 <= g <= d
    return Fraction::from_wide(WideFraction{divide_exact(n, g), divide_exact(d, g)});
}

// An integer plus a canonical n/d is (i·d + n)/d, already in lowest terms: gcd(i·d + n, d) =
// gcd(n, d) = 1.
inline bool add_integer64(int64_t i, const Fraction& b, Fraction& out) {
    int64_t n = 0;
    if (__builtin_mul_overflow(i, b.denominator(), &n) || __builtin_add_overflow(n, b.numerator(), &n)) return false;
    out = Fraction::from_wide(WideFraction{n, b.denominator()});
    return true;
}

// The 64-bit paths: false when an intermediate overflows.
inline bool add64(const Fraction& a, const Fraction& b, Fraction& out) {
    int64_t x = 0, y = 0, n = 0, d = 0;
    if (a.denominator() == 1 && b.denominator() != 1) return add_integer64(a.numerator(), b, out);
    if (b.denominator() == 1 && a.denominator() != 1) return add_integer64(b.numerator(), a, out);
    if (a.denominator() == b.denominator()) {
        if (__builtin_add_overflow(a.numerator(), b.numerator(), &n)) return false;
        out = reduced(n, a.denominator());
        return true;
    }
    if (__builtin_mul_overflow(a.numerator(), b.denominator(), &x) ||
        __builtin_mul_overflow(b.numerator(), a.denominator(), &y) || __builtin_add_overflow(x, y, &n) ||
        __builtin_mul_overflow(a.denominator(), b.denominator(), &d)) {
        return false;
    }
    out = reduced(n, d);
    return true;
}

inline bool sub64(const Fraction& a, const Fraction& b, Fraction& out) {
    int64_t x = 0, y = 0, n = 0, d = 0;
    if (a.denominator() == b.denominator()) {
        if (__builtin_sub_overflow(a.numerator(), b.numerator(), &n)) return false;
        out = reduced(n, a.denominator());
        return true;
    }
    if (__builtin_mul_overflow(a.numerator(), b.denominator(), &x) ||
        __builtin_mul_overflow(b.numerator(), a.denominator(), &y) || __builtin_sub_overflow(x, y, &n) ||
        __builtin_mul_overflow(a.denominator(), b.denominator(), &d)) {
        return false;
    }
    out = reduced(n, d);
    return true;
}

// With each numerator reduced against the other denominator, the product is in lowest terms.
inline bool mul64(const Fraction& a, const Fraction& b, Fraction& out) {
    if (a.numerator() == INT64_MIN || b.numerator() == INT64_MIN) return false;
    // Both gcds lie between 1 and a (positive) denominator.
    const auto g1 = static_cast<int64_t>(gcd_magnitude(magnitude(a.numerator()), static_cast<uint64_t>(b.denominator())));
    const auto g2 = static_cast<int64_t>(gcd_magnitude(static_cast<uint64_t>(a.denominator()), magnitude(b.numerator())));
    int64_t n = 0, d = 0;
    if (__builtin_mul_overflow(divide_exact(a.numerator(), g1), divide_exact(b.numerator(), g2), &n) ||
        __builtin_mul_overflow(divide_exact(a.denominator(), g2), divide_exact(b.denominator(), g1), &d)) {
        return false;
    }
    out = Fraction::from_wide(WideFraction{n, d});
    return true;
}

// Likewise, with the divisor's numerator as a denominator; b != 0.
inline bool div64(const Fraction& a, const Fraction& b, Fraction& out) {
    if (a.numerator() == INT64_MIN || b.numerator() == INT64_MIN) return false;
    const auto g1 = static_cast<int64_t>(gcd_magnitude(magnitude(a.numerator()), magnitude(b.numerator())));
    const auto g2 =
        static_cast<int64_t>(gcd_magnitude(static_cast<uint64_t>(a.denominator()), static_cast<uint64_t>(b.denominator())));
    int64_t n = 0, d = 0;
    if (__builtin_mul_overflow(a.numerator() / g1, b.denominator() / g2, &n) ||
        __builtin_mul_overflow(a.denominator() / g2, b.numerator() / g1, &d) || n == INT64_MIN || d == INT64_MIN) {
        return false;
    }
    if (d < 0) {
        n = -n;
        d = -d;
    }
    out = Fraction::from_wide(WideFraction{n, d});
    return true;
}

}  // namespace

std::optional<Fraction> try_add(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (add64(a, b, r)) return r;
    return fits64(wide_add(a.wide(), b.wide(), +1));
}

std::optional<Fraction> try_sub(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (sub64(a, b, r)) return r;
    return fits64(wide_add(a.wide(), b.wide(), -1));
}

std::optional<Fraction> try_mul(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (mul64(a, b, r)) return r;
    return fits64(wide_mul(a.wide(), b.wide()));
}

std::optional<Fraction> try_mul_add(const Fraction& a, const Fraction& b, const Fraction& c) {
    Fraction product, sum;
    if (mul64(a, b, product) && add64(product, c, sum)) return sum;
    if (auto p = try_mul(a, b)) return try_add(*p, c);
    return std::nullopt;
}

std::optional<Fraction> try_div(const Fraction& a, const Fraction& b) {
    check_divisor(a, b);
    Fraction r;
    if (div64(a, b, r)) return r;
    return fits64(wide_div(a.wide(), b.wide()));
}

// Past 64 bits: 128-bit steps, then unbounded ones; only the result must fit.
Fraction operator+(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (add64(a, b, r)) return r;
    if (auto w = fits64(wide_add(a.wide(), b.wide(), +1))) return *w;
    return narrow(to_mpq(a) + to_mpq(b));
}

Fraction operator-(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (sub64(a, b, r)) return r;
    if (auto w = fits64(wide_add(a.wide(), b.wide(), -1))) return *w;
    return narrow(to_mpq(a) - to_mpq(b));
}

Fraction operator*(const Fraction& a, const Fraction& b) {
    Fraction r;
    if (mul64(a, b, r)) return r;
    if (auto w = fits64(wide_mul(a.wide(), b.wide()))) return *w;
    return narrow(to_mpq(a) * to_mpq(b));
}

Fraction operator/(const Fraction& a, const Fraction& b) {
    check_divisor(a, b);
    Fraction r;
    if (div64(a, b, r)) return r;
    if (auto w = fits64(wide_div(a.wide(), b.wide()))) return *w;
    return narrow(to_mpq(a) / to_mpq(b));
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
    // A whole value below 2^63 is its own first convergent, and the walk stops there.
    if (std::fabs(x) < 9223372036854775808.0) {
        const auto whole = static_cast<int64_t>(x);
        if (static_cast<double>(whole) == x) return Fraction(whole, 1);
    }
    return from_float_general(x);
}

Fraction Fraction::from_float_general(double x) {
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
        // p / 1.0 is p exactly, and r is 1 in the first step: no division there.
        const double ratio = r == 1 ? static_cast<double>(p) : static_cast<double>(p) / static_cast<double>(r);
        if (std::fabs(ratio - v) < 1e-19) break;
        if (f < 1.0842021724855044e-19) break;
        q = 1.0 / f;
    }
    if (q1 == 0) return fallback();
    // Convergents are coprime and q1 > 0 here, so p1/q1 is already canonical.
    return Fraction(negative ? checked::neg(p1) : p1, q1);
}

namespace {

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The common texts ("3/2", " 7 ", "-1 / 4"): ASCII blanks around one integer, or two joined by
// "/", each of at most 18 digits (no bound to check). Anything else, even text that would
// parse, gives nothing here and takes the general path.
std::optional<Fraction> parse_simple(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    int64_t parts[2] = {0, 1};
    int count = 0;
    for (;;) {
        while (p != end && is_ascii_blank(*p)) ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        const char* const digits = p;
        int64_t value = 0;
        while (p != end && p - digits < 18 && static_cast<unsigned char>(*p - '0') < 10) value = value * 10 + (*p++ - '0');
        if (p == digits || (p != end && static_cast<unsigned char>(*p - '0') < 10)) return std::nullopt;
        parts[count++] = negative ? -value : value;
        while (p != end && is_ascii_blank(*p)) ++p;
        if (p == end) break;
        if (*p != '/' || count == 2) return std::nullopt;
        ++p;
    }
    if (count == 1) return Fraction::from_int(parts[0]);
    return Fraction::make(parts[0], parts[1]);
}

}  // namespace

std::optional<Fraction> Fraction::parse(std::string_view text) {
    if (auto simple = parse_simple(text)) return simple;
    return parse_general(text);
}

std::optional<Fraction> Fraction::parse_general(std::string_view text) {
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
    if (auto r = limit_walk<int64_t>(num_, den_, max)) return from_wide(*r);
    if (auto r = limit_walk<i128>(num_, den_, max)) return from_wide(*r);
    return narrow(limit_walk_big(mpz_class(static_cast<long>(num_)), mpz_class(static_cast<long>(den_)), max));
}

Exact limit_exact(const WideFraction& value, int64_t max) {
    if (value.den <= max) return Exact(value);
    // 64-bit parts take the 64-bit walk first, as Fraction::limit_denominator does: the
    // drawing limits its intermediates this way.
    if (value.num <= INT64_MAX && value.num >= INT64_MIN && value.den <= INT64_MAX) {
        if (auto r = limit_walk<int64_t>(static_cast<int64_t>(value.num), static_cast<int64_t>(value.den), max)) {
            return Exact(*r);
        }
    }
    if (auto r = limit_walk<i128>(value.num, value.den, max)) return Exact(*r);
    return Exact(limit_walk_big(to_mpz(value.num), to_mpz(value.den), max));
}

Exact limit_exact(const mpq_class& value, int64_t max) {
    if (value.get_den() <= max) return Exact(value);
    if (std::optional<WideFraction> w = to_wide(value)) return limit_exact(*w, max);
    return Exact(limit_walk_big(value.get_num(), value.get_den(), max));
}

Fraction limit_denominator(const WideFraction& value, int64_t max) { return limit_exact(value, max).fraction(); }

Fraction limit_denominator(const mpq_class& value, int64_t max) { return limit_exact(value, max).fraction(); }

// ---- Unbounded values ----

mpz_class to_mpz(i128 v) {
    const u128 m = magnitude(v);
    mpz_class r(static_cast<unsigned long>(static_cast<uint64_t>(m >> 64)));
    r <<= 64;
    r += static_cast<unsigned long>(static_cast<uint64_t>(m));
    if (v < 0) r = -r;
    return r;
}

mpq_class to_mpq(const Fraction& f) {
    mpq_class q;
    mpz_set_si(mpq_numref(q.get_mpq_t()), static_cast<long>(f.numerator()));
    mpz_set_si(mpq_denref(q.get_mpq_t()), static_cast<long>(f.denominator()));
    return q;  // already canonical
}

mpq_class to_mpq(const WideFraction& w) {
    mpq_class q;
    q.get_num() = to_mpz(w.num);
    q.get_den() = to_mpz(w.den);
    return q;
}

namespace {

// |v| < 2^127.
std::optional<i128> to_i128(const mpz_class& v) {
    if (mpz_sizeinbase(v.get_mpz_t(), 2) > 127) return std::nullopt;
    mpz_class m = abs(v);
    mpz_class high = m >> 64;
    mpz_class low = m - (high << 64);
    const u128 u = (static_cast<u128>(mpz_get_ui(high.get_mpz_t())) << 64) | mpz_get_ui(low.get_mpz_t());
    return v < 0 ? -static_cast<i128>(u) : static_cast<i128>(u);
}

}  // namespace

std::optional<WideFraction> to_wide(const mpq_class& q) {
    std::optional<i128> n = to_i128(q.get_num());
    std::optional<i128> d = to_i128(q.get_den());
    if (!n || !d) return std::nullopt;
    return WideFraction{*n, *d};
}

double to_double(const mpz_class& v) {
    if (mpz_fits_slong_p(v.get_mpz_t())) return static_cast<double>(mpz_get_si(v.get_mpz_t()));
    // The top 64 bits, with any lower bit folded into the lowest one, round exactly as the
    // whole value would: that bit lies far below the 53 kept.
    const mpz_class m = abs(v);
    const size_t bits = mpz_sizeinbase(m.get_mpz_t(), 2);
    const size_t shift = bits - 64;
    const mpz_class top_bits = m >> shift;
    uint64_t top = mpz_get_ui(top_bits.get_mpz_t());
    if (mpz_scan1(m.get_mpz_t(), 0) < shift) top |= 1;
    const double r = std::ldexp(static_cast<double>(top), static_cast<int>(shift));
    return v < 0 ? -r : r;
}

double to_float(const mpq_class& q) { return to_double(q.get_num()) / to_double(q.get_den()); }

Fraction narrow(const mpq_class& q) {
    const mpz_class& n = q.get_num();
    const mpz_class& d = q.get_den();
    if (!mpz_fits_slong_p(n.get_mpz_t()) || !mpz_fits_slong_p(d.get_mpz_t())) {
        fail("fraction overflow: value does not fit in 64 bits");
    }
    return Fraction::from_wide(WideFraction{mpz_get_si(n.get_mpz_t()), mpz_get_si(d.get_mpz_t())});
}

std::string Fraction::to_string() const {
    if (den_ == 1) return std::to_string(num_) + ".";
    int64_t t = num_ / den_;
    if (t == 0) return std::to_string(num_) + "/" + std::to_string(den_);
    int64_t r = num_ - t * den_;  // |r| < den, same sign as the value
    return std::to_string(t) + ".+" + std::to_string(r) + "/" + std::to_string(den_);
}

}  // namespace tavlora

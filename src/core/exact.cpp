/*
 * Implements a rational number that stays a 64-bit Fraction while its parts fit and otherwise
 * holds a GMP mpq_class. The constructors choose the form. Each operator first tries the small
 * path through the try_ helpers, which return an optional. When that fails, it computes in
 * arbitrary precision and passes the result back through the mpq_class constructor, so results
 * that fit become a Fraction again.
 */
#include "core/exact.h"

namespace tavlora {

Exact::Exact(const mpq_class& q) {
    const mpz_class& n = q.get_num();
    const mpz_class& d = q.get_den();
    // The small form is taken only when both numerator and denominator fit a signed long.
    // Otherwise the mpq_class is kept unchanged.
    if (mpz_fits_slong_p(n.get_mpz_t()) && mpz_fits_slong_p(d.get_mpz_t())) {
        v_ = Fraction::from_wide(WideFraction{mpz_get_si(n.get_mpz_t()), mpz_get_si(d.get_mpz_t())});
    } else {
        v_ = q;
    }
}

Exact::Exact(const WideFraction& w) {
    if (w.num <= INT64_MAX && w.num >= INT64_MIN && w.den <= INT64_MAX) {
        v_ = Fraction::from_wide(w);
    } else {
        v_ = to_mpq(w);
    }
}

mpq_class Exact::big() const {
    if (const Fraction* f = small()) return to_mpq(*f);
    return std::get<mpq_class>(v_);
}

double Exact::to_float() const {
    if (const Fraction* f = small()) return f->to_float();
    return tavlora::to_float(std::get<mpq_class>(v_));
}

Fraction Exact::limit_denominator(int64_t max) const {
    if (const Fraction* f = small()) return f->limit_denominator(max);
    return tavlora::limit_denominator(std::get<mpq_class>(v_), max);
}

Exact Exact::limit_exact(int64_t max) const {
    if (const Fraction* f = small()) {
        // A denominator already within max needs no approximation, so the value itself is
        // returned.
        if (f->denominator() <= max) return *f;
        return tavlora::limit_exact(f->wide(), max);
    }
    return tavlora::limit_exact(std::get<mpq_class>(v_), max);
}

Fraction Exact::fraction() const {
    if (const Fraction* f = small()) return *f;
    return narrow(std::get<mpq_class>(v_));
}

Exact operator+(const Exact& a, const Exact& b) {
    if (a.small() && b.small()) {
        if (auto r = try_add(*a.small(), *b.small())) return *r;
    }
    return Exact(mpq_class(a.big() + b.big()));
}

Exact operator-(const Exact& a, const Exact& b) {
    if (a.small() && b.small()) {
        if (auto r = try_sub(*a.small(), *b.small())) return *r;
    }
    return Exact(mpq_class(a.big() - b.big()));
}

Exact operator*(const Exact& a, const Exact& b) {
    if (a.small() && b.small()) {
        if (auto r = try_mul(*a.small(), *b.small())) return *r;
    }
    return Exact(mpq_class(a.big() * b.big()));
}

Exact operator/(const Exact& a, const Exact& b) {
    if (a.small() && b.small()) {
        if (auto r = try_div(*a.small(), *b.small())) return *r;
    }
    // A zero divisor fails with a message that depends on the dividend: 0 / 0 reports "attempt to
    // divide by zero", while 1 / 0 reports "denominator == 0".
    const mpq_class divisor = b.big();
    if (divisor == 0) {
        if (a.big() == 0) fail("attempt to divide by zero");
        fail("denominator == 0");
    }
    return Exact(mpq_class(a.big() / divisor));
}

std::strong_ordering operator<=>(const Exact& a, const Exact& b) {
    if (a.small() && b.small()) return *a.small() <=> *b.small();
    // The sign of GMP's cmp result is mapped onto strong_ordering.
    const int c = cmp(a.big(), b.big());
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace tavlora

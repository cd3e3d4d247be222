// Checked integer arithmetic and the internal-failure exception.
//
// Every 64-bit (and 128-bit) operation on exact values goes through these helpers, so
// overflow is reported as an InternalFailure instead of being undefined behaviour.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavlora {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

inline constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

// A violated internal precondition (zero denominator, overflow, ...). The binding
// layer maps it to the dedicated BaseException subclass; the message is the text.
class InternalFailure : public std::runtime_error {
public:
    explicit InternalFailure(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] inline void fail(const char* text) { throw InternalFailure(text); }

// Input that is well-formed but would need absurd work or memory: a documented bound is
// exceeded. The binding layer maps every such refusal to ValueError with the text.
class LimitExceeded : public std::runtime_error {
public:
    explicit LimitExceeded(const std::string& text) : std::runtime_error(text) {}
};

namespace checked {

template <typename T>
inline T add(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) fail("attempt to add with overflow");
    return r;
}

template <typename T>
inline T sub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) fail("attempt to subtract with overflow");
    return r;
}

template <typename T>
inline T mul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) fail("attempt to multiply with overflow");
    return r;
}

template <typename T>
inline T neg(T a) {
    T r;
    if (__builtin_sub_overflow(T(0), a, &r)) fail("attempt to negate with overflow");
    return r;
}

// Division rounded toward zero; b == 0 and MIN / -1 are failures.
template <typename T>
inline T div(T a, T b) {
    if (b == 0) fail("attempt to divide by zero");
    if (b == -1) return neg(a);
    return a / b;
}

template <typename T>
inline T rem(T a, T b) {
    if (b == 0) fail("attempt to calculate the remainder with a divisor of zero");
    if (b == -1) return 0;
    return a % b;
}

// Narrowing from 128 to 64 bits.
inline int64_t narrow(i128 v) {
    if (v > INT64_MAX || v < INT64_MIN) fail("value does not fit in 64 bits");
    return static_cast<int64_t>(v);
}

}  // namespace checked

// Binary gcd on magnitudes; defined for every input, including the most negative value.
// gcd(0, 0) = 0. Runs of zero bits are shifted out at once: this is the hot path of all
// exact arithmetic.
inline uint64_t gcd_magnitude(uint64_t a, uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    int shift = __builtin_ctzll(a | b);
    a >>= __builtin_ctzll(a);
    do {
        b >>= __builtin_ctzll(b);
        if (a > b) {
            uint64_t t = a;
            a = b;
            b = t;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

inline int count_trailing_zeros(u128 v) {
    uint64_t low = static_cast<uint64_t>(v);
    return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(v >> 64));
}

inline u128 gcd_magnitude(u128 a, u128 b) {
    if ((a >> 64) == 0 && (b >> 64) == 0) return gcd_magnitude(static_cast<uint64_t>(a), static_cast<uint64_t>(b));
    if (a == 0) return b;
    if (b == 0) return a;
    int shift = count_trailing_zeros(a | b);
    a >>= count_trailing_zeros(a);
    do {
        b >>= count_trailing_zeros(b);
        if (a > b) {
            u128 t = a;
            a = b;
            b = t;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

inline uint64_t magnitude(int64_t v) {
    return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}
inline u128 magnitude(i128 v) { return v < 0 ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v); }

}  // namespace tavlora

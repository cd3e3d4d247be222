// Fuzz input read as a stream of values: bytes, words, doubles and the fractions that make
// the exact timing steps wide. Past its end the input reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/fraction.h"

namespace tavlora::fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint64_t word() {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = (w << 8) | byte();
        return w;
    }
    double real() {
        const uint64_t w = word();
        double d;
        std::memcpy(&d, &w, sizeof d);
        return d;
    }
    bool empty() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Small values, decimals read as doubles, and parts near 2^52 to 2^62: the last make the
// exact steps of the timing formulas wide.
inline Fraction fraction(Input& in) {
    const uint8_t kind = in.byte();
    const int64_t small = static_cast<int8_t>(in.byte());
    switch (kind % 6) {
        case 0:
            return Fraction::make(small, 1 + in.byte() % 12);
        case 1:
            return Fraction::from_float(static_cast<double>(small) + static_cast<double>(in.word() % 1000000) / 1e6);
        case 2:
            return Fraction::make(small, static_cast<int64_t>((in.word() >> (2 + kind / 6 % 10)) | 1));
        case 3:
            return Fraction::from_float(in.real());
        case 4:
            return Fraction::make(static_cast<int64_t>(in.word()) >> (1 + kind / 6 % 40), 1 + (in.word() >> 34));
        default:
            return Fraction::from_int(small);
    }
}

inline std::optional<Fraction> maybe_fraction(Input& in) {
    if (in.byte() % 3 == 0) return std::nullopt;
    return fraction(in);
}

inline double time_value(Input& in) {
    const uint8_t kind = in.byte();
    if (kind % 4 == 0) return in.real();
    return static_cast<double>(static_cast<int16_t>(in.word())) / (1 + kind % 64);
}

}  // namespace tavlora::fuzz

/*
 * Reads signed decimal integers and floating-point numbers, where the whole string must match or
 * the result is empty. parse_i64 reads an optional sign and ASCII digits. It skips bound checks
 * for short inputs and checks each step against the signed limit otherwise; parse_i32 narrows its
 * result. parse_f64 accepts inf, infinity and nan in any ASCII case, checks the syntax itself,
 * then converts with std::from_chars, using a tracked magnitude when the result is out of range.
 */
#include "text/decimal.h"

#include <charconv>
#include <cmath>

namespace tavlora::decimal {

std::optional<int64_t> parse_i64(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    // At most 18 digits stay below 10^18, well inside int64_t, so the loop cannot overflow.
    if (s.size() - i <= 18) {
        // Below 10^18: no bound to check.
        int64_t value = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return negative ? -value : value;
    }
    // A negative value may reach 2^63, one more than INT64_MAX, because INT64_MIN has the larger
    // magnitude.
    const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX);
    uint64_t acc = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // acc * 10 + d exceeds limit exactly when acc > (limit - d) / 10; for example, with limit
        // INT64_MAX, acc 922337203685477580 and d 8, the bound is 922337203685477579 and the digit
        // is refused.
        if (acc > (limit - d) / 10) return std::nullopt;
        acc = acc * 10 + d;
    }
    // 2^63 has no int64_t negation, so INT64_MIN is returned directly.
    if (negative) return acc == (uint64_t(1) << 63) ? INT64_MIN : -static_cast<int64_t>(acc);
    return static_cast<int64_t>(acc);
}

std::optional<int32_t> parse_i32(std::string_view s) {
    auto v = parse_i64(s);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        // Only the left string is folded; callers pass a lowercase right string.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_f64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    if (equals_ignore_ascii_case(s, "inf") || equals_ignore_ascii_case(s, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (equals_ignore_ascii_case(s, "nan")) return negative ? -std::nan("") : std::nan("");

    // Validate the syntax and note the decimal magnitude for the out-of-range case.
    size_t i = 0, digits = 0;
    int64_t magnitude = 0;  // decimal exponent of the first non-zero digit, before the exponent part
    bool seen_nonzero = false;
    for (; i < s.size() && is_ascii_digit(s[i]); ++i, ++digits) {
        if (s[i] != '0') seen_nonzero = true;
        // Counts integer digits from the first non-zero one: "0012" gives 2, and "0.001" later
        // gives -2. Both are clamped to the int32 range.
        if (seen_nonzero && magnitude < INT32_MAX) ++magnitude;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_ascii_digit(s[i]); ++i, ++digits) {
            if (seen_nonzero) continue;
            if (s[i] != '0') {
                seen_nonzero = true;
            } else if (magnitude > INT32_MIN) {
                --magnitude;
            }
        }
    }
    if (digits == 0) return std::nullopt;
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        if (i == s.size() || !is_ascii_digit(s[i])) return std::nullopt;
        for (; i < s.size() && is_ascii_digit(s[i]); ++i) {
            if (exponent < INT32_MAX) exponent = exponent * 10 + (s[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    // The sign was removed above, so from_chars never sees a leading '+', and negative results are
    // formed at the end.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Left untouched by from_chars: the rounded result is an infinity or a zero, told
        // apart by the decimal magnitude (the two cases lie hundreds of decades apart).
        value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace tavlora::decimal

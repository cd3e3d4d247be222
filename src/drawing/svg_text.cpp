#include "drawing/svg_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text/number_text.h"

namespace tavlora::svg {

void Writer::flush() {
    const std::string_view text = view();
    if (text.empty()) return;
    sink_->take(text);
    taken_ += text.size();
    clear();
}

void Writer::grow(size_t n) {
    if (sink_ != nullptr) {
        // A full buffer goes to the sink; the room stays for the next pieces.
        flush();
        const size_t capacity = static_cast<size_t>(end_ - own_.get());
        if (capacity >= n && capacity != 0) return;
        own_.reset(new char[std::max(n, step_)]);
        p_ = own_.get();
        end_ = own_.get() + std::max(n, step_);
        return;
    }
    const size_t used = size();
    if (s_ == nullptr) {
        const size_t capacity = std::max({used + n, 2 * static_cast<size_t>(end_ - own_.get()), size_t{4096}});
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (used != 0) std::memcpy(bigger.get(), own_.get(), used);
        own_ = std::move(bigger);
        p_ = own_.get() + used;
        end_ = own_.get() + capacity;
        return;
    }
    s_->resize(used);  // the unwritten tail is not copied if the string moves
    const size_t capacity = s_->capacity();
    // Within the reserved capacity, step by step (each step is zero-filled, then written while
    // in cache); beyond it, std::string grows geometrically.
    const size_t wanted = used + std::max(n, step_);
    s_->resize(used + n <= capacity ? std::min(wanted, capacity) : wanted);
    p_ = s_->data() + used;
    end_ = s_->data() + s_->size();
}

namespace {

void append_non_finite(Writer& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN", 3);
    } else if (v < 0) {
        out.append("-inf", 4);
    } else {
        out.append("inf", 3);
    }
}

// Large enough for any double in fixed notation with up to nine decimals
// (309 integer digits, sign, point) and for every shorter form.
constexpr size_t kNumberBuffer = 400;

// Writes v with `precision` decimals at p, which has room for kNumberBuffer bytes; returns the end.
char* write_fixed(char* p, double v, int precision) {
    return std::to_chars(p, p + kNumberBuffer, v, std::chars_format::fixed, precision).ptr;
}

// Drops trailing zeros and then a dangling point from the text [from, end).
char* trim_fraction_zeros(const char* from, char* end) {
    while (end > from && end[-1] == '0') --end;
    while (end > from && end[-1] == '.') --end;
    return end;
}

// 10^e by binary powering, the way integer powers of doubles are usually evaluated
// (multiply into the result before squaring, reciprocal last for negative e), so the
// rounding of every intermediate is fixed.
double power_of_ten(int32_t e) {
    double base = 10.0;
    double r = 1.0;
    uint32_t n = e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e);
    while (true) {
        if (n & 1u) r *= base;
        n /= 2;
        if (n == 0) break;
        base *= base;
    }
    return e < 0 ? 1.0 / r : r;
}

// Float to int32 as a saturating cast: NaN gives 0.
int32_t saturating_int32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

void append_two_digit_min(Writer& out, int64_t n) {
    if (n < 10) out.push_back('0');
    integer_text(out, n);
}

enum : unsigned char { kPass = 0, kEntity = 1, kForbidden = 2, kLeadEF = 3 };

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = kForbidden;
    t['\t'] = kPass;
    t['\n'] = kPass;
    t['\r'] = kPass;
    t['&'] = kEntity;
    t['<'] = kEntity;
    t['>'] = kEntity;
    t['"'] = kEntity;
    t[0xEF] = kLeadEF;
    return t;
}

constexpr std::array<unsigned char, 256> kByteClass = make_byte_classes();

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

}  // namespace

void plain_number(Writer& out, double v) {
    if (!std::isfinite(v)) {
        append_non_finite(out, v);
        return;
    }
    // Only the symbol library uses this form: through a string is quick enough.
    std::string text;
    number_text::append_positional(text, v);
    out.append(text);
}

void plain_number(std::string& out, double v) {
    Writer w(out, 0);
    plain_number(w, v);
}

std::string plain_number(double v) {
    std::string s;
    plain_number(s, v);
    return s;
}

void compact_number(Writer& out, double v) {
    if (v == 0.0) {
        out.push_back('0');
        return;
    }
    // Not-a-number would take the fixed form (its exponent reads as 0), which has no
    // point to trim, so it comes out as "NaN" either way.
    if (!std::isfinite(v)) {
        append_non_finite(out, v);
        return;
    }
    int32_t e = saturating_int32(std::floor(std::log10(std::fabs(v))));
    if (e >= -4 && e <= 5) {
        char* const from = out.room(kNumberBuffer);
        char* end = write_fixed(from, v, 5 - e);
        if (std::memchr(from, '.', static_cast<size_t>(end - from)) != nullptr) end = trim_fraction_zeros(from, end);
        out.advance(end);
        return;
    }
    double m = v / power_of_ten(e);
    if (std::isfinite(m)) {
        char* const from = out.room(kNumberBuffer);
        out.advance(trim_fraction_zeros(from, write_fixed(from, m, 5)));
    } else {
        append_non_finite(out, m);
    }
    int64_t e64 = e;
    if (e64 < 0) {
        out.append("e-", 2);
        append_two_digit_min(out, -e64);
    } else {
        out.append("e+", 2);
        append_two_digit_min(out, e64);
    }
}

void compact_number(std::string& out, double v) {
    Writer w(out, 0);
    compact_number(w, v);
}

std::string compact_number(double v) {
    std::string s;
    compact_number(s, v);
    return s;
}

void integer_text(std::string& out, int64_t v) {
    Writer w(out, 0);
    integer_text(w, v);
}

std::string integer_text(int64_t v) {
    std::string s;
    integer_text(s, v);
    return s;
}

void R(std::string& out, double v) {
    Writer w(out, 0);
    R(w, v);
}

std::string R(double v) {
    std::string s;
    R(s, v);
    return s;
}

void percent_two_decimals(std::string& out, double v) {
    Writer w(out, 0);
    double p = v * 100.0;
    if (!std::isfinite(p)) {
        append_non_finite(w, p);
        return;
    }
    w.advance(write_fixed(w.room(kNumberBuffer), p, 2));
}

std::string percent_two_decimals(double v) {
    std::string s;
    percent_two_decimals(s, v);
    return s;
}

namespace {

// U+FFFE and U+FFFF, which XML forbids, are EF BF BE and EF BF BF.
bool noncharacter_at(const char* data, size_t i, size_t n) {
    return static_cast<unsigned char>(data[i]) == 0xEF && i + 2 < n &&
           static_cast<unsigned char>(data[i + 1]) == 0xBF && (static_cast<unsigned char>(data[i + 2]) & 0xFE) == 0xBE;
}

// Copies text to out with the bytes that `rule` replaces swapped for their replacement. rule(data,
// i, n, len) gives the replacement of the bytes at i (empty: keep the byte) and may set len, the
// number of bytes replaced (1 unless set). Unchanged runs are appended in one piece.
template <typename Rule>
void replace_bytes(Writer& out, std::string_view text, Rule rule) {
    const char* data = text.data();
    const size_t n = text.size();
    size_t run = 0;  // start of the pending unchanged bytes
    size_t i = 0;
    while (i < n) {
        size_t len = 1;
        const std::string_view rep = rule(data, i, n, len);
        if (rep.empty()) {
            ++i;
            continue;
        }
        out.append(data + run, i - run);
        out.append(rep);
        i += len;
        run = i;
    }
    out.append(data + run, n - run);
}

// escape_xml, with the double quote escaped or not.
template <bool kQuote>
void escape_as(Writer& out, std::string_view text) {
    replace_bytes(out, text, [](const char* data, size_t i, size_t n, size_t& len) -> std::string_view {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        switch (kByteClass[c]) {
            case kPass: return {};
            case kEntity:
                switch (c) {
                    case '&': return "&amp;";
                    case '<': return "&lt;";
                    case '>': return "&gt;";
                    default: return kQuote ? std::string_view("&quot;") : std::string_view();
                }
            case kForbidden: return kReplacementChar;
            default:
                if (!noncharacter_at(data, i, n)) return {};
                len = 3;
                return kReplacementChar;
        }
    });
}

}  // namespace

void escape_xml(Writer& out, std::string_view text) { escape_as<true>(out, text); }

void escape_text(Writer& out, std::string_view text) { escape_as<false>(out, text); }

void one_decimal(Writer& out, double v) {
    if (!std::isfinite(v)) {
        append_non_finite(out, v);
        return;
    }
    out.advance(write_fixed(out.room(kNumberBuffer), v, 1));
}

void escape_style_text(Writer& out, std::string_view text) {
    replace_bytes(out, text, [](const char* data, size_t i, size_t n, size_t& len) -> std::string_view {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '&') return "&amp;";
        if (c == '<') return "&lt;";
        // Only the ">" of "]]>" ends a text section early.
        if (c == '>') return i >= 2 && data[i - 1] == ']' && data[i - 2] == ']' ? "&gt;" : std::string_view();
        if (kByteClass[c] == kForbidden) return kReplacementChar;
        if (!noncharacter_at(data, i, n)) return {};
        len = 3;
        return kReplacementChar;
    });
}

void escape_style_text(std::string& out, std::string_view text) {
    Writer w(out, 0);
    escape_style_text(w, text);
}

void escape_xml(std::string& out, std::string_view text) {
    Writer w(out, 0);
    escape_xml(w, text);
}

std::string escape_style_text(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    escape_style_text(s, text);
    return s;
}

std::string escape_xml(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    escape_xml(s, text);
    return s;
}

}  // namespace tavlora::svg

// Text forms of the values written into the SVG document, and a minimal element writer.
//
// Every number that enters the document goes through one of these forms, so the output
// does not depend on locale, stream state or compiler. The append forms write straight
// at a Writer's cursor (or at the end of a string); the forms returning std::string are for
// tests and odd spots.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace tavlora::svg {

// A write cursor, at the end of a string or over a buffer of its own. The document is
// written in many small pieces, so each piece is copied straight to the cursor after one
// bounds check instead of going through std::string's append.
//
// Over a string, the string grows in steps (zero-filled ahead of the cursor) and is cut back
// to what was written by text() and on destruction; until then its size includes the step's
// unwritten tail. A buffer of its own is not filled ahead and is kept by clear(), for text
// that is copied elsewhere. The method names follow std::string so that writing code reads
// the same.
// Takes the text of a Writer piece by piece, each piece ending between two writes.
class Sink {
public:
    virtual void take(std::string_view text) = 0;

protected:
    ~Sink() = default;
};

class Writer {
public:
    // Over a string: room is made `step` bytes at a time, or as asked with step 0 (for a few
    // short writes).
    explicit Writer(std::string& target, size_t step = 4096) : s_(&target), step_(step) {}
    // Over a buffer of its own.
    Writer() = default;
    // Over a buffer of its own that is handed to `sink` whenever it holds `step` bytes, and by
    // flush().
    Writer(Sink& sink, size_t step) : step_(step), sink_(&sink) {}
    ~Writer() {
        if (s_ != nullptr) text();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Over a string: the string holding exactly what was written; the next write continues
    // after it.
    std::string& text() {
        if (p_ != nullptr) {
            s_->resize(static_cast<size_t>(p_ - s_->data()));
            p_ = end_ = nullptr;
        }
        return *s_;
    }
    // Over its own buffer: what was written, and forgetting it (the room stays).
    std::string_view view() const { return {own_.get(), static_cast<size_t>(p_ - own_.get())}; }
    void clear() { p_ = own_.get(); }
    // Over a sink: hands it what is left.
    void flush();

    // Bytes of the text, for a string what it held before included, for a sink what it took.
    size_t size() const {
        if (s_ == nullptr) return taken_ + static_cast<size_t>(p_ - own_.get());
        return p_ != nullptr ? static_cast<size_t>(p_ - s_->data()) : s_->size();
    }

    // Room for n bytes at the cursor; write them, then move the cursor with advance().
    char* room(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) grow(n);
        return p_;
    }
    void advance(char* to) { p_ = to; }

    void push_back(char c) {
        room(1);
        *p_++ = c;
    }
    void append(const char* data, size_t n) {
        char* p = room(n);
        if (n != 0) std::memcpy(p, data, n);
        p_ = p + n;
    }
    void append(std::string_view v) { append(v.data(), v.size()); }
    // A literal: its length is known where it is written.
    template <size_t N>
    void append(const char (&literal)[N]) {
        append(literal, N - 1);
    }

private:
    void grow(size_t n);

    std::string* s_ = nullptr;
    size_t step_ = 0;
    Sink* sink_ = nullptr;
    size_t taken_ = 0;  // bytes handed to the sink
    std::unique_ptr<char[]> own_;
    char* p_ = nullptr;    // the cursor; over a string null while the string is cut back
    char* end_ = nullptr;  // end of the room
};

// Shortest round-trip digits, always positional ("1e21" -> "1000000000000000000000",
// 1e-7 -> "0.0000001"), no ".0" on whole values, "-0", "NaN", "inf", "-inf".
void plain_number(Writer& out, double v);
void plain_number(std::string& out, double v);
std::string plain_number(double v);

// At most six significant digits: fixed form for exponents -4..5, otherwise mantissa with
// five decimals and a two-digit-minimum exponent ("1.23457e+06", "1e-05"). Infinities are
// written "inf" and "-inf".
void compact_number(Writer& out, double v);
void compact_number(std::string& out, double v);
std::string compact_number(double v);

// Round half to even; NaN gives 0, values past the int64 range saturate.
inline int64_t rounded_integer(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kAllWhole = 4503599627370496.0;  // 2^52: from here on every double is whole
    if (!(std::fabs(v) < kAllWhole)) {
        if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(v);
    }
    // The floor by truncation, exact below 2^52 (std::floor is a library call on baseline
    // x86-64); v - floor(v) is exact, so the tie test does not depend on the rounding mode.
    int64_t i = static_cast<int64_t>(v);
    double r = static_cast<double>(i);
    if (r > v) {
        --i;
        r -= 1.0;
    }
    const double frac = v - r;
    if (frac > 0.5 || (frac == 0.5 && (i & 1) != 0)) ++i;
    return i;
}

// R(v) at p, which has room for kMaxR bytes; returns the end. For writers that make room once
// for several pieces.
inline constexpr size_t kMaxR = 20;
inline char* write_R(char* p, double v) { return std::to_chars(p, p + kMaxR, rounded_integer(v)).ptr; }

inline void integer_text(Writer& out, int64_t v) {
    char* p = out.room(20);
    out.advance(std::to_chars(p, p + 20, v).ptr);
}
void integer_text(std::string& out, int64_t v);
std::string integer_text(int64_t v);

// R(v) as text, for values written more than once.
class RoundedText {
public:
    explicit RoundedText(double v = 0) { set(v); }
    const RoundedText& set(double v) {
        size_ = static_cast<size_t>(write_R(digits_, v) - digits_);
        return *this;
    }
    operator std::string_view() const { return {digits_, size_}; }
    // Writes the text at p, which has room for kMaxR bytes; returns its end. The whole buffer
    // is copied, a move of fixed size where a copy of the text's own size is a call.
    char* write(char* p) const {
        std::memcpy(p, digits_, kMaxR);
        return p + size_;
    }

private:
    char digits_[kMaxR] = {};
    size_t size_ = 0;
};

// R(v): integer_text(rounded_integer(v)), the form of nearly every coordinate.
inline void R(Writer& out, double v) { integer_text(out, rounded_integer(v)); }
void R(std::string& out, double v);
std::string R(double v);

// v × 100 with exactly two decimals, rounded from the exact double ("80.00", "12.35").
void percent_two_decimals(std::string& out, double v);
std::string percent_two_decimals(double v);

// Replaces & < > " (in that order of precedence, so produced entities are not escaped
// again) and writes characters that XML 1.0 forbids in a document (C0 controls other than
// tab, LF and CR; U+FFFE; U+FFFF) as U+FFFD, so chart text can never make the document
// unreadable. Other bytes, including malformed UTF-8, pass unchanged.
void escape_xml(Writer& out, std::string_view text);
void escape_xml(std::string& out, std::string_view text);
std::string escape_xml(std::string_view text);

// Text content in the form of escape_xml, except that the double quote is left as it is.
void escape_text(Writer& out, std::string_view text);

// v with exactly one decimal, rounded from the exact double ("37.2" for 37.25).
void one_decimal(Writer& out, double v);

// Text of a style element: only what XML does not allow in character data is changed:
// "&" -> "&amp;", "<" -> "&lt;", the ">" of "]]>" -> "&gt;", and the characters XML 1.0
// forbids -> U+FFFD. CSS selectors with ">" and quoted strings stay as written.
void escape_style_text(Writer& out, std::string_view text);
void escape_style_text(std::string& out, std::string_view text);
std::string escape_style_text(std::string_view text);

// Element writer: open(out, "line"); attr_r(out, "x1", x); ...; close_empty(out);
// yields <line x1="12" .../>. Values pieced together from several parts use
// attr_begin / attr_end around appends of the forms above.
inline void open(Writer& out, std::string_view name) {
    out.push_back('<');
    out.append(name);
}

inline void attr_begin(Writer& out, std::string_view name) {
    char* p = out.room(name.size() + 3);
    *p++ = ' ';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '=';
    *p++ = '"';
    out.advance(p);
}

inline void attr_end(Writer& out) { out.push_back('"'); }

// A literal or already formed value, written as given.
inline void attr(Writer& out, std::string_view name, std::string_view value) {
    attr_begin(out, name);
    out.append(value);
    attr_end(out);
}

inline void attr_esc(Writer& out, std::string_view name, std::string_view text) {
    attr_begin(out, name);
    escape_xml(out, text);
    attr_end(out);
}

inline void attr_int(Writer& out, std::string_view name, int64_t v) {
    attr_begin(out, name);
    integer_text(out, v);
    attr_end(out);
}

inline void attr_r(Writer& out, std::string_view name, double v) {
    // One bounds check for the whole attribute: name, quotes and at most 20 digits.
    char* p = out.room(name.size() + kMaxR + 4);
    *p++ = ' ';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '=';
    *p++ = '"';
    p = write_R(p, v);
    *p++ = '"';
    out.advance(p);
}

inline void attr_plain(Writer& out, std::string_view name, double v) {
    attr_begin(out, name);
    plain_number(out, v);
    attr_end(out);
}

inline void attr_compact(Writer& out, std::string_view name, double v) {
    attr_begin(out, name);
    compact_number(out, v);
    attr_end(out);
}

inline void close_empty(Writer& out) { out.append("/>", 2); }

inline void close_start(Writer& out) { out.push_back('>'); }

inline void end(Writer& out, std::string_view name) {
    char* p = out.room(name.size() + 3);
    *p++ = '<';
    *p++ = '/';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '>';
    out.advance(p);
}

}  // namespace tavlora::svg

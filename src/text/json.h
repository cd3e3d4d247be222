// JSON reader (RFC 8259): one value from UTF-8 text into a small tree (parse), or read in
// one pass by a caller that keeps only what it needs (Cursor); both follow one grammar.
//
// Result: std::variant<Value, Error>. A syntax error never throws; its text is
//   "{message} at line {line} column {column}".
// Lines count from 1 (one more than the LF bytes before the fault). The column is the
// number of bytes from the start of that line up to and including the offending byte;
// at the end of the input it is the number of bytes on the last line, so an empty
// text reports "EOF while parsing a value at line 1 column 0".
//
// Which message a fault gives:
//   end of input inside an array / object / string  "EOF while parsing a list|an object|a string"
//     (after "[" or "[1," a value is due, so EOF there, and after ":" and at the
//     very start, is "EOF while parsing a value"; after "{" or "{...," it is the object)
//   a bad literal ("tru" at EOF)   "EOF while parsing a value", at the end
//   a bad literal byte ("nulx")    "expected ident", at the first wrong byte
//   a byte that starts no value    "expected value"
//   "[1 2" / "{"a":1 2}"           "expected `,` or `]`" / "expected `,` or `}`"
//   "{"a" 1}"                      "expected `:`"
//   "{1:2}", "{"a":1,2}"           "key must be a string"
//   "[1,]", "{"a":1,}"             "trailing comma", at the closing bracket
//   "-", "-x", "01", "1.", "1e+"   "invalid number", at the byte where a digit was due
//   a double beyond the finite range (1e400)  "number out of range", at the number's
//     last byte; a value too small for a subnormal reads as a signed zero instead
//   a raw byte below 0x20 in a string  "control character (\u0000-\u001F) found while
//     parsing a string"
//   "\x", or a non-hex digit in \uXXXX  "invalid escape", at that byte
//   \uDC00..\uDFFF with no leading surrogate before it  "invalid unicode code point"
//   \uD800..\uDBFF not followed by "\u"  "unexpected end of hex escape"
//   \uD800..\uDBFF followed by a \u escape that is no trailing surrogate
//                                  "lone leading surrogate in hex escape"
//   anything but white space after the value  "trailing characters"
//   the 128th level of nested arrays/objects  "recursion limit exceeded", at its bracket
// "expected `\"`" is never produced: a non-string key is reported as "key must be a string".
//
// Numbers: a non-negative integer that fits 64 bits is U64, a negative one that fits
// is I64, everything else (fraction, exponent, larger integers) is F64, correctly
// rounded. "-0" is F64 -0.0, keeping its sign. Strings are decoded to UTF-8; raw
// bytes are copied as they are (the input is taken to be valid UTF-8).
// Object members keep document order, duplicates included; find() returns the last.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlora::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// Order matches the alternatives of Value::Storage.
enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

struct Value {
    using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                                 Array, Object>;
    Storage data;

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_u64() const { return kind() == Kind::U64; }
    bool is_i64() const { return kind() == Kind::I64; }
    bool is_f64() const { return kind() == Kind::F64; }
    bool is_number() const { return is_u64() || is_i64() || is_f64(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Typed access; asking for the wrong kind is an InternalFailure.
    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;
    const std::string& string() const;
    const Array& as_array() const;
    const Object& as_object() const;

    // Any number as a double (integers rounded to the nearest double); fails otherwise.
    double as_double() const;
    // An integer (U64 or I64) that fits a signed 64-bit value, else nullopt.
    std::optional<std::int64_t> to_i64() const;

    // Last member with exactly this key, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const;

    // Same kind and same contents (doubles compared with ==).
    friend bool operator==(const Value& a, const Value& b);
};

struct Member {
    std::string key;
    Value value;
};

inline bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }

struct Error {
    std::string text;
};

// Deepest nesting of arrays and objects accepted; the top level is the first.
inline constexpr int kMaxDepth = 127;

std::variant<Value, Error> parse(std::string_view text);

// One value as a Cursor reads it: a whole scalar, or the kind of a container just entered.
struct Scalar {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0.0;
    // The decoded text of a string: a view into the input when it holds no escape, else
    // into the cursor's own buffer, valid until the cursor reads its next string value.
    std::string_view string;

    bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
    // An integer that fits a signed 64-bit value, else nullopt.
    std::optional<std::int64_t> to_i64() const {
        if (kind == Kind::I64) return i64;
        if (kind == Kind::U64 && u64 <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u64);
        return std::nullopt;
    }
};

// A pull reader over the same grammar as parse(), for callers that keep only a few values
// of a large document instead of its whole tree. It checks everything it passes over and
// stops at the first fault, which error() then reports exactly as parse() would.
//
//   Scalar s;
//   if (!c.value(s)) ...                     // a value; containers are entered
//   for (bool first = true; c.next_item(first); first = false) { c.value(item) ... }
//   for (bool first = true; c.next_member(first, key); first = false) { c.value(v) ... }
//   if (c.failed()) ...                      // the loops above end on a fault too
//   c.skip(s);                               // the rest of a container just entered
//   c.finish();                              // nothing but white space may follow
class Cursor {
public:
    explicit Cursor(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // The next value after white space. A scalar is read whole; on "[" or "{" the container
    // is entered and its items or members are read next. False on a fault.
    bool value(Scalar& out);
    // Inside an array: true when an item follows (read it with value()), false at the closing
    // bracket, which leaves the array, or on a fault. `first` right after the opening bracket.
    bool next_item(bool first);
    // Inside an object: true when a member follows, with its key (valid until the next key)
    // read and the colon passed; false at the closing brace or on a fault.
    bool next_member(bool first, std::string_view& key);
    // Inside an object, before next_member(): when the next member's key is `expected`,
    // written without escapes, reads the key and the colon and answers true; else reads
    // nothing and answers false. `expected` holds no quote, backslash or control byte. A caller
    // that can guess its keys saves their scanning, and its reading waits less on the text.
    bool next_member_is(bool first, std::string_view expected);
    // After value(): reads and drops the rest of a container just entered; nothing for a scalar.
    bool skip(const Scalar& started) { return started.is_container() ? skip_container(started.kind) : !failed(); }
    // After the top-level value: only white space may follow.
    bool finish();

    bool failed() const { return fault_at_ != nullptr; }
    // The fault's text, "{message} at line {line} column {column}"; only after a fault.
    Error error() const;

    // Which syntax fault; its message comes from error().
    enum class Fault : std::uint8_t {
        EofList,
        EofObject,
        EofString,
        EofValue,
        ExpectedColon,
        ExpectedListCommaOrEnd,
        ExpectedObjectCommaOrEnd,
        ExpectedIdent,
        ExpectedValue,
        InvalidEscape,
        InvalidNumber,
        NumberOutOfRange,
        InvalidCodePoint,
        ControlCharacter,
        KeyMustBeString,
        LoneLeadingSurrogate,
        TrailingComma,
        TrailingCharacters,
        UnexpectedEndOfHexEscape,
        RecursionLimit,
    };

private:
    bool fault(Fault f, const char* at);
    bool fault_at_end(Fault f) { return fault(f, end_); }
    [[gnu::always_inline]] void skip_space() {
        // Most tokens follow at once or after one space: those two are decided first.
        if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
        if (*p_ == ' ') {
            ++p_;
            if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
        }
        // Every byte above the space character ends the run at once.
        while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
               (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r'))
            ++p_;
    }
    bool skip_container(Kind kind);
    bool literal(const char* word);
    bool enter(const char* bracket) {
        if (depth_ >= kMaxDepth) return fault(Fault::RecursionLimit, bracket);
        ++depth_;
        return true;
    }
    bool string(std::string& buffer, std::string_view& out);
    bool escaped_string(const char* run, std::string& buffer, std::string_view& out);
    bool escape(std::string& buffer);
    bool unicode_escape(std::string& buffer);
    bool hex4(std::uint32_t& unit);
    bool literal_word(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - p_) >= length && std::memcmp(p_, word, length) == 0) {
            p_ += length;
            return true;
        }
        return literal(word);
    }
    bool number(Scalar& out);
    bool any_number(Scalar& out);
    bool digits();

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
    Fault fault_{};
    const char* fault_at_ = nullptr;
    std::string key_buffer_;
    std::string string_buffer_;
};

// The hot paths of the cursor are defined here, so that a caller's reading loop inlines them.

namespace detail {

// The first byte at or after p that ends a plain run inside a string (a quote, a backslash or
// a byte below 0x20), or end. Sixteen bytes are tested at once where SSE2 is at hand (every
// x86-64), then eight at once, then the rest one by one.
inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned minimum with 0x1F equals the byte only for bytes up to 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes);
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quote_bits = word ^ (kOnes * '"');
        const std::uint64_t backslash_bits = word ^ (kOnes * '\\');
        // A byte is flagged when it is zero (after the xor) or below 0x20; bytes of 0x80 and
        // above are never flagged, and a flag is never missed (false flags only follow a
        // true one, and the bytes are then looked at one by one).
        const std::uint64_t stops = ((quote_bits - kOnes) & ~quote_bits) | ((backslash_bits - kOnes) & ~backslash_bits) |
                                    ((word - kOnes * 0x20) & ~word);
        if ((stops & kHigh) != 0) break;
        p += 8;
    }
    while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

// Whether n bytes at a and at b are the same: word by word, without a call for short runs.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        auto word = [](const char* p) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            return w;
        };
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) {
        auto word = [](const char* p) {
            std::uint32_t w;
            std::memcpy(&w, p, 4);
            return w;
        };
        return word(a) == word(b) && word(a + n - 4) == word(b + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace detail

inline bool Cursor::value(Scalar& out) {
    skip_space();
    if (p_ == end_) return fault_at_end(Fault::EofValue);
    switch (*p_) {
        case 'n':
            out.kind = Kind::Null;
            return literal_word("null", 4);
        case 't':
            out.kind = Kind::Bool;
            out.boolean = true;
            return literal_word("true", 4);
        case 'f':
            out.kind = Kind::Bool;
            out.boolean = false;
            return literal_word("false", 5);
        case '"': out.kind = Kind::String; return string(string_buffer_, out.string);
        case '[':
            out.kind = Kind::Array;
            if (!enter(p_)) return false;
            ++p_;
            return true;
        case '{':
            out.kind = Kind::Object;
            if (!enter(p_)) return false;
            ++p_;
            return true;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return number(out);
        default: return fault(Fault::ExpectedValue, p_);
    }
}

inline bool Cursor::next_item(bool first) {
    skip_space();
    if (p_ == end_) return fault_at_end(Fault::EofList);
    if (*p_ == ']') {
        ++p_;
        --depth_;
        return false;
    }
    if (first) return true;
    if (*p_ != ',') return fault(Fault::ExpectedListCommaOrEnd, p_);
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == ']') return fault(Fault::TrailingComma, p_);
    return true;
}

inline bool Cursor::next_member(bool first, std::string_view& key) {
    skip_space();
    if (p_ == end_) return fault_at_end(Fault::EofObject);
    if (*p_ == '}') {
        ++p_;
        --depth_;
        return false;
    }
    if (!first) {
        if (*p_ != ',') return fault(Fault::ExpectedObjectCommaOrEnd, p_);
        ++p_;
        skip_space();
        if (p_ == end_) return fault_at_end(Fault::EofObject);
        if (*p_ == '}') return fault(Fault::TrailingComma, p_);
    }
    if (*p_ != '"') return fault(Fault::KeyMustBeString, p_);
    if (!string(key_buffer_, key)) return false;
    skip_space();
    if (p_ == end_) return fault_at_end(Fault::EofObject);
    if (*p_ != ':') return fault(Fault::ExpectedColon, p_);
    ++p_;
    return true;
}

inline bool Cursor::next_member_is(bool first, std::string_view expected) {
    const char* p = p_;
    auto pass_space = [&] {
        while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    };
    pass_space();
    if (!first) {
        if (p == end_ || *p != ',') return false;
        ++p;
        pass_space();
    }
    const std::size_t n = expected.size();
    if (static_cast<std::size_t>(end_ - p) < n + 2 || *p != '"' || p[n + 1] != '"' ||
        !detail::same_bytes(p + 1, expected.data(), n))
        return false;
    p += n + 2;
    pass_space();
    if (p == end_ || *p != ':') return false;
    p_ = p + 1;
    return true;
}

// p_ is at a minus sign or a digit. Integers of up to eighteen digits, the usual numbers, are
// read here at once; every other number, and every malformed one, goes the general way.
inline bool Cursor::number(Scalar& out) {
    const bool negative = *p_ == '-';
    const char* first = p_ + (negative ? 1 : 0);
    const char* d = first;
    std::uint64_t magnitude = 0;
    while (d != end_ && d - first < 18 && *d >= '0' && *d <= '9') {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        ++d;
    }
    const bool ends = d == end_ || !((*d >= '0' && *d <= '9') || *d == '.' || *d == 'e' || *d == 'E');
    // No digit, a leading zero before more digits, and -0 (a double) are left to the general way.
    if (d == first || !ends || (*first == '0' && d - first > 1) || (negative && magnitude == 0)) return any_number(out);
    if (negative) {
        out.kind = Kind::I64;
        out.i64 = -static_cast<std::int64_t>(magnitude);
    } else {
        out.kind = Kind::U64;
        out.u64 = magnitude;
    }
    p_ = d;
    return true;
}

// p_ is at the opening quote; on success it is past the closing one. A string without
// escapes is a view into the input; the buffer holds the decoded text of any other.
inline bool Cursor::string(std::string& buffer, std::string_view& out) {
    const char* run = ++p_;
    p_ = detail::plain_run_end(p_, end_);
    if (p_ != end_ && *p_ == '"') {
        out = std::string_view(run, static_cast<size_t>(p_ - run));
        ++p_;
        return true;
    }
    return escaped_string(run, buffer, out);
}

}  // namespace tavlora::json

/*
 * Implements the out-of-line half of the JSON reader: the typed accessors of Value, the slower
 * Cursor paths (faults and their line and column text, escapes and surrogate pairs, the full
 * number grammar, skipping containers), and parse(). parse() drives one Cursor through a
 * TreeBuilder: build() asks value() for a scalar or an opened container, then loops on next_item()
 * or next_member() and recurses for each child, and finish() checks what follows. All of these
 * share the cursor's position, nesting depth and first recorded fault, and any false return ends
 * the run with error() reporting that fault.
 */
#include "text/json.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

#include "base/checked.h"
#include "text/utf8.h"

namespace tavlora::json {

// Each typed accessor accepts only its exact alternative: as_u64() on an I64 value fails even when
// the number is non-negative, and as_f64() fails on integers. as_double() and to_i64() are the
// converting forms.
bool Value::as_bool() const {
    if (const bool* v = std::get_if<bool>(&data)) return *v;
    fail("json value is not a boolean");
}

std::uint64_t Value::as_u64() const {
    if (const std::uint64_t* v = std::get_if<std::uint64_t>(&data)) return *v;
    fail("json value is not an unsigned integer");
}

std::int64_t Value::as_i64() const {
    if (const std::int64_t* v = std::get_if<std::int64_t>(&data)) return *v;
    fail("json value is not a signed integer");
}

double Value::as_f64() const {
    if (const double* v = std::get_if<double>(&data)) return *v;
    fail("json value is not a double");
}

const std::string& Value::string() const {
    if (const std::string* v = std::get_if<std::string>(&data)) return *v;
    fail("json value is not a string");
}

const Array& Value::as_array() const {
    if (const Array* v = std::get_if<Array>(&data)) return *v;
    fail("json value is not an array");
}

const Object& Value::as_object() const {
    if (const Object* v = std::get_if<Object>(&data)) return *v;
    fail("json value is not an object");
}

// Integers beyond 2^53 lose precision here; with round-to-nearest, U64 9007199254740993 gives
// 9007199254740992.
double Value::as_double() const {
    switch (kind()) {
        case Kind::U64: return static_cast<double>(std::get<std::uint64_t>(data));
        case Kind::I64: return static_cast<double>(std::get<std::int64_t>(data));
        case Kind::F64: return std::get<double>(data);
        default: fail("json value is not a number");
    }
}

// Only integer kinds convert, so an F64 of 1.0 gives nullopt. A U64 of 9223372036854775808 (one
// past INT64_MAX) gives nullopt too.
std::optional<std::int64_t> Value::to_i64() const {
    if (const std::int64_t* v = std::get_if<std::int64_t>(&data)) return *v;
    if (const std::uint64_t* v = std::get_if<std::uint64_t>(&data)) {
        if (*v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*v);
    }
    return std::nullopt;
}

// The scan runs backwards so the last duplicate wins: in {"a":1,"a":2}, find("a") returns the 2.
// Each lookup is linear in the member count.
const Value* Value::find(std::string_view key) const {
    const Object* members = std::get_if<Object>(&data);
    if (members == nullptr) return nullptr;
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// Variant comparison checks the alternative first, so U64 5 and F64 5.0 are unequal. Arrays and
// objects compare element by element, and member order matters.
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

namespace {

using Fault = Cursor::Fault;

// The final return covers a value outside the enumerators, which the switch does not list.
const char* message(Fault fault) {
    switch (fault) {
        case Fault::EofList: return "EOF while parsing a list";
        case Fault::EofObject: return "EOF while parsing an object";
        case Fault::EofString: return "EOF while parsing a string";
        case Fault::EofValue: return "EOF while parsing a value";
        case Fault::ExpectedColon: return "expected `:`";
        case Fault::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case Fault::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case Fault::ExpectedIdent: return "expected ident";
        case Fault::ExpectedValue: return "expected value";
        case Fault::InvalidEscape: return "invalid escape";
        case Fault::InvalidNumber: return "invalid number";
        case Fault::NumberOutOfRange: return "number out of range";
        case Fault::InvalidCodePoint: return "invalid unicode code point";
        case Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Fault::KeyMustBeString: return "key must be a string";
        case Fault::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
        case Fault::TrailingComma: return "trailing comma";
        case Fault::TrailingCharacters: return "trailing characters";
        case Fault::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case Fault::RecursionLimit: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Saturation bound for exponents: far beyond any double, far below overflow.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

// Decides whether an out-of-range decimal is too large (rather than too small): the
// power of ten of its first non-zero digit is positive for the one, negative for the other.
bool overflows(const char* int_start, const char* int_end, const char* frac_start, const char* frac_end,
               std::int64_t exponent) {
    // lead is the power of ten of the first non-zero digit. In "123.4" the '1' stands at 10^2
    // (int_end - d - 1 = 2); in "0.004" the '4' is the third fraction digit, at 10^-3. So "1e400"
    // gives 0 + 400 > 0, too large, while "1e-400" gives -400, too small.
    std::int64_t lead = 0;
    bool found = false;
    for (const char* d = int_start; d != int_end && !found; ++d) {
        if (*d != '0') {
            lead = static_cast<std::int64_t>(int_end - d) - 1;
            found = true;
        }
    }
    for (const char* d = frac_start; d != frac_end && !found; ++d) {
        if (*d != '0') {
            lead = -static_cast<std::int64_t>(d - frac_start) - 1;
            found = true;
        }
    }
    // Digits that are all zero cannot exceed the range, and false sends the caller to a zero.
    if (!found) return false;
    // Both terms are bounded by the input length and the exponent cap, so no overflow.
    return lead + exponent > 0;
}

}  // namespace

// Moving p_ to end_ makes every later read see the end at once. Returning false lets each caller
// write `return fault(...)`.
bool Cursor::fault(Fault f, const char* at) {
    // The first fault stands; a caller that reads on after it changes nothing.
    if (fault_at_ == nullptr) {
        fault_ = f;
        fault_at_ = at;
    }
    p_ = end_;
    return false;
}

Error Cursor::error() const {
    std::string_view text(begin_, static_cast<size_t>(end_ - begin_));
    size_t offset = static_cast<size_t>(fault_at_ - begin_);
    // At the end the column counts the whole last line; on a byte it includes that byte.
    bool at_end = offset >= text.size();
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = at_end ? text.size() - line_start : offset - line_start + 1;
    std::string out = message(fault_);
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return Error{std::move(out)};
}

// The slow path after literal_word()'s whole-word compare failed: it walks byte by byte so the
// fault lands where it belongs. "tru" ends in EofValue at the end, and "nulx" gives ExpectedIdent
// at the 'x'.
bool Cursor::literal(const char* word) {
    for (const char* w = word; *w != '\0'; ++w, ++p_) {
        if (p_ == end_) return fault_at_end(Fault::EofValue);
        if (*p_ != *w) return fault(Fault::ExpectedIdent, p_);
    }
    return true;
}

// Skipping is iterative: a small stack of container kinds replaces recursion. next_item() and
// next_member() consume each closing bracket and lower depth_, so the cursor's depth stays in step
// with top.
bool Cursor::skip_container(Kind kind) {
    // Whether each container entered while skipping is an object, innermost last; value()
    // refuses to go deeper than the limit, so the stack cannot overflow.
    bool is_object[kMaxDepth + 1];
    int top = 0;
    is_object[0] = kind == Kind::Object;
    bool first = true;
    Scalar item;
    std::string_view key;
    for (;;) {
        // first must be true only right after an opening bracket. After a pop (224) the parent is
        // already past at least one child, so a comma is due.
        const bool more = is_object[top] ? next_member(first, key) : next_item(first);
        if (!more) {
            if (failed()) return false;
            if (top == 0) return true;
            --top;
            first = false;
            continue;
        }
        // value() reads scalars whole, so only a container needs further work here; entering one
        // pushes its kind.
        if (!value(item)) return false;
        if (item.is_container()) {
            is_object[++top] = item.kind == Kind::Object;
            first = true;
        } else {
            first = false;
        }
    }
}

// A fault recorded earlier is the one reported, even when bytes remain. Otherwise the first
// non-space byte is the trailing character.
bool Cursor::finish() {
    if (failed()) return false;
    skip_space();
    if (p_ != end_) return fault(Fault::TrailingCharacters, p_);
    return true;
}

// The rest of a string from its first escape or fault; run is just past the opening quote.
bool Cursor::escaped_string(const char* run, std::string& buffer, std::string_view& out) {
    // The plain prefix from run to p_ has already been scanned, so it is copied once. The loop
    // then alternates one escape with the next plain run. The result views the buffer, and keys
    // and values use separate buffers, so a key survives reading its value's string.
    buffer.assign(run, static_cast<size_t>(p_ - run));
    for (;;) {
        if (p_ == end_) return fault_at_end(Fault::EofString);
        char c = *p_;
        if (c == '"') {
            ++p_;
            out = buffer;
            return true;
        }
        // plain_run_end() stops only at a quote, a backslash, a byte below 0x20 or the end. Here
        // the quote and the end are handled, so this is a backslash or a control byte.
        if (c != '\\') return fault(Fault::ControlCharacter, p_);
        ++p_;
        if (!escape(buffer)) return false;
        run = p_;
        p_ = detail::plain_run_end(p_, end_);
        buffer.append(run, static_cast<size_t>(p_ - run));
    }
}

// p_ is just past a backslash; on success it is past the escape.
bool Cursor::escape(std::string& buffer) {
    if (p_ == end_) return fault_at_end(Fault::EofString);
    switch (*p_) {
        case '"': buffer.push_back('"'); break;
        case '\\': buffer.push_back('\\'); break;
        case '/': buffer.push_back('/'); break;
        case 'b': buffer.push_back('\b'); break;
        case 'f': buffer.push_back('\f'); break;
        case 'n': buffer.push_back('\n'); break;
        case 'r': buffer.push_back('\r'); break;
        case 't': buffer.push_back('\t'); break;
        case 'u': ++p_; return unicode_escape(buffer);
        default: return fault(Fault::InvalidEscape, p_);
    }
    ++p_;
    return true;
}

// Four hex digits at p_; leaves p_ past them.
bool Cursor::hex4(std::uint32_t& unit) {
    // Hex digits are case-insensitive; "00e9" gives 0xE9, and a bad byte is reported at its own
    // position.
    unit = 0;
    for (int k = 0; k < 4; ++k, ++p_) {
        if (p_ == end_) return fault_at_end(Fault::EofString);
        int h = hex_value(*p_);
        if (h < 0) return fault(Fault::InvalidEscape, p_);
        unit = (unit << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
}

// p_ is just past "\u".
bool Cursor::unicode_escape(std::string& buffer) {
    std::uint32_t first = 0;
    if (!hex4(first)) return false;
    // A trailing surrogate with nothing before it is reported at the escape's last hex digit (p_ -
    // 1).
    if (first >= 0xDC00 && first <= 0xDFFF) return fault(Fault::InvalidCodePoint, p_ - 1);
    if (first < 0xD800 || first > 0xDBFF) {
        utf8::append(buffer, static_cast<char32_t>(first));
        return true;
    }
    if (p_ == end_) return fault_at_end(Fault::EofString);
    if (*p_ != '\\') return fault(Fault::UnexpectedEndOfHexEscape, p_);
    ++p_;
    if (p_ == end_) return fault_at_end(Fault::EofString);
    if (*p_ != 'u') return fault(Fault::UnexpectedEndOfHexEscape, p_);
    ++p_;
    std::uint32_t second = 0;
    if (!hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fault(Fault::LoneLeadingSurrogate, p_ - 1);
    std::uint32_t code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    utf8::append(buffer, static_cast<char32_t>(code));
    return true;
}

// Any number, by the full grammar: fractions, exponents, integers beyond 64 bits, faults.
bool Cursor::any_number(Scalar& out) {
    // start keeps the minus sign, so from_chars below reads the signed text.
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    const char* int_start = p_;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (p_ == end_) return fault_at_end(Fault::InvalidNumber);
    if (*p_ == '0') {
        ++p_;
        // "01" is refused at the '1'; a lone "0" followed by '.', 'e' or an end is fine.
        if (p_ != end_ && is_digit(*p_)) return fault(Fault::InvalidNumber, p_);
    } else if (is_digit(*p_)) {
        while (p_ != end_ && is_digit(*p_)) ++p_;
        if (p_ - int_start <= 19) {
            // Below 10^19: fits in 64 bits without a check.
            for (const char* d = int_start; d != p_; ++d) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        } else {
            for (const char* d = int_start; d != p_; ++d) {
                auto digit = static_cast<std::uint64_t>(*d - '0');
                // magnitude * 10 + digit fits exactly when magnitude <= (max - digit) / 10. Once
                // fits turns false it stays false while the remaining digits are still consumed.
                // So 18446744073709551616 (2^64) becomes an F64.
                if (fits && (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)) fits = false;
                if (fits) magnitude = magnitude * 10 + digit;
            }
        }
    } else {
        return fault(Fault::InvalidNumber, p_);
    }
    const char* int_end = p_;
    const char* frac_start = p_;
    const char* frac_end = p_;
    bool is_float = false;
    // A point needs at least one digit after it: "1." faults at the end, "1.x" at the 'x'.
    if (p_ != end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        frac_start = p_;
        if (!digits()) return false;
        frac_end = p_;
    }
    std::int64_t exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        bool exp_negative = false;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
            exp_negative = *p_ == '-';
            ++p_;
        }
        const char* exp_start = p_;
        if (!digits()) return false;
        for (const char* d = exp_start; d != p_; ++d) {
            // The exponent saturates: once it reaches 2^40 further digits are consumed but
            // ignored. The value only decides the sign test in overflows(), since from_chars reads
            // the text itself.
            if (exponent < kExponentCap) exponent = exponent * 10 + (*d - '0');
        }
        if (exp_negative) exponent = -exponent;
    }

    // Examples: "-9223372036854775808" is I64 min, "-9223372036854775809" exceeds 2^63 and becomes
    // F64, and "-0" has magnitude 0 and becomes F64 -0.0.
    if (!is_float && fits) {
        if (!negative) {
            out.kind = Kind::U64;
            out.u64 = magnitude;
            return true;
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude == kMinMagnitude) {
            out.kind = Kind::I64;
            out.i64 = std::numeric_limits<std::int64_t>::min();
            return true;
        }
        if (magnitude != 0 && magnitude < kMinMagnitude) {
            out.kind = Kind::I64;
            out.i64 = -static_cast<std::int64_t>(magnitude);
            return true;
        }
        // -0 and integers below the signed range continue as doubles.
    }

    double value = 0.0;
    // When from_chars reports out of range, the direction comes from the digits. "1e400" faults at
    // its last byte, while "1e-400" reads as 0.0 and "-1e-400" as -0.0.
    auto result = std::from_chars(start, p_, value);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(int_start, int_end, frac_start, frac_end, exponent))
            return fault(Fault::NumberOutOfRange, p_ - 1);
        value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != p_) {
        return fault(Fault::InvalidNumber, start);
    }
    out.kind = Kind::F64;
    out.f64 = value;
    return true;
}

// At least one decimal digit at p_, then any more.
bool Cursor::digits() {
    // Shared by fraction and exponent, so "1e+" and "1.e5" both fault where a digit was due.
    if (p_ == end_) return fault_at_end(Fault::InvalidNumber);
    if (!is_digit(*p_)) return fault(Fault::InvalidNumber, p_);
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
}

namespace {

// The tree of one value, read through a cursor.
class TreeBuilder {
public:
    explicit TreeBuilder(Cursor& cursor) : cursor_(cursor) {}

    // Recursion depth is bounded by the cursor, whose enter() refuses nesting beyond kMaxDepth.
    // String scalars are copied into std::string because their view may point into the cursor's
    // buffer, which the next string overwrites.
    bool build(Value& out) {
        Scalar s;
        if (!cursor_.value(s)) return false;
        switch (s.kind) {
            case Kind::Null: out.data.emplace<std::monostate>(); return true;
            case Kind::Bool: out.data.emplace<bool>(s.boolean); return true;
            case Kind::U64: out.data.emplace<std::uint64_t>(s.u64); return true;
            case Kind::I64: out.data.emplace<std::int64_t>(s.i64); return true;
            case Kind::F64: out.data.emplace<double>(s.f64); return true;
            case Kind::String: out.data.emplace<std::string>(s.string); return true;
            // The container alternative is emplaced first and filled in place, so no finished
            // array or object is moved into the variant afterwards.
            case Kind::Array: return array(out.data.emplace<Array>());
            case Kind::Object: return object(out.data.emplace<Object>());
        }
        return false;
    }

private:
    // Items and members are gathered in a list kept per nesting level, reused from one
    // container to the next, and moved into a list of exact size at the closing bracket:
    // one allocation per container instead of one per doubling.
    // All levels exist from the start, so a list stays in place while deeper ones are used.
    template <typename T>
    static std::vector<T>& scratch(std::vector<std::vector<T>>& levels, int depth) {
        // The levels are sized once on first use, so the outer vector never reallocates later.
        // clear() keeps each level's capacity for the next container at that depth.
        if (levels.empty()) levels.resize(kMaxDepth);
        std::vector<T>& list = levels[static_cast<size_t>(depth)];
        list.clear();
        return list;
    }

    template <typename T>
    static std::vector<T> take(std::vector<T>& list) {
        // Moving into a fresh vector gives a list of exact size. Clearing the scratch leaves its
        // capacity for reuse.
        std::vector<T> out(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        list.clear();
        return out;
    }

    bool array(Array& items) {
        // An empty array ends here with items left empty and no scratch level used, so depth_ only
        // counts non-empty containers.
        if (!cursor_.next_item(true)) return !cursor_.failed();
        std::vector<Value>& gathered = scratch(item_levels_, depth_++);
        do {
            // A failure returns at once without restoring depth_. parse() discards the builder
            // then, so nothing reads it again.
            if (!build(gathered.emplace_back())) return false;
        } while (cursor_.next_item(false));
        if (cursor_.failed()) return false;
        items = take(gathered);
        --depth_;
        return true;
    }

    bool object(Object& members) {
        std::string_view key;
        if (!cursor_.next_member(true, key)) return !cursor_.failed();
        std::vector<Member>& gathered = scratch(member_levels_, depth_++);
        do {
            Member& member = gathered.emplace_back();
            // The key is copied before build() runs, since the view may point into the cursor's
            // key buffer, which nested members and the next next_member() overwrite.
            member.key = key;
            if (!build(member.value)) return false;
        } while (cursor_.next_member(false, key));
        if (cursor_.failed()) return false;
        members = take(gathered);
        --depth_;
        return true;
    }

    Cursor& cursor_;
    int depth_ = 0;
    std::vector<std::vector<Value>> item_levels_;
    std::vector<std::vector<Member>> member_levels_;
};

}  // namespace

std::variant<Value, Error> parse(std::string_view text) {
    Cursor cursor(text);
    Value value;
    if (!TreeBuilder(cursor).build(value) || !cursor.finish()) return cursor.error();
    return value;
}

}  // namespace tavlora::json

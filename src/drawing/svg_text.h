// Text forms of the values written into the SVG document, and a minimal element writer.
//
// Every number that enters the document goes through one of these forms, so the output
// does not depend on locale, stream state or compiler. The append forms write straight
// into the caller's buffer; the forms returning std::string are for tests and odd spots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavlora::svg {

// Shortest round-trip digits, always positional ("1e21" -> "1000000000000000000000",
// 1e-7 -> "0.0000001"), no ".0" on whole values, "-0", "NaN", "inf", "-inf".
void plain_number(std::string& out, double v);
std::string plain_number(double v);

// At most six significant digits: fixed form for exponents -4..5, otherwise mantissa with
// five decimals and a two-digit-minimum exponent ("1.23457e+06", "1e-05"). Infinities are
// written "inf" and "-inf".
void compact_number(std::string& out, double v);
std::string compact_number(double v);

// Round half to even; NaN gives 0, values past the int64 range saturate.
int64_t rounded_integer(double v);

void integer_text(std::string& out, int64_t v);
std::string integer_text(int64_t v);

// R(v): integer_text(rounded_integer(v)), the form of nearly every coordinate.
void R(std::string& out, double v);
std::string R(double v);

// v × 100 with exactly two decimals, rounded from the exact double ("80.00", "12.35").
void percent_two_decimals(std::string& out, double v);
std::string percent_two_decimals(double v);

// Replaces & < > " (in that order of precedence, so produced entities are not escaped
// again) and writes characters that XML 1.0 forbids in a document (C0 controls other than
// tab, LF and CR; U+FFFE; U+FFFF) as U+FFFD, so chart text can never make the document
// unreadable. Other bytes, including malformed UTF-8, pass unchanged.
void escape_xml(std::string& out, std::string_view text);
std::string escape_xml(std::string_view text);

// Text of a style element: only what XML does not allow in character data is changed:
// "&" -> "&amp;", "<" -> "&lt;", the ">" of "]]>" -> "&gt;", and the characters XML 1.0
// forbids -> U+FFFD. CSS selectors with ">" and quoted strings stay as written.
void escape_style_text(std::string& out, std::string_view text);
std::string escape_style_text(std::string_view text);

// Element writer: open(out, "line"); attr_r(out, "x1", x); ...; close_empty(out);
// yields <line x1="12" .../>. Values pieced together from several parts use
// attr_begin / attr_end around appends of the forms above.
inline void open(std::string& out, std::string_view name) {
    out.push_back('<');
    out.append(name);
}

inline void attr_begin(std::string& out, std::string_view name) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"", 2);
}

inline void attr_end(std::string& out) { out.push_back('"'); }

// A literal or already formed value, written as given.
inline void attr(std::string& out, std::string_view name, std::string_view value) {
    attr_begin(out, name);
    out.append(value);
    attr_end(out);
}

inline void attr_esc(std::string& out, std::string_view name, std::string_view text) {
    attr_begin(out, name);
    escape_xml(out, text);
    attr_end(out);
}

inline void attr_int(std::string& out, std::string_view name, int64_t v) {
    attr_begin(out, name);
    integer_text(out, v);
    attr_end(out);
}

inline void attr_r(std::string& out, std::string_view name, double v) {
    attr_begin(out, name);
    R(out, v);
    attr_end(out);
}

inline void attr_plain(std::string& out, std::string_view name, double v) {
    attr_begin(out, name);
    plain_number(out, v);
    attr_end(out);
}

inline void attr_compact(std::string& out, std::string_view name, double v) {
    attr_begin(out, name);
    compact_number(out, v);
    attr_end(out);
}

inline void close_empty(std::string& out) { out.append("/>", 2); }

inline void close_start(std::string& out) { out.push_back('>'); }

inline void end(std::string& out, std::string_view name) {
    out.append("</", 2);
    out.append(name);
    out.push_back('>');
}

}  // namespace tavlora::svg

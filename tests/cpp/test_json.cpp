/*
 * Tests for tavlora::json. A text parses to a Value tree or to an Error whose message ends with a
 * line and column. Expected trees are compared with same, which requires matching kinds everywhere
 * and bit-equal doubles. Other tests cover how numbers are classified as unsigned, signed or
 * double, the accessors, find on duplicate keys, the nesting limit of 127, which whitespace is
 * allowed, and a Cursor that skips containers. malformed_cases is shared by the tree parser test
 * and the cursor test, so both readers must stop at the same fault with the same text.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/checked.h"

namespace {

using tavlora::json::Array;
using tavlora::json::Error;
using tavlora::json::Kind;
using tavlora::json::Member;
using tavlora::json::Object;
using tavlora::json::Value;

// Expected trees are spelled with these helpers, so every number names its kind: u for unsigned, i
// for signed, d for double.
Value null_() { return Value{}; }
Value b(bool v) { return Value{v}; }
Value u(std::uint64_t v) { return Value{v}; }
Value i(std::int64_t v) { return Value{v}; }
Value d(double v) { return Value{v}; }
Value s(std::string v) { return Value{std::move(v)}; }
Value arr(std::vector<Value> items) { return Value{Array(std::move(items))}; }
Value obj(std::vector<Member> members) { return Value{Object(std::move(members))}; }

// Exact comparison: same kinds everywhere, doubles bit for bit (so -0.0 differs from 0.0).
bool same(const Value& a, const Value& b) {
    // Kinds are compared first, so u(1) and d(1.0) are never the same.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::F64: {
            double x = a.as_f64(), y = b.as_f64();
            // Plain == would treat -0.0 and 0.0 as equal, so signbit separates them. A NaN never
            // equals itself here.
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case Kind::Array: {
            const Array& x = a.as_array();
            const Array& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (size_t k = 0; k < x.size(); ++k)
                if (!same(x[k], y[k])) return false;
            return true;
        }
        case Kind::Object: {
            const Object& x = a.as_object();
            const Object& y = b.as_object();
            if (x.size() != y.size()) return false;
            // Members are compared in order and by position, so both the member order and each
            // duplicate key must match.
            for (size_t k = 0; k < x.size(); ++k)
                if (x[k].key != y[k].key || !same(x[k].value, y[k].value)) return false;
            return true;
        }
        // All other kinds use Value's own equality.
        default: return a == b;
    }
}

Value parse_ok(std::string_view text) {
    auto result = tavlora::json::parse(text);
    // On an Error the failure is recorded without stopping the test, and a null Value is returned
    // so the loop goes on to the next case.
    if (const Error* e = std::get_if<Error>(&result)) {
        ADD_FAILURE() << "unexpected error for <" << text << ">: " << e->text;
        return Value{};
    }
    return std::get<Value>(std::move(result));
}

std::string parse_error(std::string_view text) {
    auto result = tavlora::json::parse(text);
    if (const Error* e = std::get_if<Error>(&result)) return e->text;
    return "<no error>";
}

struct ValidCase {
    std::string text;
    Value expected;
};

TEST(Json, ValidDocumentsGiveTheirTree) {
    const std::vector<ValidCase> cases = {
        {"null", null_()},
        {" true ", b(true)},
        {"\t\r\nfalse\n", b(false)},
        {"0", u(0)},
        {"42", u(42)},
        {"-7", i(-7)},
        {"-0", d(-0.0)},
        {"0.0", d(0.0)},
        {"-0.0", d(-0.0)},
        {"2.5", d(2.5)},
        {"480.0", d(480.0)},
        {"1E2", d(100.0)},
        {"1e+2", d(100.0)},
        {"25e-1", d(2.5)},
        {"-1.5e-3", d(-0.0015)},
        {"1e-400", d(0.0)},
        {"-1e-400", d(-0.0)},
        {"0.00000e999999999999999999", d(0.0)},
        {"\"\"", s("")},
        {"\"abc\"", s("abc")},
        {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", s("a\"b\\c/d\be\ff\ng\rh\ti")},
        {R"("\u0041\u00e9\u20AC")", s("A\xC3\xA9\xE2\x82\xAC")},
        {R"("\u0000")", s(std::string(1, '\0'))},
        {"\"caf\xC3\xA9 \x7F\"", s("caf\xC3\xA9 \x7F")},
        {"[]", arr({})},
        {"[ ]", arr({})},
        {"[1, \"x\", null, [true, []]]", arr({u(1), s("x"), null_(), arr({b(true), arr({})})})},
        {"{}", obj({})},
        {"{ \"a\" : 1 , \"b\":[ {\"c\":-2} ] }",
         obj({{"a", u(1)}, {"b", arr({obj({{"c", i(-2)}})})}})},
        {R"({"k":1,"k":2})", obj({{"k", u(1)}, {"k", u(2)}})},
        {R"({"\u0061":"v"})", obj({{"a", s("v")}})},
    };
    for (const auto& c : cases) {
        Value got = parse_ok(c.text);
        EXPECT_TRUE(same(got, c.expected)) << "text: " << c.text;
    }
}

TEST(Json, IntegerAndDoubleBoundaries) {
    struct NumberCase {
        const char* text;
        Value expected;
    };
    // The boundaries are these: integers up to 2^64 - 1 stay unsigned and negatives down to
    // INT64_MIN stay signed. One step past either side becomes a double, so 2^64 gives
    // 18446744073709551616.0.
    const std::vector<NumberCase> cases = {
        {"9223372036854775807", u(9223372036854775807ULL)},
        {"9223372036854775808", u(9223372036854775808ULL)},
        {"18446744073709551615", u(18446744073709551615ULL)},
        {"18446744073709551616", d(18446744073709551616.0)},
        {"99999999999999999999", d(1e20)},
        {"-9223372036854775807", i(-9223372036854775807LL)},
        {"-9223372036854775808", i(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", d(-9223372036854775808.0)},
        {"0.1", d(0.1)},
        {"1.7976931348623157e308", d(1.7976931348623157e308)},
        {"4.9e-324", d(4.9406564584124654e-324)},
        // Correct rounding on a value just above the halfway point between two doubles.
        {"9007199254740993.0000000001", d(9007199254740994.0)},
        {"9007199254740993", u(9007199254740993ULL)},
    };
    for (const auto& c : cases) {
        Value got = parse_ok(c.text);
        EXPECT_TRUE(same(got, c.expected)) << "text: " << c.text;
    }
}

TEST(Json, NumberAccessors) {
    // to_i64 gives nothing for an unsigned value above INT64_MAX. as_double rounds 2^64 - 1 to
    // 2^64.
    Value big = parse_ok("18446744073709551615");
    EXPECT_EQ(big.as_u64(), 18446744073709551615ULL);
    EXPECT_EQ(big.to_i64(), std::nullopt);
    EXPECT_DOUBLE_EQ(big.as_double(), 18446744073709551616.0);

    Value max = parse_ok("9223372036854775807");
    EXPECT_EQ(max.to_i64(), std::optional<std::int64_t>(9223372036854775807LL));
    EXPECT_EQ(parse_ok("-5").to_i64(), std::optional<std::int64_t>(-5));
    // to_i64 only converts integer kinds; a whole double and a numeric string both give nothing.
    EXPECT_EQ(parse_ok("5.0").to_i64(), std::nullopt);
    EXPECT_EQ(parse_ok("\"5\"").to_i64(), std::nullopt);
    EXPECT_EQ(parse_ok("-3").as_double(), -3.0);
    EXPECT_EQ(parse_ok("0.5").as_double(), 0.5);

    EXPECT_THROW(parse_ok("\"x\"").as_double(), tavlora::InternalFailure);
    // The as_ accessors demand the exact kind, so as_i64 on the unsigned 1 throws InternalFailure.
    EXPECT_THROW(parse_ok("1").as_i64(), tavlora::InternalFailure);
    EXPECT_THROW(parse_ok("[]").as_object(), tavlora::InternalFailure);
    EXPECT_TRUE(parse_ok("1").is_number());
    EXPECT_FALSE(parse_ok("true").is_number());
}

TEST(Json, SurrogatePairsDecodeToOneScalar) {
    // A high and a low surrogate combine into one 4-byte UTF-8 scalar. U+D7FF and U+E000 sit just
    // outside the surrogate range and stay two separate 3-byte characters.
    EXPECT_EQ(parse_ok(R"("\uD83D\uDE00")").string(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse_ok(R"("\ud800\udc00")").string(), "\xF0\x90\x80\x80");
    EXPECT_EQ(parse_ok(R"("x\uDBFF\uDFFFy")").string(), "x\xF4\x8F\xBF\xBFy");
    EXPECT_EQ(parse_ok(R"("\uD7FF\uE000")").string(), "\xED\x9F\xBF\xEE\x80\x80");
}

TEST(Json, FindReturnsLastMemberWithKey) {
    Value v = parse_ok(R"({"id": 1, "x": true, "id": 2, "Id": 3})");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.as_object().size(), 4u);
    // With "id" twice, find returns the later member (2). Keys match case-sensitively, and a
    // non-object gives nullptr.
    const Value* id = v.find("id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->as_u64(), 2u);
    ASSERT_NE(v.find("Id"), nullptr);
    EXPECT_EQ(v.find("Id")->as_u64(), 3u);
    EXPECT_EQ(v.find("ID"), nullptr);
    EXPECT_EQ(v.find(""), nullptr);
    EXPECT_EQ(parse_ok("[1]").find("id"), nullptr);
    EXPECT_EQ(parse_ok("\"id\"").find("id"), nullptr);
    // Keys are compared as decoded bytes, embedded NUL included.
    Value nul = parse_ok(R"({"a\u0000b": 1, "a": 2})");
    ASSERT_NE(nul.find(std::string_view("a\0b", 3)), nullptr);
    EXPECT_EQ(nul.find(std::string_view("a\0b", 3))->as_u64(), 1u);
}

// Arrays and objects nested in turn, `depth` levels, around a 0.
std::string nested_text(int depth) {
    // Even levels open "[" and odd levels open {"k":. The closing loop walks k back down from
    // depth - 1, so each closer matches its opener.
    std::string text;
    for (int k = 0; k < depth; ++k) text += k % 2 ? "{\"k\":" : "[";
    text += "0";
    for (int k = depth; k-- > 0;) text += k % 2 ? "}" : "]";
    return text;
}

struct ErrorCase {
    std::string text;
    std::string message;
};

const std::vector<ErrorCase>& malformed_cases() {
    // A column is the 1-based byte of the fault, or the number of bytes on the line when input
    // ended: "" reports column 0 and three spaces report column 3.
    static const std::vector<ErrorCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[]]", "trailing characters at line 1 column 3"},
        {"0x10", "trailing characters at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"NaN", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[trUe]", "expected ident at line 1 column 4"},
        {"-", "invalid number at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"-Infinity", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-00", "invalid number at line 1 column 3"},
        {"1.", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 2"},
        {"1e+", "invalid number at line 1 column 3"},
        {"[1e-]", "invalid number at line 1 column 5"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e309]", "number out of range at line 1 column 9"},
        {std::string(400, '9'), "number out of range at line 1 column 400"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        // Lines count LF only; the column restarts after each LF.
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "expected ident at line 3 column 11"},
        {"[\n1,\n2", "EOF while parsing a list at line 3 column 1"},
        {"[\n1,\n", "EOF while parsing a value at line 3 column 0"},
        {"\r\n\r\n x", "expected value at line 3 column 2"},
        {"{\"a\":\n[1,\n2,\n]}", "trailing comma at line 4 column 1"},
    };
    return cases;
}

TEST(Json, MalformedTextsReportMessageLineAndColumn) {
    for (const auto& c : malformed_cases()) {
        EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
    }
}

// Reads a whole document through the cursor, skipping every container, as a caller that
// keeps nothing does; the error text, or "<no error>".
std::string skip_error(std::string_view text) {
    // Each step returns false on a fault and the cursor keeps the error, so the && chain stops at
    // the first fault.
    tavlora::json::Cursor cursor(text);
    tavlora::json::Scalar top;
    if (cursor.value(top) && cursor.skip(top) && cursor.finish()) return "<no error>";
    // A false result must leave the cursor marked failed, with the error available to read.
    EXPECT_TRUE(cursor.failed());
    return cursor.error().text;
}

// Skipping checks the same grammar as building the tree and stops at the same fault.
TEST(Json, CursorSkipFindsTheSameFaults) {
    for (const auto& c : malformed_cases()) {
        EXPECT_EQ(skip_error(c.text), c.message) << "text: " << c.text;
    }
    const std::string valid[] = {
        "{}", "[[],{}]", R"({"a":[1,{"b":"\u00e9\n"}],"c":-0.5e3,"d":[true,false,null]})",
        nested_text(127),
    };
    for (const std::string& text : valid) EXPECT_EQ(skip_error(text), "<no error>") << text;
    // In nested_text(128) the first 127 openers take 64 × 1 + 63 × 5 = 379 bytes, so the 128th
    // opener, a "{", is at column 380. Both readers must report that column.
    EXPECT_EQ(skip_error(nested_text(128)), "recursion limit exceeded at line 1 column 380");
    EXPECT_EQ(parse_error(nested_text(128)), "recursion limit exceeded at line 1 column 380");
}

TEST(Json, OnlyFourWhiteSpaceBytesAreAllowed) {
    // Form feed, vertical tab, the UTF-8 no-break space and a byte-order mark are all rejected.
    // Only space, tab, CR and LF are skipped.
    EXPECT_EQ(parse_error("\f1"), "expected value at line 1 column 1");
    EXPECT_EQ(parse_error("1\v"), "trailing characters at line 1 column 2");
    EXPECT_EQ(parse_error("\xC2\xA0" "1"), "expected value at line 1 column 1");
    EXPECT_EQ(parse_error("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
}

std::string nested(int depth, char open, const std::string& inner, char close) {
    std::string text;
    // For '{' each level writes {"k": (5 bytes); for anything else it writes the single open
    // character.
    for (int k = 0; k < depth; ++k) text += (open == '{') ? std::string("{\"k\":") : std::string(1, open);
    text += inner;
    text.append(static_cast<size_t>(depth), close);
    return text;
}

TEST(Json, NestingLimitIs127Levels) {
    Value ok = parse_ok(nested(127, '[', "", ']'));
    int depth = 0;
    const Value* v = &ok;
    while (v->is_array()) {
        ++depth;
        // The innermost array is empty and ends the walk, so depth counts every array level.
        if (v->as_array().empty()) break;
        v = &v->as_array()[0];
    }
    EXPECT_EQ(depth, 127);
    EXPECT_EQ(parse_error(nested(128, '[', "", ']')), "recursion limit exceeded at line 1 column 128");

    EXPECT_TRUE(parse_ok(nested(127, '{', "1", '}')).is_object());
    // 126 objects plus an inner [] make 127 containers and pass.
    EXPECT_TRUE(parse_ok(nested(126, '{', "[]", '}')).is_object());
    // With 127 objects the [] becomes the 128th level; its byte is at 127 × 5 + 1 = 636. For 128
    // objects the 128th "{" is at that same column.
    EXPECT_EQ(parse_error(nested(127, '{', "[]", '}')), "recursion limit exceeded at line 1 column 636");
    EXPECT_EQ(parse_error(nested(128, '{', "1", '}')), "recursion limit exceeded at line 1 column 636");

    // Depth is counted per path, not in total: siblings do not add up.
    std::string wide = "[" + nested(126, '[', "", ']') + "," + nested(126, '[', "", ']') + "]";
    EXPECT_TRUE(parse_ok(wide).is_array());

    // Far deeper input fails fast at the limit instead of recursing.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(Json, LargeDocumentKeepsOrderAndCounts) {
    std::string text = "[";
    for (int k = 0; k < 5000; ++k) {
        if (k) text += ',';
        // Each element mixes an unsigned id, an unsigned k × 480, a double k.5 and a string, so
        // the last element checks that order and every kind survive a large document.
        text += "{\"id\":" + std::to_string(k) + ",\"ticks\":" + std::to_string(k * 480) +
                ",\"v\":" + std::to_string(k) + ".5,\"s\":\"n" + std::to_string(k) + "\"}";
    }
    text += "]";
    Value v = parse_ok(text);
    ASSERT_TRUE(v.is_array());
    ASSERT_EQ(v.as_array().size(), 5000u);
    const Value& last = v.as_array()[4999];
    EXPECT_EQ(last.find("id")->as_u64(), 4999u);
    EXPECT_EQ(last.find("ticks")->as_u64(), 4999u * 480u);
    EXPECT_EQ(last.find("v")->as_f64(), 4999.5);
    EXPECT_EQ(last.find("s")->string(), "n4999");
}

}  // namespace

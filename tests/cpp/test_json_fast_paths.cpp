// The JSON reader's fast paths: strings scanned eight bytes at a time, containers gathered in
// per-level lists, integers of up to nineteen digits read without bound checks.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/json.h"

using namespace tavlora;

namespace {

json::Value parse_ok(const std::string& text) {
    auto result = json::parse(text);
    if (const json::Error* e = std::get_if<json::Error>(&result)) ADD_FAILURE() << text << ": " << e->text;
    return std::get<json::Value>(std::move(result));
}

std::string parse_error(const std::string& text) {
    auto result = json::parse(text);
    const json::Error* e = std::get_if<json::Error>(&result);
    return e != nullptr ? e->text : "no error";
}

// Every stop byte at every offset of a long string, between plain ASCII and multi-byte
// characters, so that it falls at each place of an eight-byte window.
TEST(JsonFastPaths, StringStopsAtEveryOffset) {
    const std::string fillers[] = {"abcdefgh", "é~\x7f ü", "\xf0\x9f\x8e\xb5 z"};
    for (const std::string& filler : fillers) {
        std::string plain;
        while (plain.size() < 40) plain += filler;
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string head = plain.substr(0, at), tail = plain.substr(at);
            const std::string label = filler + " at " + std::to_string(at);
            // An escaped quote and an escaped backslash.
            EXPECT_EQ(parse_ok("\"" + head + "\\\"" + tail + "\"").string(), head + "\"" + tail) << label;
            EXPECT_EQ(parse_ok("\"" + head + "\\\\" + tail + "\"").string(), head + "\\" + tail) << label;
            // The closing quote, with a second value after it in an array.
            const json::Value list = parse_ok("[\"" + head + "\",\"" + tail + "\"]");
            ASSERT_EQ(list.as_array().size(), 2u) << label;
            EXPECT_EQ(list.as_array()[0].string(), head) << label;
            EXPECT_EQ(list.as_array()[1].string(), tail) << label;
            // Raw control bytes stop the string with an error at their column.
            for (char control : {'\x00', '\x1f', '\t'}) {
                EXPECT_EQ(parse_error("\"" + head + std::string(1, control) + tail + "\""),
                          "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                              std::to_string(at + 2))
                    << label;
            }
            // A string that never ends.
            EXPECT_EQ(parse_error("\"" + head), "EOF while parsing a string at line 1 column " + std::to_string(at + 1))
                << label;
        }
    }
}

// Nested containers keep their members in order, duplicates included, at every level.
TEST(JsonFastPaths, NestedContainersKeepTheirMembers) {
    const json::Value v = parse_ok(R"({"a":[1,{"b":[2,3],"b":[4]},[[5],[]]],"c":{},"a":[6]})");
    const json::Object& root = v.as_object();
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].key, "a");
    EXPECT_EQ(root[1].key, "c");
    EXPECT_EQ(v.find("a")->as_array()[0].as_u64(), 6u);
    const json::Array& first = root[0].value.as_array();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].as_u64(), 1u);
    const json::Object& inner = first[1].as_object();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].value.as_array().size(), 2u);
    EXPECT_EQ(inner[1].value.as_array()[0].as_u64(), 4u);
    EXPECT_EQ(first[2].as_array()[0].as_array()[0].as_u64(), 5u);
    EXPECT_TRUE(first[2].as_array()[1].as_array().empty());
    EXPECT_TRUE(root[1].value.as_object().empty());

    // Deep nesting up to the limit, and a fault deep inside after siblings were read.
    std::string deep;
    for (int i = 0; i < json::kMaxDepth; ++i) deep += "[0,";
    deep += "1";
    for (int i = 0; i < json::kMaxDepth; ++i) deep += "]";
    const json::Value* level = nullptr;
    json::Value d = parse_ok(deep);
    level = &d;
    for (int i = 1; i < json::kMaxDepth; ++i) level = &level->as_array()[1];
    EXPECT_EQ(level->as_array()[1].as_u64(), 1u);
    EXPECT_EQ(parse_error(R"([{"a":[1,2]},{"b":[3,}])"), "expected value at line 1 column 22");
}

// Integers of every length up to 21 digits, alone, in a list and before a fraction or an
// exponent, read as std::from_chars reads the same digits.
TEST(JsonFastPaths, IntegersOfEveryLength) {
    std::mt19937_64 rng(5);
    for (int length = 1; length <= 21; ++length) {
        for (int round = 0; round < 40; ++round) {
            std::string digits;
            for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + rng() % 10);
            if (length > 1 && digits[0] == '0') digits[0] = static_cast<char>('1' + rng() % 9);
            if (round == 0) digits = std::string(static_cast<size_t>(length), '9');
            if (round == 1) digits = "1" + std::string(static_cast<size_t>(length - 1), '0');
            for (const bool negative : {false, true}) {
                const std::string text = (negative ? "-" : "") + digits;
                std::uint64_t magnitude = 0;
                const bool fits = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec == std::errc();
                double as_double = 0;
                std::from_chars(text.data(), text.data() + text.size(), as_double);
                json::Value got = parse_ok(text);
                if (fits && !negative) {
                    EXPECT_EQ(got.as_u64(), magnitude) << text;
                } else if (fits && magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                    EXPECT_EQ(got.as_i64(), static_cast<std::int64_t>(0 - magnitude)) << text;
                } else {
                    EXPECT_EQ(got.as_f64(), as_double) << text;
                    EXPECT_EQ(std::signbit(got.as_f64()), negative) << text;
                }
                EXPECT_EQ(parse_ok("[" + text + "," + text + "]").as_array()[1], got) << text;
                for (const char* tail : {".5", "e3", "E-1", ".0e+1"}) {
                    const std::string real = text + tail;
                    std::from_chars(real.data(), real.data() + real.size(), as_double);
                    EXPECT_EQ(parse_ok("{\"a\":" + real + "}").find("a")->as_f64(), as_double) << real;
                }
                EXPECT_EQ(parse_error((negative ? "-0" : "0") + digits),
                          "invalid number at line 1 column " + std::to_string(negative ? 3 : 2));
                EXPECT_EQ(parse_error(text + "."), "invalid number at line 1 column " + std::to_string(text.size() + 1));
            }
        }
    }
}

// The members of a top-level object, each key first guessed in turn from `guesses` (an empty
// guess: none), then read; the keys, the kinds of the values and any fault.
std::string members_read(const std::string& text, const std::vector<std::string>& guesses) {
    json::Cursor cursor(text);
    json::Scalar v;
    if (!cursor.value(v)) return "fault: " + cursor.error().text;
    if (v.kind != json::Kind::Object) return "no object";
    std::string out;
    size_t turn = 0;
    for (bool first = true;; first = false) {
        const std::string& guess = guesses[turn++ % guesses.size()];
        std::string key;
        if (!guess.empty() && cursor.next_member_is(first, guess)) {
            key = guess;
        } else {
            std::string_view read;
            if (!cursor.next_member(first, read)) break;
            key = read;
        }
        if (!cursor.value(v) || !cursor.skip(v)) break;
        out += key + "=" + std::to_string(static_cast<int>(v.kind)) + ";";
    }
    if (!cursor.finish()) out += " fault: " + cursor.error().text;
    return out;
}

// A guessed key reads exactly as the key read by scanning, right or wrong, with any white
// space, escapes in the text, and texts cut short or with a stray byte.
TEST(JsonFastPaths, GuessedKeysReadAsScannedKeys) {
    std::mt19937_64 rng(3);
    const std::vector<std::string> keys = {"id", "ticks", "tick", "a", "", "isSkip", "noteBaseType",
                                           "previousConnectionId", "previousConnectionIx"};
    const std::vector<std::string> written = {"\"id\"", "\"ticks\"", "\"tick\"", "\"a\"", "\"\"", "\"isSkip\"",
                                              "\"\\u0069d\"", "\"ticks\\\"\"", "\"id \"", "\"tick :\"", "\"a\t:", "id", "1",
                                              "\"noteBaseType\"", "\"noteBaseTypx\"", "\"previousConnectionId\"",
                                              "\"previousConnectxonId\""};
    const std::vector<std::string> spaces = {"", "", " ", "\n\t", "  "};
    const std::vector<std::string> values = {"1", "-2", "\"x\"", "[1,{\"id\":2}]", "{}", "true", "null", "0.5"};
    const std::string stray = "{}[],:\" x\\";
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    int guessed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = "{" + pick(spaces);
        const int members = static_cast<int>(rng() % 5);
        for (int m = 0; m < members; ++m) {
            if (m > 0) text += pick(spaces) + "," + pick(spaces);
            text += pick(written) + pick(spaces) + ":" + pick(spaces) + pick(values);
        }
        text += pick(spaces) + "}";
        if (round % 3 == 1) text.resize(rng() % (text.size() + 1));
        if (round % 3 == 2) text.insert(rng() % (text.size() + 1), 1, stray[rng() % stray.size()]);
        std::vector<std::string> guesses;
        for (int g = 0; g < 4; ++g) guesses.push_back(pick(keys));
        const std::string plain = members_read(text, {""});
        EXPECT_EQ(members_read(text, guesses), plain) << text;
        if (plain.find("id=") != std::string::npos) ++guessed;
    }
    EXPECT_GT(guessed, 300);
}

// Byte runs of every length up to 40 are equal, and unequal at whichever byte differs.
TEST(JsonFastPaths, SameBytesAtEveryLengthAndPlace) {
    const std::string base = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    for (size_t n = 0; n <= base.size(); ++n) {
        std::string copy = base;
        EXPECT_TRUE(json::detail::same_bytes(base.data(), copy.data(), n)) << n;
        for (size_t at = 0; at < n; ++at) {
            copy[at] = '#';
            EXPECT_FALSE(json::detail::same_bytes(base.data(), copy.data(), n)) << n << " " << at;
            copy[at] = base[at];
        }
    }
}

TEST(JsonFastPaths, IntegersAroundNineteenDigits) {
    EXPECT_EQ(parse_ok("9999999999999999999").as_u64(), 9999999999999999999ull);
    EXPECT_EQ(parse_ok("-999999999999999999").as_i64(), -999999999999999999ll);
    EXPECT_EQ(parse_ok("10000000000000000000").as_u64(), 10000000000000000000ull);
    EXPECT_EQ(parse_ok("-9999999999999999999").as_f64(), -9999999999999999999.0);
}

}  // namespace

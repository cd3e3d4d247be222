/*
 * Table-driven checks of the SUS text grammar: splitting text into classified lines, classifying a
 * single line as command, data or other, removing quotes, cutting a channel value into
 * two-character steps, base-36 digits and ids, channel-name matching, the ticks-per-beat and
 * speed-entry patterns, and strict integer and float reading. Each test walks a case array, calls
 * one grammar function per case and compares with the expected result, streaming the input into
 * the failure message. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readers/sus_grammar.h"
#include "text/unicode.h"
#include "score_test_util.h"

using tavlora::Fraction;
using namespace tavlora::sus;
using namespace tavlora::score_test;

namespace {

// Builders for expected lines; their views point into string literals, which live for the whole
// program, so the case tables hold no dangling views.
SusLine Cmd(std::string_view name, std::string_view value) { return {LineKind::Command, name, value}; }
SusLine Dat(std::string_view name, std::string_view value) { return {LineKind::Data, name, value}; }
// Other lines carry no name; the whole trimmed line goes in value.
SusLine Oth(std::string_view value) { return {LineKind::Other, {}, value}; }

// Renders lines for failure messages as a kind letter and [name|value] with a trailing space, e.g.
// Cmd("A", "1") gives "C[A|1] ".
std::string Describe(const std::vector<SusLine>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l.kind == LineKind::Command ? "C" : l.kind == LineKind::Data ? "D" : "O";
        out += "[" + std::string(l.name) + "|" + std::string(l.value) + "] ";
    }
    return out;
}

// LF and CRLF end a line, a final unterminated line still counts, and a trailing terminator adds
// no empty line, yet "\n" alone yields one empty line; "x\n\r" keeps "\r" as a second line that
// trims to empty.
TEST(SusGrammar, LineEndsAndLastLine) {
    const struct {
        std::string text;
        std::vector<SusLine> want;
    } cases[] = {
        {"", {}},
        {"\n", {Oth("")}},
        {"#A 1\n#B 2\n", {Cmd("A", "1"), Cmd("B", "2")}},
        {"#A 1\r\n#B 2\r\n", {Cmd("A", "1"), Cmd("B", "2")}},
        {"#A 1\n#B 2", {Cmd("A", "1"), Cmd("B", "2")}},
        {"#A 1\r\n\r\n#00010:11", {Cmd("A", "1"), Oth(""), Dat("00010", "11")}},
        // A bare CR is no line end; as white space it is trimmed away.
        {"#A 1\r#B 2", {Cmd("A", "1\r#B 2")}},
        {"x\n\r", {Oth("x"), Oth("")}},
    };
    for (const auto& c : cases) {
        // split_lines returns lines already classified, so the expectations are Cmd/Dat/Oth values
        // rather than raw text.
        auto got = split_lines(c.text);
        EXPECT_EQ(got, c.want) << "text: " << c.text << "\ngot: " << Describe(got);
    }
}

// A command needs a word-character name, white space, then a non-empty value; a data line needs a
// colon right after the name. "#A :1" is a command because white space precedes the colon.
TEST(SusGrammar, Classification) {
    const struct {
        std::string line;
        SusLine want;
    } cases[] = {
        {"#TITLE \"Song\"", Cmd("TITLE", "\"Song\"")},
        {"   #TITLE  x y  ", Cmd("TITLE", "x y")},
        {"\t#WAVEOFFSET\t0.5", Cmd("WAVEOFFSET", "0.5")},
        {"\u3000#TITLE\u00A0x\u2003", Cmd("TITLE", "x")},  // Unicode white space on every side
        {"#00010:1111", Dat("00010", "1111")},
        {"#00010: 1111", Dat("00010", "1111")},
        {"#00010:\u30001111", Dat("00010", "1111")},
        {"#00010:", Dat("00010", "")},
        {"#TITLE:x", Dat("TITLE", "x")},
        {"#TITLE: x", Dat("TITLE", "x")},
        {"#ÉTÉ x", Cmd("ÉTÉ", "x")},
        {"#٠٠١٠٢:4", Dat("٠٠١٠٢", "4")},
        // Anything the two patterns do not take is Other, holding the trimmed line.
        {"# title x", Oth("# title x")},
        {"#TITLE", Oth("#TITLE")},
        {"#TITLE   ", Oth("#TITLE")},
        {"#", Oth("#")},
        {"#:1", Oth("#:1")},
        {"#A-B 1", Oth("#A-B 1")},
        {"#A :1", Cmd("A", ":1")},
        {"\xEF\xBB\xBF#TITLE x", Oth("\xEF\xBB\xBF#TITLE x")},  // a BOM is not white space
        {"TITLE x", Oth("TITLE x")},
        {"", Oth("")},
    };
    for (const auto& c : cases) {
        auto got = classify_line(c.line);
        EXPECT_EQ(got, c.want) << "line: " << c.line << "\ngot: " << Describe({got});
    }
}

// The maximal-run matching relies on \w and \s sharing no character.
TEST(SusGrammar, WordAndWhiteSpaceAreDisjoint) {
    // Covers the whole code space including surrogate values; ASSERT stops at the first overlap so
    // one bad table does not flood the output. Digits are checked too, since names and measures
    // are digit or word runs.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (tavlora::unicode::is_white_space(c)) {
            ASSERT_FALSE(tavlora::unicode::is_word(c)) << std::hex << static_cast<uint32_t>(c);
            ASSERT_FALSE(tavlora::unicode::is_decimal_digit(c)) << std::hex << static_cast<uint32_t>(c);
        }
    }
    // The colon must not be a word character, or a data name's run would swallow it.
    EXPECT_FALSE(tavlora::unicode::is_word(':'));
}

// Surrounding white space goes first, then one matching pair of the same quote kind; a lone quote
// gives empty, mismatched quotes stay, and inner quotes and backslashes are kept.
TEST(SusGrammar, Unquote) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"\"Song\"", "Song"},
        {"'Song'", "Song"},
        {"  \"Song\"  ", "Song"},
        {"\"\"", ""},
        {"\"", ""},
        {"'", ""},
        {"\"Song'", "\"Song'"},
        {"\"a\"b\"", "a\"b"},
        {"\"a\\\"\"", "a\\\""},
        {"plain text", "plain text"},
        {"\" spaced \"", " spaced "},
        {"", ""},
        {" \u3000 ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.out) << c.in;
}

// Owning copy of a step so the expected tables can compare with the defaulted ==.
struct Step {
    Fraction position;
    std::string pair;
    friend bool operator==(const Step&, const Step&) = default;
};

std::vector<Step> Steps(std::string_view value) {
    std::vector<Step> out;
    // The pair is copied into a string so the result outlives the value it was cut from.
    for (const auto& s : split_steps(value)) out.push_back({s.position, std::string(s.pair)});
    return out;
}

// A value of n scalars gives floor(n/2) pairs, pair k at position 2k/n; "00" pairs are dropped and
// a leftover odd character is ignored. E.g. "1 1 1 1" has n = 7: pairs at 0, 2/7 and 4/7, the last
// "1" unused.
TEST(SusGrammar, Steps) {
    const struct {
        std::string value;
        std::vector<Step> want;
    } cases[] = {
        {"10201020", {{F(0), "10"}, {F(1, 4), "20"}, {F(1, 2), "10"}, {F(3, 4), "20"}}},
        {"1000", {{F(0), "10"}}},
        {"10102", {{F(0), "10"}, {F(2, 5), "10"}}},
        {"1 1 1 1", {{F(0), "1 "}, {F(2, 7), "1 "}, {F(4, 7), "1 "}}},
        {"00000000", {}},
        {"", {}},
        {"1", {}},
        {"0010", {{F(1, 2), "10"}}},
        {"0a0A", {{F(0), "0a"}, {F(1, 2), "0A"}}},
        // Characters, not bytes: the value has 4 scalars.
        {"é1ü2", {{F(0), "é1"}, {F(1, 2), "ü2"}}},
        {"١٢00", {{F(0), "١٢"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Steps(c.value), c.want) << c.value;

    // Each step also exposes its two decoded code points as first and second.
    auto steps = split_steps("é1");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].first, U'é');
    EXPECT_EQ(steps[0].second, U'1');
}

// digit36 maps 0-9 and letters of either case to 0-35 and every other character, fullwidth digits
// included, to 0. id36 reads at most two characters as base 36: "123" is 1*36+2 = 38, "é1" is
// 0*36+1 = 1, "7" alone is 7.
TEST(SusGrammar, Digit36AndId36) {
    const struct {
        char32_t c;
        int32_t v;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'Z', 35}, {'z', 35}, {'G', 16},
                  {' ', 0}, {'_', 0}, {'/', 0}, {':', 0}, {'@', 0},  {U'５', 0}, {U'é', 0}};
    for (const auto& d : digits) EXPECT_EQ(digit36(d.c), d.v) << static_cast<uint32_t>(d.c);

    const struct {
        std::string text;
        int32_t v;
    } ids[] = {{"01", 1}, {"0z", 35}, {"0Z", 35}, {"10", 36}, {"1 ", 36}, {"1_", 36}, {"zz", 1295},
               {"ZZ", 1295}, {"7", 7}, {"", 0}, {"123", 38}, {"é1", 1}, {"1é", 36}};
    for (const auto& i : ids) EXPECT_EQ(id36(i.text), i.v) << i.text;
}

// Names are three measure digits (any Unicode decimal) plus a channel part: "02" length, "08"
// tempo change, "1"+lane tap, "3"+lane+id slide, "5"+lane directional, "9"+lane+id guide; BPM and
// TIL need upper case and exactly two id characters. A non-matching name leaves every field empty
// or zero.
TEST(SusGrammar, ChannelNames) {
    const struct {
        std::string name;
        Channel channel;
        std::string measure, id;
        char32_t lane, slide;
    } cases[] = {
        {"00102", Channel::MeasureLength, "001", "", 0, 0},
        {"BPM01", Channel::TempoDefinition, "", "01", 0, 0},
        {"BPMzz", Channel::TempoDefinition, "", "zz", 0, 0},
        {"BPMéü", Channel::TempoDefinition, "", "éü", 0, 0},
        {"bpm01", Channel::None, "", "", 0, 0},
        {"BPM1", Channel::None, "", "", 0, 0},
        {"BPM001", Channel::None, "", "", 0, 0},
        {"00308", Channel::TempoChange, "003", "", 0, 0},
        {"TIL00", Channel::SpeedDefinition, "", "00", 0, 0},
        {"til00", Channel::None, "", "", 0, 0},
        {"01212", Channel::Tap, "012", "", '2', 0},
        {"0121é", Channel::Tap, "012", "", U'é', 0},
        {"00031a", Channel::Slide, "000", "", '1', 'a'},
        {"00052", Channel::Directional, "000", "", '2', 0},
        {"99995b", Channel::Guide, "999", "", '5', 'b'},
        {"٠٠٠1a", Channel::Tap, "٠٠٠", "", 'a', 0},
        // Measure lengths win over taps, tempo changes are tested before taps.
        {"10802", Channel::MeasureLength, "108", "", 0, 0},
        {"00108", Channel::TempoChange, "001", "", 0, 0},
        {"00112", Channel::Tap, "001", "", '2', 0},
        {"0001", Channel::None, "", "", 0, 0},
        {"000312", Channel::Slide, "000", "", '1', '2'},
        {"0003123", Channel::None, "", "", 0, 0},
        {"00012a", Channel::None, "", "", 0, 0},  // channel 1 takes exactly one lane character
        {"0004a", Channel::None, "", "", 0, 0},
        {"00022", Channel::None, "", "", 0, 0},
        {"A0010", Channel::None, "", "", 0, 0},
        {"00a10", Channel::None, "", "", 0, 0},
        {"TITLE", Channel::None, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        ChannelMatch m = match_channel(c.name);
        EXPECT_EQ(m.channel, c.channel) << c.name;
        EXPECT_EQ(m.measure, c.measure) << c.name;
        EXPECT_EQ(m.id, c.id) << c.name;
        EXPECT_EQ(m.lane, c.lane) << c.name;
        EXPECT_EQ(m.slide, c.slide) << c.name;
    }
}

// The value must be double-quoted, name in lower case, at least one white-space character, then
// decimal digits up to the closing quote; the digits come back as text, so "0192" keeps its
// leading zero.
TEST(SusGrammar, TicksPerBeatPattern) {
    const struct {
        std::string value;
        std::optional<std::string> digits;
    } cases[] = {
        {"\"ticks_per_beat 480\"", "480"},
        {"\"ticks_per_beat\t\u3000 0192\"", "0192"},
        {"\"ticks_per_beat ١٢\"", "١٢"},
        {"\"ticks_per_beat480\"", std::nullopt},
        {"\"ticks_per_beat 480 \"", std::nullopt},
        {"\"ticks_per_beat -480\"", std::nullopt},
        {"\"ticks_per_beat 4a\"", std::nullopt},
        {"\"ticks_per_beat \"", std::nullopt},
        {"\"TICKS_PER_BEAT 480\"", std::nullopt},
        {"ticks_per_beat 480", std::nullopt},
        {"'ticks_per_beat 480'", std::nullopt},
        {"\"ticks_per_beat 4\"8\"", std::nullopt},
        {"\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = match_ticks_per_beat(c.value);
        ASSERT_EQ(got.has_value(), c.digits.has_value()) << c.value;
        if (got) {
            EXPECT_EQ(*got, *c.digits) << c.value;
        }
    }
}

// An entry is digits ' digits : then a speed running to the next comma or white space, so
// "3:4'5:6" is one speed and NBSP ends an empty speed. On a failed match the scan moves on one
// character, which is why "1'2'3:4" still finds 2'3:4.
TEST(SusGrammar, SpeedEntries) {
    const struct {
        std::string value;
        std::vector<SpeedMatch> want;
    } cases[] = {
        {"0'0:1.0, 4'960:2", {{"0", "0", "1.0"}, {"4", "960", "2"}}},
        {"0'0:1.0,4'960:2", {{"0", "0", "1.0"}, {"4", "960", "2"}}},
        {"xx12'3:4yy 5'6:7", {{"12", "3", "4yy"}, {"5", "6", "7"}}},
        // A failed attempt at the start of a run of digits fails at every later digit too.
        {"12'x 3'4:5", {{"3", "4", "5"}}},
        {"12'3 4'5:6", {{"4", "5", "6"}}},
        {"1'2'3:4", {{"2", "3", "4"}}},
        {"1'2:3:4'5:6", {{"1", "2", "3:4'5:6"}}},
        {"1'2:,3'4:5", {{"3", "4", "5"}}},
        {"1'2: 3'4:5", {{"3", "4", "5"}}},
        {"١'٢:x", {{"١", "٢", "x"}}},
        {"1'2:\u00A0", {}},
        {"", {}},
        {"'1:2", {}},
    };
    for (const auto& c : cases) {
        auto got = find_speed_entries(c.value);
        // Sizes must agree before the loop indexes c.want.
        ASSERT_EQ(got.size(), c.want.size()) << c.value;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].measure, c.want[i].measure) << c.value << " #" << i;
            EXPECT_EQ(got[i].tick, c.want[i].tick) << c.value << " #" << i;
            EXPECT_EQ(got[i].speed, c.want[i].speed) << c.value << " #" << i;
        }
    }
}

// Optional sign then ASCII digits only, no white space, the full 64-bit range and nullopt on
// overflow; leading zeros are allowed, as the 480 case for read_i32 shows.
TEST(SusGrammar, IntegerReadings) {
    const struct {
        std::string text;
        std::optional<int64_t> v;
    } cases[] = {
        {"0", 0},
        {"+7", 7},
        {"-7", -7},
        {"0004", 4},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1_000", std::nullopt},
        {"abc", std::nullopt},
        {"١٢", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_i64(c.text), c.v) << c.text;

    EXPECT_EQ(read_i32("2147483647"), INT32_MAX);
    EXPECT_EQ(read_i32("-2147483648"), INT32_MIN);
    EXPECT_EQ(read_i32("2147483648"), std::nullopt);
    EXPECT_EQ(read_i32("-2147483649"), std::nullopt);
    EXPECT_EQ(read_i32("00000000000000000000480"), 480);
}

// Overflow reads as ±HUGE_VAL and underflow as 0 or a subnormal, never nullopt; long mantissas
// keep their exponent, e.g. 1 at the 401st decimal place is 1e-401, and with e500 gives 1e99.
// Case-insensitive inf and infinity read, while hex, commas and partial words fail.
TEST(SusGrammar, FloatReadings) {
    const struct {
        std::string text;
        std::optional<double> v;
    } cases[] = {
        {"1", 1.0},
        {"1.5", 1.5},
        {"+1.5", 1.5},
        {"-0.25", -0.25},
        {"1.", 1.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"2.5e+2", 250.0},
        {"0.1", 0.1},
        {"1e400", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"1e-400", 0.0},
        {"1e-310", 1e-310},
        {"0e99999999999999999999", 0.0},
        {std::string(400, '9'), HUGE_VAL},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"0." + std::string(400, '0') + "1e500", 1e99},
        {"inf", HUGE_VAL},
        {"-Infinity", -HUGE_VAL},
        {"INF", HUGE_VAL},
        {".", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.0x", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"infin", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_f64(c.text), c.v) << c.text;
    // NaN never equals itself, so these are checked with isnan instead of EXPECT_EQ.
    for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
        auto v = read_f64(nan);
        ASSERT_TRUE(v.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
}

}  // namespace

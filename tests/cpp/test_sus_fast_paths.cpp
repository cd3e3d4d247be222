// The SUS grammar's fast paths (empty steps passed over eight bytes at a time, step
// positions through a gcd table, short decimal readings) against literal readings.
#include <gtest/gtest.h>

#include <random>

#include "readers/sus_grammar.h"

using namespace tavlora;

namespace {

struct Step {
    Fraction position;
    std::string pair;
    friend bool operator==(const Step&, const Step&) = default;
};

// Characters as scalar values, pairs from the start, "00" skipped, position i / n reduced.
std::vector<Step> literal_steps(std::string_view value) {
    std::vector<std::string> chars;
    for (size_t at = 0; at < value.size();) {
        const size_t begin = at;
        utf8::next(value, at);
        chars.emplace_back(value.substr(begin, at - begin));
    }
    const int64_t n = static_cast<int64_t>(chars.size());
    std::vector<Step> out;
    for (int64_t i = 0; i + 1 < n; i += 2) {
        std::string pair = chars[static_cast<size_t>(i)] + chars[static_cast<size_t>(i) + 1];
        if (pair != "00") out.push_back({Fraction::make(i, n), pair});
    }
    return out;
}

std::vector<Step> steps(std::string_view value) {
    std::vector<Step> out;
    for (const auto& s : sus::split_steps(value)) out.push_back({s.position, std::string(s.pair)});
    return out;
}

TEST(SusFastPaths, StepsOfEveryLengthMatchTheLiteralReading) {
    // Mostly zeros, so runs of empty steps start at even and odd offsets; lengths past 128
    // characters leave the gcd table.
    const std::vector<std::string> alphabet = {"0", "0", "0", "0", "0", "1", "2", "a", " ", "é"};
    std::mt19937 rng(7);
    for (size_t length = 0; length <= 300; ++length) {
        for (int round = 0; round < 6; ++round) {
            std::string value;
            const bool ascii = round % 2 == 0;
            for (size_t i = 0; i < length; ++i) value += alphabet[rng() % (ascii ? alphabet.size() - 1 : alphabet.size())];
            ASSERT_EQ(steps(value), literal_steps(value)) << value;
        }
    }
}

TEST(SusFastPaths, DecimalReadingsAroundEighteenDigits) {
    const struct {
        const char* text;
        std::optional<int64_t> v;
    } cases[] = {
        {"999999999999999999", 999999999999999999},
        {"-999999999999999999", -999999999999999999},
        {"+000000000000000000", 0},
        {"1000000000000000000", 1000000000000000000},
        {"99999999999999999x", std::nullopt},
        {"-00000000000000000000000000000000042", -42},
    };
    for (const auto& c : cases) EXPECT_EQ(sus::read_i64(c.text), c.v) << c.text;
}

}  // namespace

namespace {

// ASCII lines are classified byte by byte; a byte from 0x80 on where a class matters takes the
// Unicode path. Both must cut the same name and value.
TEST(SusFastPaths, LinesDecidedByBytesAndByCharacters) {
    using sus::LineKind;
    const struct {
        std::string_view line;
        LineKind kind;
        std::string_view name, value;
    } cases[] = {
        {"#00010:1111", LineKind::Data, "00010", "1111"},
        {"  #00010: \t1111  ", LineKind::Data, "00010", "1111"},
        {"#00010:", LineKind::Data, "00010", ""},
        {"#TITLE \"a:b\"", LineKind::Command, "TITLE", "\"a:b\""},
        {"#TITLE\t\t x", LineKind::Command, "TITLE", "x"},
        {"#TITLE\u3000x", LineKind::Command, "TITLE", "x"},          // Unicode space after the name
        {"#00010:\u3000 11", LineKind::Data, "00010", "11"},         // Unicode space after the colon
        {"#00010: \u00e911", LineKind::Data, "00010", "\u00e911"},   // a letter, not a space
        {"#ab\u00e9c:11", LineKind::Data, "ab\u00e9c", "11"},        // a Unicode word character
        {"#ab\u00e9 x", LineKind::Command, "ab\u00e9", "x"},
        {"#ab-c:11", LineKind::Other, "", "#ab-c:11"},
        {"#:11", LineKind::Other, "", "#:11"},
        {"# TITLE x", LineKind::Other, "", "# TITLE x"},
        {"#TITLE", LineKind::Other, "", "#TITLE"},
        {"#", LineKind::Other, "", "#"},
        {"\u3000#00010:11", LineKind::Data, "00010", "11"},
    };
    for (const auto& c : cases) {
        const sus::SusLine got = sus::classify_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.value, c.value) << c.line;
    }
}

// Five- and six-byte ASCII names are matched byte by byte, in the patterns' order.
TEST(SusFastPaths, ChannelNamesByBytes) {
    using sus::Channel;
    const struct {
        std::string_view name;
        Channel channel;
        std::string_view measure, id;
        char32_t lane, slide;
    } cases[] = {
        {"00102", Channel::MeasureLength, "001", "", 0, 0},
        {"00108", Channel::TempoChange, "001", "", 0, 0},
        {"BPM0z", Channel::TempoDefinition, "", "0z", 0, 0},
        {"TIL01", Channel::SpeedDefinition, "", "01", 0, 0},
        {"0011a", Channel::Tap, "001", "", 'a', 0},
        {"00152", Channel::Directional, "001", "", '2', 0},
        {"0013a1", Channel::Slide, "001", "", 'a', '1'},
        {"0019 z", Channel::Guide, "001", "", ' ', 'z'},
        {"00103", Channel::None, "", "", 0, 0},
        {"0a012", Channel::None, "", "", 0, 0},
        {"bpm01", Channel::None, "", "", 0, 0},
        {"00112a", Channel::None, "", "", 0, 0},
        {"0011", Channel::None, "", "", 0, 0},
        {"001\u0661a", Channel::None, "", "", 0, 0},      // six bytes, five characters: not a six-character name
        {"\u0661\u0662\u06631a", Channel::Tap, "\u0661\u0662\u0663", "", 'a', 0},  // Unicode digits
    };
    for (const auto& c : cases) {
        const sus::ChannelMatch got = sus::match_channel(c.name);
        EXPECT_EQ(got.channel, c.channel) << c.name;
        EXPECT_EQ(got.measure, c.measure) << c.name;
        EXPECT_EQ(got.id, c.id) << c.name;
        EXPECT_EQ(got.lane, c.lane) << c.name;
        EXPECT_EQ(got.slide, c.slide) << c.name;
    }
}

}  // namespace

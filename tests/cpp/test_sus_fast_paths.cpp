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

/*
 * Checks parse_lyric against a table of documents, each paired with the words it should yield, in
 * order, and the exact bar of each. The parameterized test first compares the word count and then
 * the text and bar of every word. Two standalone tests follow. One builds a CRLF document from an
 * LF one and requires the same words. The other requires that a slot past the largest 64-bit bar
 * throws InternalFailure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/lyric.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

// Bars are Fractions, so slot positions compare exactly, e.g. F(21, 4) for a quarter past bar 5.
struct Word {
    std::string text;
    Fraction bar;
};

// The name becomes the gtest case name through the lambda in INSTANTIATE_TEST_SUITE_P, so it must
// be unique and use only letters, digits and underscores.
struct LyricCase {
    const char* name;
    std::string document;
    std::vector<Word> words;
};

class LyricParse : public ::testing::TestWithParam<LyricCase> {};

TEST_P(LyricParse, Words) {
    const LyricCase& c = GetParam();
    Lyric lyric = parse_lyric(c.document);
    // An assertion rather than an expectation, so the loop below never indexes past the end of
    // lyric.words.
    ASSERT_EQ(lyric.words.size(), c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
        EXPECT_EQ(lyric.words[i].text, c.words[i].text) << "word " << i;
        EXPECT_EQ(lyric.words[i].bar, c.words[i].bar) << "word " << i;
    }
}

// Worked example from the first case: "La/la//la" splits into four slots, one of them empty, each
// a quarter of bar 5. The words fall at 5, 5 + 1/4 = 21/4 and 5 + 3/4 = 23/4, and the empty slot
// still takes its quarter.
const LyricCase kCases[] = {
    {"slots_and_rest", "5: La/la//la", {{"La", F(5)}, {"la", F(21, 4)}, {"la", F(23, 4)}}},
    {"outer_white_space", "  \t12: Hello \t ", {{"Hello", F(12)}}},
    {"no_space_after_colon", "12:Hello", {}},
    {"colon_and_space_only", "12: ", {}},
    {"two_spaces_keep_one", "4:  word", {{" word", F(4)}}},
    {"inner_spaces_kept", "4: a b/ c ", {{"a b", F(4)}, {" c", F(9, 2)}}},
    {"lone_slash", "3: /", {}},
    {"trailing_rest", "3: a/", {{"a", F(3)}}},
    {"leading_rest", "3: /b", {{"b", F(7, 2)}}},
    {"slot_fraction_reduced", "1: a/b/c/d/e/f", {{"a", F(1)}, {"b", F(7, 6)}, {"c", F(4, 3)}, {"d", F(3, 2)},
                                                  {"e", F(5, 3)}, {"f", F(11, 6)}}},
    {"leading_zeros", "007: x", {{"x", F(7)}}},
    {"largest_bar", "9223372036854775807: x", {{"x", F(INT64_MAX)}}},
    {"overflowing_bar", "9223372036854775808: x", {{"x", F(0)}}},
    {"arabic_indic_digits", "\u0661\u0662: x", {{"x", F(0)}}},
    {"mixed_digits", "1\u0662: x", {{"x", F(0)}}},
    {"no_digits", ": x", {}},
    {"sign_is_no_digit", "-3: x", {}},
    {"text_before_number", "bar 3: x", {}},
    {"empty_document", "", {}},
    {"blank_lines", "\n\n   \n", {}},
    {"lf_lines_in_order", "9: a\n2: b\n9: c\n", {{"a", F(9)}, {"b", F(2)}, {"c", F(9)}}},
    {"crlf_lines", "9: a\r\n2: b/c\r\n", {{"a", F(9)}, {"b", F(2)}, {"c", F(5, 2)}}},
    {"comments_skipped", "# title\n1: x\nnot a line\n", {{"x", F(1)}}},
    // Slashes and colons after the first ": " belong to the words.
    {"colon_in_words", "2: a: b", {{"a: b", F(2)}}},
    // Ideographic space (U+3000) is White_Space and trimmed like ASCII blanks.
    {"unicode_white_space", "\u30002: x\u3000", {{"x", F(2)}}},
    // A CR inside a line is neither a line end nor trimmed.
    {"inner_cr", "2: a\rb", {{"a\rb", F(2)}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LyricParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LyricCase>& info) { return std::string(info.param.name); });

TEST(Lyric, CrlfAndLfGiveTheSameWords) {
    // The document holds a blank line, a line with no words and a line with two spaces, and yields
    // five words: a, b, c at 2, d at 2 + 2/3, and " e".
    const std::string lf = "1: a/b\n\n2: c//d\n3: \n4:  e\n";
    std::string crlf;
    // Puts a '\r' before every '\n', the blank line's included, so each line ending becomes CRLF.
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    Lyric a = parse_lyric(lf);
    Lyric b = parse_lyric(crlf);
    ASSERT_EQ(a.words.size(), 5u);
    ASSERT_EQ(a.words.size(), b.words.size());
    for (size_t i = 0; i < a.words.size(); ++i) {
        EXPECT_EQ(a.words[i].text, b.words[i].text);
        EXPECT_EQ(a.words[i].bar, b.words[i].bar);
    }
}

// A later slot of the largest bar has no 64-bit form; like every exact overflow this is an
// internal failure rather than a silently wrong bar.
TEST(Lyric, SlotBeyondTheLargestBarIsAnInternalFailure) {
    // The trailing rest puts no word after the first slot, so this fits; "a/b" would place b at
    // the largest bar plus 1/2.
    EXPECT_EQ(parse_lyric("9223372036854775807: a/").words.size(), 1u);
    EXPECT_THROW(parse_lyric("9223372036854775807: a/b"), InternalFailure);
}

}  // namespace

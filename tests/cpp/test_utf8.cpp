#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace tavlora {
namespace {

// The word-at-a-time scan must stop at the first byte of 0x80 or above wherever it falls
// against the eight-byte words, and take the whole text when there is none.
TEST(Utf8, AsciiPrefixAtEveryPosition) {
    for (size_t length = 0; length <= 20; ++length) {
        const std::string plain(length, 'a');
        EXPECT_EQ(utf8::ascii_prefix(plain), length);
        EXPECT_TRUE(utf8::is_ascii(plain));
        for (size_t at = 0; at < length; ++at) {
            for (const char wide : {'\x80', '\xC3', '\xFF'}) {
                std::string text = plain;
                text[at] = wide;
                EXPECT_EQ(utf8::ascii_prefix(text), at) << length << " " << at;
                EXPECT_FALSE(utf8::is_ascii(text));
            }
        }
    }
    EXPECT_EQ(utf8::ascii_prefix(std::string("\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F")), 9u);
}

// The strict decoder decides what the file reader and the str builder take as UTF-8: the
// edges of each sequence length, and the overlong forms, surrogates, values past U+10FFFF,
// stray and cut-off bytes just beyond them.
TEST(Utf8, StrictDecoderAtTheEdges) {
    const struct {
        const char* bytes;
        char32_t cp;
    } valid[] = {
        {"\xC2\x80", 0x80},         {"\xDF\xBF", 0x7FF},         {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},    {"\xEE\x80\x80", 0xE000},    {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : valid) {
        const std::string text = c.bytes;
        const utf8::Decoded d = utf8::decode_strict(text, 0);
        EXPECT_EQ(d.cp, c.cp) << text;
        EXPECT_EQ(d.bytes, text.size()) << text;
        EXPECT_TRUE(utf8::is_valid("0123456789" + text + "x")) << text;
    }
    for (const char* bad : {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                            "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                            "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\x28"}) {
        const std::string text = bad;
        EXPECT_EQ(utf8::decode_strict(text, 0).bytes, 0u) << text;
        EXPECT_FALSE(utf8::is_valid("0123456789" + text)) << text;
        EXPECT_FALSE(utf8::is_valid(text + "0123456789")) << text;
    }
    EXPECT_TRUE(utf8::is_valid(""));
}

}  // namespace
}  // namespace tavlora

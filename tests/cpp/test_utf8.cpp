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

}  // namespace
}  // namespace tavlora

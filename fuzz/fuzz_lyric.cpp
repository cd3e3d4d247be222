// Lyric documents: the words and bars each line gives, checked against a second reading.
#include <cstdint>
#include <string_view>

#include "base/checked.h"
#include "documents/lyric.h"
#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tavlora::fuzz::as_text(data, size);
    tavlora::Lyric lyric;
    bool failed = false;
    try {
        lyric = tavlora::parse_lyric(text);
    } catch (const tavlora::InternalFailure&) {
        failed = true;  // a slot past the largest bar
    }
    // These checks run before the UTF-8 test, so every word the parser returns for any bytes must
    // be non-empty, free of slashes and newlines, and at a bar not below 0.
    for (const tavlora::LyricWord& w : lyric.words) {
        FUZZ_CHECK(!w.text.empty());
        FUZZ_CHECK(w.text.find('/') == std::string::npos && w.text.find('\n') == std::string::npos);
        FUZZ_CHECK(w.bar >= tavlora::Fraction());
    }
    // The model reading requires valid UTF-8, so only such input is compared word for word.
    if (!tavlora::fuzz::valid_utf8(text)) return 0;

    std::vector<tavlora::LyricWord> expected;
    bool expected_failed = false;
    try {
        expected = tavlora::fuzz::expected_lyric_words(text);
    } catch (const tavlora::InternalFailure&) {
        expected_failed = true;
    }
    FUZZ_CHECK(failed == expected_failed);
    if (failed) return 0;
    FUZZ_CHECK(lyric.words.size() == expected.size());
    // Words must match in order: for the line "3: a/b" the model gives a at bar 3 and b at 3 +
    // 1/2.
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(lyric.words[i].text == expected[i].text);
        FUZZ_CHECK(lyric.words[i].bar == expected[i].bar);
    }
    return 0;
}

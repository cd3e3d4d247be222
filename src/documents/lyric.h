// Lyric documents: words placed on bars.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/fraction.h"

namespace tavlora {

struct LyricWord {
    std::string text;
    Fraction bar;
};

struct Lyric {
    std::vector<LyricWord> words;  // document order
};

// Lines "N: words/with/slots"; anything else is skipped. Never fails.
Lyric parse_lyric(std::string_view text);

}  // namespace tavlora

// The SUS reader: SUS chart text into an assembled Score.
#pragma once

#include <string_view>

#include "core/score.h"

namespace tavlora {

// Reads the whole chart text. Never fails: lines and values that do not read are skipped
// or take their fallbacks.
Score read_sus(std::string_view text);

}  // namespace tavlora

// The game's custom chart JSON format.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/score.h"

namespace tavlora {

struct ScoreJsonError {
    enum class Kind { Json, ExpectedObject };
    Kind kind;
    std::string text;  // the JSON reader's message with line and column, or "expected a JSON object"
};

std::variant<Score, ScoreJsonError> read_chart_json(std::string_view text);

}  // namespace tavlora

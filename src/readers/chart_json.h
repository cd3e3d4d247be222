// The game's custom chart JSON format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/score.h"

namespace tavlora {

struct ScoreJsonError {
    enum class Kind { Json, ExpectedObject };
    Kind kind;
    std::string text;  // the JSON reader's message with line and column, or "expected a JSON object"
};

std::variant<Score, ScoreJsonError> read_chart_json(std::string_view text);

namespace chart_json_detail {

// A list element's place in (ticks, id) order.
struct Ordered {
    int64_t ticks;
    int64_t id;
    uint32_t index;
};

// Sorts by ticks, then id; equal pairs keep their order.
void sort_by_ticks_and_id(std::vector<Ordered>& order);

}  // namespace chart_json_detail

}  // namespace tavlora

// Rebase documents: a new timing (events, offset, metadata) for an existing chart.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/score.h"
#include "core/timing.h"

namespace tavlora {

struct Rebase {
    Meta meta;                  // fills gaps in the score's metadata
    std::vector<Event> events;  // the new timing, in document order (not sorted)
    double offset = 0.0;        // seconds taken off every note's time
};

// Reads a rebase JSON document. The only failure is a JSON syntax error, returned as the
// reader's error text; a top level that is not an object reads as an empty rebase.
std::variant<Rebase, std::string> read_rebase(std::string_view text);

// A new, assembled score whose notes and speed/text events keep their times (less the
// offset) under the rebase's timing. `timeline` is that of the score's events; it only gains
// cached times. Never fails.
Score apply_rebase(const Rebase& rebase, const Score& score, const Timeline& timeline);
// The same with a timeline built for the call.
Score apply_rebase(const Rebase& rebase, const Score& score);

}  // namespace tavlora

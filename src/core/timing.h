// Conversions between bar positions and seconds, and the timing state in force at a bar.
#pragma once

#include <optional>
#include <vector>

#include "core/score.h"

namespace tavlora {

// bar 0, bpm 120, bar_length 4, sentence_length 4.
Event initial_state();

// Exact time of a bar in seconds (denominator at most 1,000,000,000). Fills the caches.
Fraction get_time(Score& score, const Fraction& bar);
// get_time as a double (numerator ÷ denominator), also where the exact time has no 64-bit
// fraction (a time before 0 keeps its whole denominator). Fills the caches.
double get_time_as_float(Score& score, const Fraction& bar);
// get_time(bar_to) - get_time(bar_from); bar_to is timed first.
Fraction get_time_delta(Score& score, const Fraction& bar_from, const Fraction& bar_to);
// The state in force at a bar; its `bar` is that of the timeline entry used.
Event get_event(Score& score, const Fraction& bar);
// Bar at a time over any list of events, walked in list order (denominator at most 1,000,000).
Fraction get_bar_by_time(const std::vector<Event>& events, double time);
// Floating-point time for the drawing.
double get_float_time(Score& score, const Fraction& bar);

// get_bar_by_time over one list of events, answered with a binary search instead of the walk
// (same steps, same result); events can be appended as the list grows.
class BarByTime {
public:
    BarByTime() = default;
    explicit BarByTime(const std::vector<Event>& events);
    void append(const Event& e);
    Fraction at(double time) const;

private:
    // Event i of the walk: its state's bar and timing, the sum of the lengths before it,
    // and, once it has a successor, the running maximum of elapsed + length up to it.
    struct Step {
        Fraction bar;
        std::optional<Fraction> bpm, bar_length;
        double elapsed = 0.0;
        double max_reach = 0.0;
    };
    std::vector<Step> steps_;
};

}  // namespace tavlora

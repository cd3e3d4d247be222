// Conversions between bar positions and seconds, and the timing state in force at a bar.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/exact.h"
#include "core/fraction.h"
#include "core/score.h"

namespace tavlora {

// bar 0, bpm 120, bar_length 4, sentence_length 4.
Event initial_state();

// The timing of one list of events (a score's assembled events): the state and exact start
// time of every event, built once, and the answers to time queries already given.
//
// The queries take it const; the two caches are mutable because they only remember answers
// (each a function of the bar and the events alone), so a query gives the same result with
// or without them. Filling them is not thread-safe: a Timeline is queried by one thread at a
// time (the Python layer holds the score's exclusive borrow for every query).
class Timeline {
public:
    // State in force from an event on, with the start time of that event. A start time may
    // lack a 64-bit fraction only when it is negative: limiting leaves negative values near whole.
    using Entry = std::pair<Exact, Event>;

    // The timing of no events: 120 bpm, 4 beats a bar, from bar 0.
    Timeline();
    // `expected_bars` sizes the caches at their first use (the drawing asks for every note
    // and line).
    explicit Timeline(const std::vector<Event>& events, size_t expected_bars = 0);

    // One entry per event, in list order; (0, initial state) for no events.
    const std::vector<Entry>& entries() const { return entries_; }
    size_t cached_times() const { return time_cache_.size(); }
    size_t cached_float_times() const { return float_time_cache_.size(); }

private:
    friend Exact exact_time(const Timeline& timeline, const Fraction& bar);
    friend Fraction get_time(const Timeline& timeline, const Fraction& bar);
    friend double get_float_time(const Timeline& timeline, const Fraction& bar);

    // Computes the exact time of a bar and remembers it when it has a 64-bit fraction.
    Exact uncached_time(const Fraction& bar) const;

    std::vector<Entry> entries_;
    size_t expected_bars_ = 0;
    mutable std::unordered_map<Fraction, Fraction, FractionHash> time_cache_;
    mutable std::unordered_map<Fraction, double, FractionHash> float_time_cache_;
};

// The timeline of a score's events, its caches sized for the score.
Timeline timeline_of(const Score& score);

// Exact time of a bar in seconds (denominator at most 1,000,000,000).
Fraction get_time(const Timeline& timeline, const Fraction& bar);
// get_time as an exact value, also where the exact time has no 64-bit fraction (a time
// before 0 keeps its whole denominator).
Exact exact_time(const Timeline& timeline, const Fraction& bar);
// get_time as a double (numerator ÷ denominator), also where the exact time has no 64-bit
// fraction.
double get_time_as_float(const Timeline& timeline, const Fraction& bar);
// get_time(bar_to) - get_time(bar_from); bar_to is timed first.
Fraction get_time_delta(const Timeline& timeline, const Fraction& bar_from, const Fraction& bar_to);
// The state in force at a bar; its `bar` is that of the timeline entry used.
Event get_event(const Timeline& timeline, const Fraction& bar);
// The same without a copy, valid as long as the timeline.
const Event& event_at(const Timeline& timeline, const Fraction& bar);
// Bar at a time over any list of events, walked in list order (denominator at most 1,000,000).
Fraction get_bar_by_time(const std::vector<Event>& events, double time);
// Floating-point time for the drawing.
double get_float_time(const Timeline& timeline, const Fraction& bar);
// The same for a bar that may have no 64-bit fraction (one the drawing works out itself).
double get_float_time(const Timeline& timeline, const Exact& bar);

// get_float_time for many bars (a score's notes), without the caches and with the same value
// for every bar. Within one timeline entry the exact time is c + f × bar; a bar whose exact
// time has a denominator of at most 1,000,000 (the positions of a chart under tempos of a few
// digits), which both limits leave as it is, is timed in 64-bit steps from that line. Any other
// bar goes to get_float_time. Bars in ascending order find their entry without a search.
class FloatTimes {
public:
    explicit FloatTimes(const Timeline& timeline);
    explicit FloatTimes(Timeline&&) = delete;  // it keeps a reference
    double at(const Fraction& bar) const;

private:
    // t = (cn + fn × bar) ÷ unit, when those fit in 64 bits.
    struct Line {
        bool fast = false;
        int64_t cn = 0, fn = 0, unit = 1;
    };
    size_t entry_of(const Fraction& bar) const;

    const Timeline& timeline_;
    std::vector<Line> lines_;  // per timeline entry
    mutable size_t last_ = 0;  // the entry of the bar asked for last
};

// get_bar_by_time over one list of events, answered with a binary search instead of the walk
// (same steps, same result); events can be appended as the list grows.
class BarByTime {
public:
    BarByTime() = default;
    explicit BarByTime(const std::vector<Event>& events);
    void append(const Event& e);
    // Fails where the bar has no 64-bit fraction (a bar before 0, which limiting may leave whole).
    Fraction at(double time) const;
    // The same bar, kept exact where it has no 64-bit fraction.
    Exact exact_at(double time) const;

private:
    template <typename Bar>
    Bar locate(double time) const;

    // Event i of the walk: its state's bar and timing and the sum of the lengths before it.
    // `rate` is bars per second, bpm ÷ (bar_length × 60), when it has a 64-bit fraction.
    // With rate p/q and bar u/v, the bar at an offset a/c is (a·pv + uq·c) / (c·qv): when
    // `scaled` is set, pv, uq and qv fit in 64 bits and are kept as scale, add and unit.
    struct Step {
        Fraction bar, bpm, bar_length;
        std::optional<Fraction> rate;
        double elapsed = 0.0;
        bool scaled = false;
        int64_t scale = 0, add = 0, unit = 1;
    };
    std::vector<Step> steps_;
    // For each step with a successor, the running maximum of elapsed + length up to it: the
    // search reads only these, so they lie together.
    std::vector<double> max_reach_;
};

}  // namespace tavlora

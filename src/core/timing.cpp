#include "core/timing.h"

namespace tavlora {

namespace {

// Times are limited at every timeline event and in get_time; the float form and the bar
// found at a time are limited more coarsely.
constexpr int64_t kTimeDenominator = 1000000000;
constexpr int64_t kFloatTimeDenominator = 1000000;
constexpr int64_t kBarDenominator = 1000000;

const WideFraction kSixty{60, 1};

// The exact intermediates pass 64 bits on ordinary charts (a from_float offset easily has a
// denominator near 10^16), so every formula runs on 128-bit parts and only its limited
// result has to fit in 64 bits.
WideFraction bar_length_of(const Event& state) { return state.bar_length.value_or(Fraction::from_int(4)).wide(); }
WideFraction bpm_of(const Event& state) { return state.bpm.value_or(Fraction::from_int(120)).wide(); }

double wide_to_float(const WideFraction& w) { return static_cast<double>(w.num) / static_cast<double>(w.den); }

using Timeline = std::vector<std::pair<Fraction, Event>>;

const Timeline& timeline_of(Score& score) {
    if (score.timeline) return *score.timeline;
    Timeline timeline;
    timeline.reserve(score.events.empty() ? 1 : score.events.size());
    Event state = initial_state();
    Fraction time;
    for (const Event& e : score.events) {
        WideFraction stretch = (e.bar.wide() - state.bar.wide()) * bar_length_of(state) * kSixty / bpm_of(state);
        time = limit_denominator(time.wide() + stretch, kTimeDenominator);
        state = overlay(e, state);
        timeline.emplace_back(time, state);
    }
    if (timeline.empty()) timeline.emplace_back(Fraction(), initial_state());
    score.timeline = std::move(timeline);
    return *score.timeline;
}

// The last entry whose state bar is at or before `bar`, or the first entry.
const std::pair<Fraction, Event>& entry_for(const Timeline& timeline, const Fraction& bar) {
    size_t lo = 0, hi = timeline.size();  // count of entries with state bar <= bar lies in [lo, hi]
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (timeline[mid].second.bar <= bar) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return timeline[lo == 0 ? 0 : lo - 1];
}

}  // namespace

Event initial_state() {
    Event e;
    e.bar = Fraction();
    e.bpm = Fraction::from_int(120);
    e.bar_length = Fraction::from_int(4);
    e.sentence_length = 4;
    return e;
}

Fraction get_time(Score& score, const Fraction& bar) {
    if (auto cached = score.time_cache.find(bar); cached != score.time_cache.end()) return cached->second;
    const auto& [start, state] = entry_for(timeline_of(score), bar);
    WideFraction seconds_per_bar = bar_length_of(state) * kSixty / bpm_of(state);
    Fraction result =
        limit_denominator(start.wide() + seconds_per_bar * (bar.wide() - state.bar.wide()), kTimeDenominator);
    score.time_cache.emplace(bar, result);
    return result;
}

Fraction get_time_delta(Score& score, const Fraction& bar_from, const Fraction& bar_to) {
    Fraction to = get_time(score, bar_to);
    Fraction from = get_time(score, bar_from);
    return to - from;
}

Event get_event(Score& score, const Fraction& bar) { return entry_for(timeline_of(score), bar).second; }

double get_float_time(Score& score, const Fraction& bar) {
    if (auto cached = score.float_time_cache.find(bar); cached != score.float_time_cache.end()) {
        return cached->second;
    }
    double value = get_time(score, bar).limit_denominator(kFloatTimeDenominator).to_float();
    score.float_time_cache.emplace(bar, value);
    return value;
}

Fraction get_bar_by_time(const std::vector<Event>& events, double time) {
    Event state = initial_state();
    double elapsed = 0.0;
    for (size_t i = 0; i < events.size(); ++i) {
        state = overlay(events[i], state);
        if (i + 1 == events.size()) break;
        WideFraction exact =
            bar_length_of(state) * kSixty / bpm_of(state) * (events[i + 1].bar.wide() - state.bar.wide());
        double length = wide_to_float(exact);
        if (time < elapsed + length) break;
        elapsed = elapsed + length;
    }
    Fraction offset = Fraction::from_float(time - elapsed);
    WideFraction bar = state.bar.wide() + offset.wide() * (bpm_of(state) / (bar_length_of(state) * kSixty));
    return limit_denominator(bar, kBarDenominator);
}

}  // namespace tavlora

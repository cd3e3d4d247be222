#include "core/timing.h"

#include <utility>

namespace tavlora {

namespace {

// Times are limited at every timeline event and in get_time; the float form and the bar
// found at a time are limited more coarsely.
constexpr int64_t kTimeDenominator = 1000000000;
constexpr int64_t kFloatTimeDenominator = 1000000;
constexpr int64_t kBarDenominator = 1000000;

Fraction bar_length_of(const Event& state) { return state.bar_length.value_or(Fraction::from_int(4)); }
Fraction bpm_of(const Event& state) { return state.bpm.value_or(Fraction::from_int(120)); }

double wide_to_float(const WideFraction& w) { return static_cast<double>(w.num) / static_cast<double>(w.den); }

// Binary gcd with whole runs of zero bits shifted out at once; the 64-bit loop covers the
// usual sizes.
// Canonical form of n/d for d > 0.
WideFraction reduce(i128 n, i128 d) {
    if (n == 0) return WideFraction{0, 1};
    u128 g = gcd_magnitude(magnitude(n), static_cast<u128>(d));
    if (g == 1) return WideFraction{n, d};
    u128 q = magnitude(n) / g;
    i128 num = n < 0 ? -static_cast<i128>(q) : static_cast<i128>(q);
    return WideFraction{num, static_cast<i128>(static_cast<u128>(d) / g)};
}

// The exact intermediates pass 64 bits on ordinary charts (a from_float offset easily has a
// denominator near 10^16), so every formula runs on 128-bit parts and only its limited
// result has to fit in 64 bits.
//
// The one formula shape of every timing query: base + factor × (x − x0), exact, with
// factor = (f_num × num_scale) ÷ (f_den × den_scale). The parts stay unreduced in 128 bits so
// that one gcd suffices; when a product leaves 128 bits the reduced steps take over, and
// only if even those overflow does the query end in an internal failure.
WideFraction affine(const Fraction& base, const Fraction& f_num, int64_t num_scale, const Fraction& f_den,
                    int64_t den_scale, const Fraction& x, const Fraction& x0) {
    i128 fn, fd, dn, pn, pd, a, b, n, d;
    bool overflow =
        __builtin_mul_overflow(static_cast<i128>(f_num.numerator()) * num_scale, f_den.denominator(), &fn);
    overflow |= __builtin_mul_overflow(static_cast<i128>(f_num.denominator()) * den_scale, f_den.numerator(), &fd);
    if (fd < 0) {
        overflow |= __builtin_sub_overflow(i128(0), fn, &fn);
        overflow |= __builtin_sub_overflow(i128(0), fd, &fd);
    }
    overflow |= __builtin_sub_overflow(static_cast<i128>(x.numerator()) * x0.denominator(),
                                       static_cast<i128>(x0.numerator()) * x.denominator(), &dn);
    const i128 dd = static_cast<i128>(x.denominator()) * x0.denominator();
    overflow |= __builtin_mul_overflow(fn, dn, &pn);
    overflow |= __builtin_mul_overflow(fd, dd, &pd);
    overflow |= __builtin_mul_overflow(static_cast<i128>(base.numerator()), pd, &a);
    overflow |= __builtin_mul_overflow(pn, static_cast<i128>(base.denominator()), &b);
    overflow |= __builtin_add_overflow(a, b, &n);
    overflow |= __builtin_mul_overflow(static_cast<i128>(base.denominator()), pd, &d);
    if (!overflow && fd != 0) return reduce(n, d);
    WideFraction factor = f_num.wide() * WideFraction{num_scale, 1} / (f_den.wide() * WideFraction{den_scale, 1});
    return base.wide() + factor * (x.wide() - x0.wide());
}

// time + (bar_length × 60 ÷ bpm) × (bar − state bar)
WideFraction time_at(const Fraction& time, const Event& state, const Fraction& bar) {
    return affine(time, bar_length_of(state), 60, bpm_of(state), 1, bar, state.bar);
}

using Timeline = std::vector<std::pair<Fraction, Event>>;

const Timeline& timeline_of(Score& score) {
    if (score.timeline) return *score.timeline;
    Timeline timeline;
    timeline.reserve(score.events.empty() ? 1 : score.events.size());
    Event state = initial_state();
    Fraction time;
    for (const Event& e : score.events) {
        time = limit_denominator(time_at(time, state, e.bar), kTimeDenominator);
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
    Fraction result = limit_denominator(time_at(start, state, bar), kTimeDenominator);
    // The drawing asks for every note and line: size the cache once instead of rehashing.
    if (score.time_cache.empty()) score.time_cache.reserve(score.notes.size() + score.events.size());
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
    if (score.float_time_cache.empty()) {
        score.float_time_cache.reserve(score.notes.size() + score.events.size());
    }
    score.float_time_cache.emplace(bar, value);
    return value;
}

Fraction get_bar_by_time(const std::vector<Event>& events, double time) {
    Event state = initial_state();
    double elapsed = 0.0;
    for (size_t i = 0; i < events.size(); ++i) {
        state = overlay(events[i], state);
        if (i + 1 == events.size()) break;
        double length = wide_to_float(time_at(Fraction(), state, events[i + 1].bar));
        if (time < elapsed + length) break;
        elapsed = elapsed + length;
    }
    Fraction offset = Fraction::from_float(time - elapsed);
    // state bar + offset × (bpm ÷ (bar_length × 60))
    WideFraction bar = affine(state.bar, bpm_of(state), 1, bar_length_of(state), 60, offset, Fraction());
    return limit_denominator(bar, kBarDenominator);
}

}  // namespace tavlora

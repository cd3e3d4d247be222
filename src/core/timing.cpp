#include "core/timing.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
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

// Canonical form of n/d for d > 0.
WideFraction reduce(i128 n, i128 d) {
    if (n == 0) return WideFraction{0, 1};
    u128 g = gcd_magnitude(magnitude(n), static_cast<u128>(d));
    if (g == 1) return WideFraction{n, d};
    u128 q = magnitude(n) / g;
    i128 num = n < 0 ? -static_cast<i128>(q) : static_cast<i128>(q);
    return WideFraction{num, static_cast<i128>(static_cast<u128>(d) / g)};
}

// The one formula shape of every timing query: base + factor × (x − x0), exact, with
// factor = (f_num × num_scale) ÷ (f_den × den_scale).
//
// The exact intermediates pass 64 bits on ordinary charts (a from_float offset easily has a
// denominator near 10^16), so the formula first runs on unreduced 128-bit parts, where one
// gcd suffices; when a product leaves 128 bits, reduced 128-bit steps; and when even those
// overflow (bars before 0 keep denominators near 2^52), unbounded integers.
struct Affine {
    const Exact& base;
    Fraction f_num;
    int64_t num_scale;
    Fraction f_den;
    int64_t den_scale;
    Fraction x, x0;

    // The value in 128 bits, when the steps stay inside them.
    std::optional<WideFraction> wide() const {
        if (f_den.is_zero()) fail(f_num.is_zero() ? "attempt to divide by zero" : "denominator == 0");
        const Fraction* b = base.small();
        if (b == nullptr) return std::nullopt;
        i128 fn, fd, dn, pn, pd, a, c, n, d;
        bool overflow =
            __builtin_mul_overflow(static_cast<i128>(f_num.numerator()) * num_scale, f_den.denominator(), &fn);
        overflow |=
            __builtin_mul_overflow(static_cast<i128>(f_num.denominator()) * den_scale, f_den.numerator(), &fd);
        if (fd < 0) {
            overflow |= __builtin_sub_overflow(i128(0), fn, &fn);
            overflow |= __builtin_sub_overflow(i128(0), fd, &fd);
        }
        overflow |= __builtin_sub_overflow(static_cast<i128>(x.numerator()) * x0.denominator(),
                                           static_cast<i128>(x0.numerator()) * x.denominator(), &dn);
        const i128 dd = static_cast<i128>(x.denominator()) * x0.denominator();
        overflow |= __builtin_mul_overflow(fn, dn, &pn);
        overflow |= __builtin_mul_overflow(fd, dd, &pd);
        overflow |= __builtin_mul_overflow(static_cast<i128>(b->numerator()), pd, &a);
        overflow |= __builtin_mul_overflow(pn, static_cast<i128>(b->denominator()), &c);
        overflow |= __builtin_add_overflow(a, c, &n);
        overflow |= __builtin_mul_overflow(static_cast<i128>(b->denominator()), pd, &d);
        if (!overflow) return reduce(n, d);

        const std::optional<WideFraction> top = wide_mul(f_num.wide(), WideFraction{num_scale, 1});
        const std::optional<WideFraction> bottom = wide_mul(f_den.wide(), WideFraction{den_scale, 1});
        if (!top || !bottom) return std::nullopt;
        const std::optional<WideFraction> factor = wide_div(*top, *bottom);
        const std::optional<WideFraction> delta = wide_add(x.wide(), x0.wide(), -1);
        if (!factor || !delta) return std::nullopt;
        const std::optional<WideFraction> step = wide_mul(*factor, *delta);
        if (!step) return std::nullopt;
        return wide_add(b->wide(), *step, +1);
    }

    mpq_class big() const {
        if (f_den.is_zero()) fail(f_num.is_zero() ? "attempt to divide by zero" : "denominator == 0");
        const mpq_class factor = (to_mpq(f_num) * num_scale) / (to_mpq(f_den) * den_scale);
        return mpq_class(base.big() + factor * (to_mpq(x) - to_mpq(x0)));
    }

    Exact limited(int64_t max) const {
        if (std::optional<WideFraction> w = wide()) return limit_exact(*w, max);
        return limit_exact(big(), max);
    }

    double to_float() const {
        if (std::optional<WideFraction> w = wide()) return wide_to_float(*w);
        return tavlora::to_float(big());
    }
};

// time + (bar_length × 60 ÷ bpm) × (bar − state bar)
Affine time_at(const Exact& time, const Event& state, const Fraction& bar) {
    return Affine{time, bar_length_of(state), 60, bpm_of(state), 1, bar, state.bar};
}

// bar + offset × (bpm ÷ (bar_length × 60)), where offset is from_float(time − elapsed). Exact:
// a bar before 0 keeps its whole denominator.
Exact bar_at(const Fraction& bar, const Fraction& bpm, const Fraction& bar_length, const Fraction& offset) {
    const Exact base = bar;
    return Affine{base, bpm, 1, bar_length, 60, offset, Fraction()}.limited(kBarDenominator);
}

Exact bar_at(const Event& state, double time, double elapsed) {
    return bar_at(state.bar, bpm_of(state), bar_length_of(state), Fraction::from_float(time - elapsed));
}

// A bar found at a time is stored as a note's or an event's bar, so it needs a 64-bit fraction.
// The limit leaves a value below 0 whole, and one before bar 0 (a marker that a rebase moved
// there, say) can then carry a denominator past 64 bits; such a value gets the bound its
// magnitude would get. Every value that had a fraction keeps it.
Fraction storable_bar(const Exact& bar) {
    if (const Fraction* f = bar.small()) return *f;
    if (bar < Exact()) return (Exact() - (Exact() - bar).limit_exact(kBarDenominator)).fraction();
    return bar.fraction();
}

// The last entry whose state bar is at or before `bar`, or the first entry.
template <typename Bar>
const Timeline::Entry& entry_for(const std::vector<Timeline::Entry>& entries, const Bar& bar) {
    size_t lo = 0, hi = entries.size();  // count of entries with state bar <= bar lies in [lo, hi]
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (entries[mid].second.bar <= bar) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return entries[lo == 0 ? 0 : lo - 1];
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

Timeline::Timeline() : Timeline(std::vector<Event>()) {}

Timeline::Timeline(const std::vector<Event>& events, size_t expected_bars) : expected_bars_(expected_bars) {
    entries_.reserve(events.empty() ? 1 : events.size());
    Event state = initial_state();
    Exact time;
    for (const Event& e : events) {
        time = time_at(time, state, e.bar).limited(kTimeDenominator);
        state = overlay(e, state);
        entries_.emplace_back(time, state);
    }
    if (entries_.empty()) entries_.emplace_back(Fraction(), initial_state());
}

Timeline timeline_of(const Score& score) { return Timeline(score.events, score.notes.size() + score.events.size()); }

// The exact time of a bar. It has no 64-bit fraction only when it is negative with a large
// denominator (limiting leaves negative values whole); such times are not cached.
Exact Timeline::uncached_time(const Fraction& bar) const {
    const auto& [start, state] = entry_for(entries_, bar);
    Exact result = time_at(start, state, bar).limited(kTimeDenominator);
    if (const Fraction* small = result.small()) {
        // Size the cache once instead of rehashing.
        if (time_cache_.empty()) time_cache_.reserve(expected_bars_);
        time_cache_.emplace(bar, *small);
    }
    return result;
}

Exact exact_time(const Timeline& timeline, const Fraction& bar) {
    const auto& cache = timeline.time_cache_;
    if (auto cached = cache.find(bar); cached != cache.end()) return cached->second;
    return timeline.uncached_time(bar);
}

Fraction get_time(const Timeline& timeline, const Fraction& bar) {
    const auto& cache = timeline.time_cache_;
    if (auto cached = cache.find(bar); cached != cache.end()) return cached->second;
    return timeline.uncached_time(bar).fraction();
}

double get_time_as_float(const Timeline& timeline, const Fraction& bar) { return exact_time(timeline, bar).to_float(); }

Fraction get_time_delta(const Timeline& timeline, const Fraction& bar_from, const Fraction& bar_to) {
    Exact to = exact_time(timeline, bar_to);
    Exact from = exact_time(timeline, bar_from);
    return (to - from).fraction();
}

Event get_event(const Timeline& timeline, const Fraction& bar) { return event_at(timeline, bar); }

const Event& event_at(const Timeline& timeline, const Fraction& bar) { return entry_for(timeline.entries(), bar).second; }

double get_float_time(const Timeline& timeline, const Fraction& bar) {
    auto& cache = timeline.float_time_cache_;
    if (auto cached = cache.find(bar); cached != cache.end()) return cached->second;
    const Exact time = exact_time(timeline, bar);
    double value = 0;
    if (const Fraction* small = time.small()) {
        value = small->limit_denominator(kFloatTimeDenominator).to_float();
    } else {
        value = time.limit_exact(kFloatTimeDenominator).to_float();
    }
    if (cache.empty()) cache.reserve(timeline.expected_bars_);
    cache.emplace(bar, value);
    return value;
}

double get_float_time(const Timeline& timeline, const Exact& bar) {
    if (const Fraction* small = bar.small()) return get_float_time(timeline, *small);
    // The formula of uncached_time in unbounded steps; such bars are rare and not cached.
    const auto& [start, state] = entry_for(timeline.entries(), bar);
    const Exact seconds_per_bar = Exact(bar_length_of(state)) * Fraction::from_int(60) / bpm_of(state);
    const Exact time = start + seconds_per_bar * (bar - state.bar);
    return time.limit_exact(kTimeDenominator).limit_exact(kFloatTimeDenominator).to_float();
}

// ---- FloatTimes ----

FloatTimes::FloatTimes(const Timeline& timeline) : timeline_(timeline) {
    const std::vector<Timeline::Entry>& entries = timeline.entries();
    lines_.resize(entries.size());
    const auto fits = [](const WideFraction& w) {
        return w.num >= INT64_MIN && w.num <= INT64_MAX && w.den <= INT64_MAX;
    };
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& [start, state] = entries[k];
        const Fraction* t0 = start.small();
        const Fraction bpm = bpm_of(state);
        if (t0 == nullptr || bpm.is_zero()) continue;  // get_float_time decides
        const std::optional<WideFraction> beats = wide_mul(bar_length_of(state).wide(), WideFraction{60, 1});
        const std::optional<WideFraction> f = beats ? wide_div(*beats, bpm.wide()) : std::nullopt;
        const std::optional<WideFraction> at_bar = f ? wide_mul(*f, state.bar.wide()) : std::nullopt;
        const std::optional<WideFraction> c = at_bar ? wide_add(t0->wide(), *at_bar, -1) : std::nullopt;
        if (!c) continue;
        // Over their least common denominator: c and f often share one (a tempo's), which
        // the time of a bar then carries once.
        const i128 g = static_cast<i128>(gcd_magnitude(static_cast<u128>(c->den), static_cast<u128>(f->den)));
        const i128 unit = c->den / g * f->den;
        const i128 cn = c->num * (unit / c->den);
        const i128 fn = f->num * (unit / f->den);
        if (!fits(WideFraction{cn, unit}) || !fits(WideFraction{fn, unit})) continue;
        lines_[k] = Line{true, static_cast<int64_t>(cn), static_cast<int64_t>(fn), static_cast<int64_t>(unit)};
    }
}

// The entry that entry_for picks.
size_t FloatTimes::entry_of(const Fraction& bar) const {
    const std::vector<Timeline::Entry>& entries = timeline_.entries();
    const size_t n = entries.size();
    const size_t j = last_;
    if ((j == 0 || entries[j].second.bar <= bar) && (j + 1 == n || bar < entries[j + 1].second.bar)) return j;
    last_ = static_cast<size_t>(&entry_for(entries, bar) - entries.data());
    return last_;
}

double FloatTimes::at(const Fraction& bar) const {
    const Line& line = lines_[entry_of(bar)];
    if (line.fast) {
        // (cn × bar's denominator + fn × bar's numerator) ÷ (unit × bar's denominator)
        int64_t n1, n2, num, den;
        bool overflow = __builtin_mul_overflow(line.cn, bar.denominator(), &n1);
        overflow |= __builtin_mul_overflow(line.fn, bar.numerator(), &n2);
        overflow |= __builtin_add_overflow(n1, n2, &num);
        overflow |= __builtin_mul_overflow(line.unit, bar.denominator(), &den);
        if (!overflow) {
            // Within 2^53 both parts convert exactly, and the one rounding of the division gives
            // Fraction::to_float of the reduced value, which both limits leave as it is: a chart's
            // positions come here, without a division or gcd of integers.
            constexpr int64_t kExact = int64_t{1} << 53;
            if (den <= kFloatTimeDenominator && num <= kExact && num >= -kExact) {
                return static_cast<double>(num) / static_cast<double>(den);
            }
            // The remainder is below the denominator: its gcd takes fewer steps.
            const int64_t g = static_cast<int64_t>(gcd_magnitude(magnitude(num % den), static_cast<uint64_t>(den)));
            if (den / g <= kFloatTimeDenominator) {
                return static_cast<double>(divide_exact(num, g)) / static_cast<double>(divide_exact(den, g));
            }
        }
    }
    return get_float_time(timeline_, bar);
}

Fraction get_bar_by_time(const std::vector<Event>& events, double time) {
    Event state = initial_state();
    double elapsed = 0.0;
    for (size_t i = 0; i < events.size(); ++i) {
        state = overlay(events[i], state);
        if (i + 1 == events.size()) break;
        double length = time_at(Fraction(), state, events[i + 1].bar).to_float();
        if (time < elapsed + length) break;
        elapsed = elapsed + length;
    }
    return storable_bar(bar_at(state, time, elapsed));
}

// ---- BarByTime ----
//
// The walk stops at the first i with time < elapsed_i + length_i, where elapsed_{i+1} is that
// same sum. With M_i the running maximum of those sums, the first such i is also the first
// with time < M_i, and M never decreases: a binary search finds it. A NaN sum never stops
// the walk, so it does not raise the maximum.

BarByTime::BarByTime(const std::vector<Event>& events) {
    steps_.reserve(events.size());
    max_reach_.reserve(events.size());
    for (const Event& e : events) append(e);
}

void BarByTime::append(const Event& e) {
    Step step;
    Fraction bpm_before = Fraction::from_int(120);
    Fraction bar_length_before = Fraction::from_int(4);
    if (!steps_.empty()) {
        Step& last = steps_.back();
        bpm_before = last.bpm;
        bar_length_before = last.bar_length;
        // The last step gains its length now that it has a successor.
        const Exact start;
        const double reach =
            last.elapsed + Affine{start, last.bar_length, 60, last.bpm, 1, e.bar, last.bar}.to_float();
        const double previous = max_reach_.empty() ? reach : max_reach_.back();
        if (std::isnan(reach)) {
            max_reach_.push_back(previous);
        } else if (std::isnan(previous)) {
            max_reach_.push_back(reach);
        } else {
            max_reach_.push_back(std::max(previous, reach));
        }
        step.elapsed = reach;
    }
    // overlay(e, before), on the three fields that the walk reads.
    step.bar = e.bar;
    step.bpm = e.bpm && !e.bpm->is_zero() ? *e.bpm : bpm_before;
    step.bar_length = e.bar_length && !e.bar_length->is_zero() ? *e.bar_length : bar_length_before;
    // bpm ÷ (bar_length × 60), when it has a 64-bit fraction; bar lengths here are never 0.
    if (!step.bar_length.is_zero()) {
        if (auto seconds = try_mul(step.bar_length, Fraction::from_int(60))) step.rate = try_div(step.bpm, *seconds);
    }
    if (step.rate) {
        const int64_t p = step.rate->numerator(), q = step.rate->denominator();
        const int64_t u = step.bar.numerator(), v = step.bar.denominator();
        step.scaled = !__builtin_mul_overflow(p, v, &step.scale) && !__builtin_mul_overflow(u, q, &step.add) &&
                      !__builtin_mul_overflow(q, v, &step.unit);
    }
    steps_.push_back(step);
}

namespace {

// A bar found at a time, limited to the bar denominator: as a Fraction, which fails where the
// bar has none, or kept exact.
template <typename Bar>
Bar limited_bar(const Fraction& bar) {
    if constexpr (std::is_same_v<Bar, Exact>) {
        return Exact(bar).limit_exact(kBarDenominator);
    } else {
        return bar.denominator() <= kBarDenominator ? bar : bar.limit_denominator(kBarDenominator);
    }
}

template <typename Bar>
Bar final_bar(const Exact& bar) {
    if constexpr (std::is_same_v<Bar, Exact>) {
        return bar;
    } else {
        return storable_bar(bar);
    }
}

}  // namespace

Fraction BarByTime::at(double time) const { return locate<Fraction>(time); }

Exact BarByTime::exact_at(double time) const { return locate<Exact>(time); }

template <typename Bar>
Bar BarByTime::locate(double time) const {
    if (steps_.empty()) return final_bar<Bar>(bar_at(initial_state(), time, 0.0));
    // The first of the steps with a length (all but the last) with time < max_reach.
    size_t lo = 0, hi = max_reach_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (time < max_reach_[mid]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const Step& s = steps_[lo];
    const Fraction offset = Fraction::from_float(time - s.elapsed);
    // The same exact value as the reference form, in 64-bit steps while they fit; the 64-bit
    // limit walk gives what the wider ones give. Most offsets take the one 64-bit step with a
    // single reduction (c > 0 and unit > 0, so the denominator is positive).
    int64_t ap = 0, uc = 0, n = 0, d = 0;
    if (s.scaled && !__builtin_mul_overflow(offset.numerator(), s.scale, &ap) &&
        !__builtin_mul_overflow(s.add, offset.denominator(), &uc) && !__builtin_add_overflow(ap, uc, &n) &&
        !__builtin_mul_overflow(offset.denominator(), s.unit, &d)) {
        return limited_bar<Bar>(Fraction::make(n, d));
    }
    // Offsets with a long continued fraction pass 64 bits there; the same step in 128 bits.
    i128 wide_ap = 0, wide_uc = 0, wide_n = 0, wide_d = 0;
    if (s.scaled && !__builtin_mul_overflow(i128{offset.numerator()}, i128{s.scale}, &wide_ap) &&
        !__builtin_mul_overflow(i128{s.add}, i128{offset.denominator()}, &wide_uc) &&
        !__builtin_add_overflow(wide_ap, wide_uc, &wide_n) &&
        !__builtin_mul_overflow(i128{offset.denominator()}, i128{s.unit}, &wide_d)) {
        return final_bar<Bar>(limit_exact(WideFraction::make(wide_n, wide_d), kBarDenominator));
    }
    if (s.rate) {
        if (auto bar = try_mul_add(offset, *s.rate, s.bar)) return limited_bar<Bar>(*bar);
    }
    return final_bar<Bar>(bar_at(s.bar, s.bpm, s.bar_length, offset));
}

}  // namespace tavlora

// Timing queries and the rebase against a slow model in unbounded rationals (GMP), on event
// lists and bars whose exact intermediates run far past 128 bits. The only failure allowed
// is a final value without a 64-bit fraction, and then exactly where the model has one.
#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "byte_input.h"
#include "core/assemble.h"
#include "core/timing.h"
#include "documents/rebase.h"
#include "invariants.h"
#include "score_test_util.h"

namespace {

using tavlora::Event;
using tavlora::Fraction;
using tavlora::InternalFailure;
using tavlora::Score;

constexpr const char* kDoesNotFit = "fraction overflow: value does not fit in 64 bits";

using tavlora::fuzz::fraction;
using tavlora::fuzz::Input;
using tavlora::fuzz::maybe_fraction;
using tavlora::fuzz::time_value;

// ---- The model ----

mpq_class big(const Fraction& f) { return mpq_class(mpz_class(static_cast<long>(f.numerator())), mpz_class(static_cast<long>(f.denominator()))); }

bool fits(const mpq_class& q) { return mpz_fits_slong_p(q.get_num_mpz_t()) && mpz_fits_slong_p(q.get_den_mpz_t()); }

Fraction small(const mpq_class& q) {
    return Fraction::make(mpz_get_si(q.get_num_mpz_t()), mpz_get_si(q.get_den_mpz_t()));
}

bool even(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 1) == 0;
}

// Nearest double to an integer, ties to even: the truncated conversion or the next double
// away from zero, whichever is nearer.
double to_double(const mpz_class& v) {
    const double low = mpz_get_d(v.get_mpz_t());
    const double high = std::nextafter(low, v < 0 ? -HUGE_VAL : HUGE_VAL);
    if (std::isinf(high)) return low;
    const mpz_class a(low), b(high);
    const mpz_class da = abs(v - a), db = abs(b - v);
    if (da < db) return low;
    if (db < da) return high;
    return even(low) ? low : high;
}

double to_float(const mpq_class& q) { return to_double(q.get_num()) / to_double(q.get_den()); }

mpz_class tdiv(const mpz_class& a, const mpz_class& b) {
    mpz_class q;
    mpz_tdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    return q;
}

// A bound with a zero denominator: the library fails with "denominator == 0" there, and the
// model has nothing to compare.
struct NoModel {};

mpq_class limit(const mpq_class& v, long max) {
    if (v.get_den() <= max) return v;
    mpz_class p0 = 0, q0 = 1, p1 = 1, q1 = 0, n = v.get_num(), d = v.get_den();
    for (;;) {
        const mpz_class a = tdiv(n, d);
        const mpz_class q2 = q0 + a * q1;
        if (q2 > max) break;
        const mpz_class p2 = p0 + a * p1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const mpz_class r = n - a * d;
        n = d;
        d = r;
        if (d == 0) break;
    }
    const mpz_class k = tdiv(max - q0, q1);
    if (q0 + k * q1 == 0) throw NoModel{};
    mpq_class b1(p0 + k * p1, q0 + k * q1), b2(p1, q1);
    b1.canonicalize();
    b2.canonicalize();
    const double x = to_double(v.get_num()) / to_double(v.get_den());
    return std::fabs(to_float(b2) - x) <= std::fabs(to_float(b1) - x) ? b2 : b1;
}

struct State {
    mpq_class bar, bpm, bar_length;
};

State initial() { return State{0, 120, 4}; }

State overlay(const Event& e, const State& s) {
    return State{big(e.bar), e.bpm && !e.bpm->is_zero() ? big(*e.bpm) : s.bpm,
                 e.bar_length && !e.bar_length->is_zero() ? big(*e.bar_length) : s.bar_length};
}

struct Timeline {
    std::vector<std::pair<mpq_class, State>> entries;

    explicit Timeline(const std::vector<Event>& events) {
        State state = initial();
        mpq_class time = 0;
        for (const Event& e : events) {
            time = limit(time + (big(e.bar) - state.bar) * state.bar_length * 60 / state.bpm, 1000000000);
            state = overlay(e, state);
            entries.emplace_back(time, state);
        }
        if (entries.empty()) entries.emplace_back(0, initial());
    }

    mpq_class time(const Fraction& bar) const { return time(big(bar)); }

    mpq_class time(const mpq_class& b) const {
        size_t k = 0;
        while (k < entries.size() && entries[k].second.bar <= b) ++k;
        const auto& [t, s] = entries[k == 0 ? 0 : k - 1];
        return limit(t + s.bar_length * 60 / s.bpm * (b - s.bar), 1000000000);
    }
};

// The walk of get_bar_by_time, exact, whether or not the bar has a 64-bit fraction.
mpq_class exact_bar_by_time(const std::vector<Event>& events, double time) {
    State state = initial();
    double elapsed = 0.0;
    for (size_t i = 0; i < events.size(); ++i) {
        state = overlay(events[i], state);
        if (i + 1 == events.size()) break;
        const double length = to_float(state.bar_length * 60 / state.bpm * (big(events[i + 1].bar) - state.bar));
        if (time < elapsed + length) break;
        elapsed = elapsed + length;
    }
    const mpq_class offset = big(Fraction::from_float(time - elapsed));
    return limit(state.bar + offset * (state.bpm / (state.bar_length * 60)), 1000000);
}

// The same as it is stored: a bar below 0 without a 64-bit fraction takes the bound of its
// magnitude, negated; nothing when even that has none.
std::optional<Fraction> bar_by_time(const std::vector<Event>& events, double time) {
    const mpq_class bar = exact_bar_by_time(events, time);
    if (fits(bar)) return small(bar);
    if (bar < 0) {
        const mpq_class bound = -limit(-bar, 1000000);
        if (fits(bound)) return small(bound);
    }
    return std::nullopt;
}

// ---- Checks ----

// Runs a query that must equal the model's value, or fail with "does not fit" exactly when
// the model has no 64-bit value.
template <typename Query>
void check_fraction(const std::optional<Fraction>& expected, Query query) {
    try {
        const Fraction got = query();
        FUZZ_CHECK(expected.has_value() && got == *expected);
    } catch (const InternalFailure& e) {
        FUZZ_CHECK(!expected.has_value() && std::string(e.what()) == kDoesNotFit);
    }
}

std::optional<Fraction> final_value(const mpq_class& q) {
    if (!fits(q)) return std::nullopt;
    return small(q);
}

bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

Event read_event(Input& in) {
    Event e;
    e.bar = fraction(in);
    e.bpm = maybe_fraction(in);
    e.bar_length = maybe_fraction(in);
    return e;
}

void check_queries(Input& in) {
    std::vector<Event> events;
    const int count = in.byte() % 6;
    for (int i = 0; i < count; ++i) events.push_back(read_event(in));

    Score score;
    score.events = events;
    tavlora::assemble(score);
    const Timeline model(score.events);
    const tavlora::Timeline timing(score.events);
    for (int q = 0; q < 4 && !in.empty(); ++q) {
        const Fraction bar = fraction(in);
        const Fraction other = fraction(in);
        const mpq_class t = model.time(bar);
        check_fraction(final_value(t), [&] { return tavlora::get_time(timing, bar); });
        FUZZ_CHECK(same_double(tavlora::get_time_as_float(timing, bar), to_float(t)));
        FUZZ_CHECK(same_double(tavlora::get_float_time(timing, bar), to_float(limit(t, 1000000))));
        check_fraction(final_value(t - model.time(other)), [&] { return tavlora::get_time_delta(timing, other, bar); });

        // Over the list as given (unsorted), by the walk and by its binary search.
        const double time = time_value(in);
        const std::optional<Fraction> expected = bar_by_time(events, time);
        check_fraction(expected, [&] { return tavlora::get_bar_by_time(events, time); });
        check_fraction(expected, [&] { return tavlora::BarByTime(events).at(time); });
        // Kept exact, the bar never fails; the drawing times such bars.
        const tavlora::Exact exact = tavlora::BarByTime(events).exact_at(time);
        const mpq_class model_bar = exact_bar_by_time(events, time);
        FUZZ_CHECK(exact.big() == model_bar);
        FUZZ_CHECK(same_double(tavlora::get_float_time(timing, exact), to_float(limit(model.time(model_bar), 1000000))));
    }
}

// A chart of taps, SKILL markers and speed changes under its own events, rebased.
void check_rebase(Input& in) {
    Score old;
    const int count = in.byte() % 4;
    for (int i = 0; i < count; ++i) old.events.push_back(read_event(in));
    const int notes = 1 + in.byte() % 5;
    for (int i = 0; i < notes; ++i) {
        const uint8_t lane = in.byte();
        old.notes.push_back(tavlora::make_tap(fraction(in), lane % 3 == 0 ? 0 : 2 + lane % 12, 1, 1));
    }
    if (in.byte() % 2) old.events.push_back(tavlora::score_test::speed_event(fraction(in), 1.5));
    tavlora::assemble(old);

    tavlora::Rebase rebase;
    const int rebase_count = in.byte() % 4;
    for (int i = 0; i < rebase_count; ++i) rebase.events.push_back(read_event(in));
    rebase.offset = time_value(in);

    // The model: notes and carried events placed as the application places them.
    const Timeline timeline(old.events);
    bool fits_all = true;
    auto place = [&](const std::vector<Event>& walk, const Fraction& bar) {
        const std::optional<Fraction> b = bar_by_time(walk, to_float(timeline.time(bar)) - rebase.offset);
        fits_all = fits_all && b.has_value();
        return b.value_or(Fraction());
    };
    std::vector<Fraction> note_bars;
    for (uint32_t i : old.active_notes) note_bars.push_back(place(rebase.events, old.notes[i].bar));
    std::vector<Event> walk = rebase.events;
    if (walk.empty()) walk.push_back(tavlora::initial_state());
    std::vector<Event> events = rebase.events;
    for (const Event& e : old.events) {
        if (!e.speed && !e.text) continue;
        Event carried = e;
        carried.bar = place(walk, e.bar);
        walk.push_back(carried);
        events.push_back(carried);
    }
    std::stable_sort(note_bars.begin(), note_bars.end());
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.bar < b.bar; });
    events.erase(std::unique(events.begin(), events.end()), events.end());

    Score copy = old;
    try {
        const Score rebased = tavlora::apply_rebase(rebase, copy);
        FUZZ_CHECK(fits_all);
        FUZZ_CHECK(rebased.notes.size() == note_bars.size());
        for (size_t i = 0; i < note_bars.size(); ++i) FUZZ_CHECK(rebased.notes[i].bar == note_bars[i]);
        FUZZ_CHECK(rebased.events.size() == events.size());
        for (size_t i = 0; i < events.size(); ++i) FUZZ_CHECK(tavlora::fuzz::same_event(rebased.events[i], events[i]));
    } catch (const InternalFailure& e) {
        FUZZ_CHECK(!fits_all && std::string(e.what()) == kDoesNotFit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    try {
        if (in.byte() % 2) {
            check_queries(in);
        } else {
            check_rebase(in);
        }
    } catch (const NoModel&) {
    }
    return 0;
}

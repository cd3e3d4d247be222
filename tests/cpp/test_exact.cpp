// Exactness whatever the size of the intermediates: the 64-bit and 128-bit fast paths, the
// unbounded fallback, and the failure that remains for final values without a 64-bit fraction.
//
// Expected values were worked out with Python's fractions module and unbounded integers,
// following the same steps: exact sums and products, then the continued-fraction walks of
// from_float and limit_denominator with division rounded toward zero, numerator and
// denominator each rounded to a double before a division.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/assemble.h"
#include "core/exact.h"
#include "core/timing.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

constexpr const char* kDoesNotFit = "fraction overflow: value does not fit in 64 bits";

Score with_events(std::vector<Event> events) {
    Score s;
    s.events = std::move(events);
    assemble(s);
    return s;
}

Event timing_event(Fraction bar, std::optional<Fraction> bpm, std::optional<Fraction> bar_length) {
    Event e = event_at(bar);
    e.bpm = bpm;
    e.bar_length = bar_length;
    return e;
}

TEST(ExactNumbers, IntegersRoundToTheNearestDoubleTiesToEven) {
    const mpz_class two53_plus_1("9007199254740993");
    const struct {
        mpz_class value;
        double expected;
    } cases[] = {
        {two53_plus_1, 9007199254740992.0},                                 // 64-bit tie, to even
        {two53_plus_1 << 80, std::ldexp(9007199254740992.0, 80)},           // tie beyond 128 bits
        {(two53_plus_1 << 80) + 1, std::ldexp(9007199254740994.0, 80)},     // just above the tie
        {-((two53_plus_1 << 80) + 1), -std::ldexp(9007199254740994.0, 80)},  // the same, negative
        {mpz_class("18446744073709551617"), 18446744073709551616.0},        // 2^64 + 1
    };
    for (const auto& c : cases) EXPECT_EQ(to_double(c.value), c.expected) << c.value.get_str();
    // Inside 128 bits the conversion agrees with the compiler's own.
    const i128 v = (static_cast<i128>(9007199254740993) << 60) + 1;
    EXPECT_EQ(to_double(to_mpz(v)), static_cast<double>(v));
    EXPECT_EQ(to_double(to_mpz(-v)), static_cast<double>(-v));
}

TEST(ExactNumbers, LimitDenominatorOfValuesBeyond128Bits) {
    const struct {
        const char* value;
        int64_t max;
        Fraction expected;
    } cases[] = {
        // (3^100 + 1) / (2^150 + 3): 159 and 151 bits.
        {"515377520732011331036461129765621272702107522002/1427247692705959881058285969449495136382746627", 1000000,
         F(244701173, 677657)},
        {"515377520732011331036461129765621272702107522002/1427247692705959881058285969449495136382746627", 1, F(361)},
        // -3^90 / 7^50: negative, so the truncating walk runs on and stops late.
        {"-8727963568087712425891397479476727340041449/1798465042647412146620280340569649349251249", 1000,
         F(-25983, 5354)},
        // (2^64 + 1) / 3: 128-bit steps, a 64-bit result.
        {"18446744073709551617/3", 1, F(6148914691236517206)},
    };
    for (const auto& c : cases) {
        mpq_class q(c.value);
        q.canonicalize();
        EXPECT_EQ(limit_denominator(q, c.max), c.expected) << c.value;
    }
    // A negative value comes back whole; this one has no 64-bit fraction.
    mpq_class whole("-1606938044258990275541962092341162602522202993782792835301377/1393796574908163946345982392040522594123776");
    whole.canonicalize();
    EXPECT_EQ(failure_text([&] { limit_denominator(whole, 1000000000); }), kDoesNotFit);
    EXPECT_EQ(failure_text([&] { limit_denominator(mpq_class(1, 3), 0); }), "attempt to divide by zero");
}

// Every 64-bit value walks the same in 64 bits and in unbounded integers.
TEST(ExactNumbers, LimitDenominatorAgreesAcrossWidths) {
    std::mt19937_64 rng(12);
    std::uniform_int_distribution<int> bits(1, 63);
    for (int i = 0; i < 3000; ++i) {
        auto draw = [&] { return static_cast<int64_t>(rng() >> (64 - bits(rng))); };
        const int64_t d = draw() + 1;
        const int64_t n = (i % 2 ? -1 : 1) * draw();
        const int64_t max = draw() + 1;
        const Fraction f = F(n, d);
        EXPECT_EQ(limit_denominator(to_mpq(f), max), f.limit_denominator(max)) << f.to_string() << " " << max;
        EXPECT_EQ(limit_denominator(f.wide(), max), f.limit_denominator(max)) << f.to_string() << " " << max;
    }
}

TEST(ExactNumbers, ChainsOfIntermediatesBeyond64Bits) {
    // The gap of two bars before 0 with coprime denominators near 2^52, times a measure
    // length of from_float(0.7123456789) = 133075548/186813161, over 4, limited to 100.
    const Fraction a = F(-5, 4503599627370473);
    const Fraction b = F(-7, 4503599627370449);
    const Fraction m = Fraction::from_float(0.7123456789);
    EXPECT_THROW(b - a, InternalFailure);  // the gap alone has no 64-bit fraction
    EXPECT_EQ(((Exact(b) - a) * m / F(4)).limit_denominator(100), F(-1, 12644421832739467));
    EXPECT_EQ(((Exact(a) - b) * m / F(4)).limit_denominator(100), F(0));
    EXPECT_EQ(Exact(a) - b + b, Exact(a));
    EXPECT_LT(Exact(b) - a, Exact(F(0)));
    EXPECT_EQ(failure_text([&] { Exact(a) / (Exact(b) - b); }), "denominator == 0");
    EXPECT_EQ(failure_text([&] { (Exact(b) - b) / (Exact(a) - a); }), "attempt to divide by zero");
}

// A chain whose timeline runs before 0: events at -7/4503599627370449 (603/10 BPM) and
// -5/4503599627370473 (measure length 7/10), then 291/2 BPM at bar 0. The middle start time
// is the limit of an exact sum of about 160 bits; negative, so its limit keeps a denominator
// near 2^50.
TEST(ExactTiming, TimelineBeforeBarZero) {
    Score s = with_events({timing_event(F(-7, 4503599627370449), F(603, 10), std::nullopt),
                           timing_event(F(-5, 4503599627370473), std::nullopt, Fraction::from_float(0.7)),
                           timing_event(F(0), Fraction::from_float(145.5), std::nullopt)});
    const Timeline timeline(s.events);
    const struct {
        Fraction bar, time;
    } cases[] = {
        {F(1), F(28, 97)},
        {F(-5, 4503599627370473), F(-1, 745653645058872)},
        {F(-1, 3), F(-800, 603)},
        {F(-3, 4503599627370497), F(-1, 969190069701792)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_time(timeline, c.bar), c.time) << c.bar.to_string();
        EXPECT_EQ(get_time_as_float(timeline, c.bar), c.time.to_float()) << c.bar.to_string();
    }
    EXPECT_EQ(timeline.entries()[0].first, Exact(F(-1, 321685687669317)));
    EXPECT_EQ(timeline.entries()[2].first, Exact(F(-1, 1761135262843342)));
}

// Bars found at a time under a state whose bar has a denominator near 2^52 and whose tempo
// and measure length have denominators near 2^24 and 2^28: the exact bar takes about 160
// bits before its limit. Tempo from_float(137.123456789) = 1506830058/10988857.
TEST(ExactTiming, BarByTimeBeyond128Bits) {
    const Fraction bar = F(-7, 4503599627370449);
    const Event wide = timing_event(bar, Fraction::from_float(137.123456789), Fraction::from_float(0.7123456789));
    const struct {
        std::vector<Event> events;
        double time;
        Fraction expected;
    } cases[] = {
        {{wide}, 3.3, F(7528930, 711131)},
        {{wide, event_at(F(-1, 3))}, 1.75, F(2412549, 429703)},  // a negative length
        {{event_at(F(5, 3)), wide}, 0.9, F(9848087, 725103)},   // descending bars
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_bar_by_time(c.events, c.time), c.expected) << c.time;
        EXPECT_EQ(BarByTime(c.events).at(c.time), c.expected) << c.time;
    }
}

TEST(ExactTiming, FinalValuesWithoutA64BitFractionStillFail) {
    const Timeline s;
    // Each time fits (denominators below 10^9); their difference needs a 93-bit numerator.
    const Fraction to = F(4611686018427387903, 2 * 999999937);
    const Fraction from = F(-4611686018427387903, 2 * 999999929);
    EXPECT_EQ(get_time(s, to), F(4611686018427387903, 999999937));
    EXPECT_EQ(get_time(s, from), F(-4611686018427387903, 999999929));
    EXPECT_EQ(failure_text([&] { get_time_delta(s, from, to); }), kDoesNotFit);
    // 2^61 bars each way: 2^62 s and -2^62 s, 2^63 s apart.
    EXPECT_EQ(failure_text([&] { get_time_delta(s, F(-(int64_t{1} << 61)), F(int64_t{1} << 61)); }), kDoesNotFit);
    // A bar beyond 2^63: 2^63 - 1 s (from_float saturates) at 8 bars a second.
    EXPECT_EQ(failure_text([&] { get_bar_by_time({timing_event(F(0), F(480), F(1))}, 1e30); }), kDoesNotFit);
}

// The walk of get_bar_by_time against its binary-search form, on random lists: descending
// bars, negative lengths, tempos of 0 (which the overlay skips) and negative ones, and times
// on the boundaries where the walk's comparison is an equality.
TEST(BarByTime, MatchesTheWalkOnRandomEventLists) {
    std::mt19937_64 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    auto fraction = [&](int range) { return F(pick(2 * range * 12 + 1) - range * 12, 1 + pick(12)); };
    auto outcome = [](const std::function<Fraction()>& fn) {
        try {
            return fn().to_string();
        } catch (const InternalFailure& e) {
            return std::string("failure: ") + e.what();
        }
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<Event> events;
        BarByTime fast;
        const int count = pick(10);
        for (int i = 0; i <= count; ++i) {
            std::vector<double> times = {0.0, -0.0, 1.5, -2.25, 1e9, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL};
            for (int k = 0; k < 6; ++k) times.push_back(static_cast<double>(pick(4001) - 2000) / 97);
            // The boundaries elapsed + length of the walk so far.
            double elapsed = 0.0;
            Event state = initial_state();
            for (size_t j = 0; j + 1 < events.size(); ++j) {
                state = overlay(events[j], state);
                const double length =
                    (*state.bar_length * F(60) / *state.bpm * (events[j + 1].bar - state.bar)).to_float();
                times.push_back(elapsed + length);
                times.push_back(std::nextafter(elapsed + length, -HUGE_VAL));
                elapsed = elapsed + length;
            }
            for (double t : times) {
                const std::string slow = outcome([&] { return get_bar_by_time(events, t); });
                EXPECT_EQ(outcome([&] { return fast.at(t); }), slow) << "round " << round << " time " << t;
            }
            if (i == count) break;
            Event e = event_at(fraction(8));
            const int kind = pick(6);
            if (kind == 0) e.bpm = F(0);
            if (kind == 1) e.bpm = fraction(300);
            if (kind == 2) e.bar_length = fraction(7);
            if (kind == 3) e.bar_length = F(0);
            if (kind == 4) {
                e.bpm = F(1 + pick(400), 1 + pick(7));
                e.bar_length = F(1 + pick(9), 1 + pick(4));
            }
            events.push_back(e);
            fast.append(e);
            EXPECT_EQ(outcome([&] { return BarByTime(events).at(1.0); }), outcome([&] { return fast.at(1.0); }));
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/assemble.h"
#include "core/timing.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

// Expected values marked "exact" below were worked out with unbounded integers (Python's
// fractions module), following the same steps: the exact sum or product first, then the
// continued-fraction from_float / limit_denominator walk with division rounded toward zero.

namespace {

Score with_events(std::vector<Event> events) {
    Score s;
    s.events = std::move(events);
    assemble(s);
    return s;
}

TEST(Timing, InitialState) {
    Event e = initial_state();
    EXPECT_EQ(e.bar, F(0));
    EXPECT_EQ(e.bpm, F(120));
    EXPECT_EQ(e.bar_length, F(4));
    EXPECT_EQ(e.sentence_length, 4);
    EXPECT_FALSE(e.speed || e.section || e.text);
}

TEST(Timing, ScoreWithoutEventsRunsAt120Bpm) {
    Score s;
    const Timeline s_timing(s.events);
    for (const Fraction& b : {F(0), F(1), F(5, 3), F(-1), F(1000001, 7)}) {
        EXPECT_EQ(get_time(s_timing, b), b * F(2)) << b.to_string();
        EXPECT_EQ(get_event(s_timing, b), initial_state()) << b.to_string();
    }
    EXPECT_EQ(s_timing.entries().size(), 1u);
    EXPECT_EQ(Timeline().entries(), s_timing.entries());
    EXPECT_EQ(get_bar_by_time(s.events, 3.0), F(3, 2));
    EXPECT_EQ(get_bar_by_time({}, -1.0), F(-1, 2));
    EXPECT_EQ(get_float_time(s_timing, F(1, 3)), 2.0 / 3.0);
}

TEST(Timing, TempoChange) {
    Score s = with_events({bpm_event(F(0), F(120)), bar_length_event(F(0), F(4)), bpm_event(F(4), F(240))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, F(4)), F(8));
    EXPECT_EQ(get_time(s_timing, F(6)), F(10));
    EXPECT_EQ(get_time(s_timing, F(9, 2)), F(17, 2));
    EXPECT_EQ(get_time_delta(s_timing, F(4), F(6)), F(2));
    EXPECT_EQ(get_time_delta(s_timing, F(6), F(4)), F(-2));
    EXPECT_EQ(get_bar_by_time(s.events, 10.0), F(6));
    EXPECT_EQ(get_bar_by_time(s.events, 7.0), F(7, 2));
    EXPECT_EQ(get_float_time(s_timing, F(6)), 10.0);
}

TEST(Timing, ThreeBeatBar) {
    Score s = with_events({bpm_event(F(0), F(120)), bar_length_event(F(1), F(3))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, F(1)), F(2));
    EXPECT_EQ(get_time(s_timing, F(2)), F(7, 2));
    EXPECT_EQ(get_time_delta(s_timing, F(1), F(2)), F(3, 2));
    EXPECT_EQ(get_bar_by_time(s.events, 3.5), F(2));
}

TEST(Timing, ZeroTempoKeepsTheTempo) {
    Score s = with_events({bpm_event(F(0), F(60)), bpm_event(F(1), F(0))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, F(2)), F(8));
    EXPECT_EQ(get_event(s_timing, F(2)).bpm, F(60));
    EXPECT_EQ(get_bar_by_time(s.events, 8.0), F(2));
}

TEST(Timing, GetEventReturnsTheEntryState) {
    Event section = event_at(F(2));
    section.section = "B";
    Event speed = event_at(F(2));
    speed.speed = 1.5;
    Score s = with_events({bpm_event(F(1), F(150)), section, speed, bpm_event(F(5), F(90))});
    const Timeline s_timing(s.events);

    Event between = get_event(s_timing, F(7, 2));
    EXPECT_EQ(between.bar, F(2));  // the entry's bar, not the one asked for
    EXPECT_EQ(between.bpm, F(150));
    EXPECT_EQ(between.bar_length, F(4));
    EXPECT_EQ(between.section, "B");  // both events at bar 2 are merged in
    EXPECT_EQ(between.speed, 1.5);
    EXPECT_EQ(between.sentence_length, 4);

    Event before = get_event(s_timing, F(0));  // before the first event: the first entry
    EXPECT_EQ(before.bar, F(1));
    EXPECT_EQ(before.bpm, F(150));
    EXPECT_FALSE(before.section);

    EXPECT_EQ(get_event(s_timing, F(5)).bpm, F(90));
    EXPECT_EQ(get_event(s_timing, F(5)).section, "B");
}

TEST(Timing, BarsBeforeTheFirstEventAreExtrapolatedWithItsState) {
    // The first event at bar 2 starts at 4 s (120 bpm before it), then 60 bpm: 4 s a bar.
    Score s = with_events({bpm_event(F(2), F(60))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, F(2)), F(4));
    EXPECT_EQ(get_time(s_timing, F(1)), F(0));
    EXPECT_EQ(get_time(s_timing, F(0)), F(-4));
    EXPECT_EQ(get_time(s_timing, F(-1, 3)), F(-16, 3));
    // The bar-at-time walk counts the first event's bar as time 0.
    EXPECT_EQ(get_bar_by_time(s.events, 4.0), F(3));
    EXPECT_EQ(get_bar_by_time(s.events, -1.0), F(7, 4));
}

TEST(Timing, BarByTimeWalksTheListInItsOrder) {
    // Not sorted: the walk goes from bar 4 back to bar 2, a stretch of negative length.
    std::vector<Event> events = {bpm_event(F(4), F(240)), bpm_event(F(2), F(60))};
    // At 240 bpm the stretch 4 -> 2 lasts -2 s: time 1.0 is not below -2, so the walk moves
    // on with elapsed -2 and the 60 bpm state at bar 2: 2 + 3 s / 4 s.
    EXPECT_EQ(get_bar_by_time(events, 1.0), F(11, 4));
    // A time beyond the last event extrapolates with the last state.
    EXPECT_EQ(get_bar_by_time({bpm_event(F(0), F(120)), bpm_event(F(1), F(60))}, 10.0), F(3));
}

TEST(Timing, TimesAreLimitedAtEveryEvent) {
    // 1000000007 bpm: a bar lasts 240/1000000007 s, whose denominator is beyond the limit.
    const Fraction p = F(1000000007);
    Event speed = event_at(F(2));
    speed.speed = 2.0;
    Score s = with_events({bpm_event(F(0), p), bar_length_event(F(1), F(3)), speed});
    const Timeline s_timing(s.events);
    ASSERT_EQ(get_time(s_timing, F(0)), F(0));
    // exact: limit(240/1000000007, 10^9) = 217/904166673; then
    // limit(217/904166673 + 180/1000000007, 10^9) = 337/802380958 (not limit(420/1000000007)).
    EXPECT_EQ(s_timing.entries()[1].first, F(217, 904166673));
    EXPECT_EQ(s_timing.entries()[2].first, F(337, 802380958));
    // exact: limit(337/802380958 + 90/1000000007, 10^9)
    EXPECT_EQ(get_time(s_timing, F(5, 2)), F(397, 778431378));
}

TEST(Timing, FloatTimeIsLimitedToAMillionthFirst) {
    Score s = with_events({bpm_event(F(0), F(1000000007))});
    const Timeline s_timing(s.events);
    // exact: get_time(1000) = limit(240000/1000000007, 10^9) = 182857/761904172,
    // limited to 10^6: 3/12500.
    EXPECT_EQ(get_time(s_timing, F(1000)), F(182857, 761904172));
    EXPECT_EQ(get_float_time(s_timing, F(1000)), 3.0 / 12500.0);
    EXPECT_NE(get_float_time(s_timing, F(1000)), F(182857, 761904172).to_float());
}

TEST(Timing, NegativeTimesKeepTheRoundingTowardZeroQuirk) {
    Score s = with_events({bpm_event(F(0), F(1000000007))});
    const Timeline s_timing(s.events);
    // exact: -560/1000000007; the best-approximation walk with truncating division never
    // leaves its loop for this negative value and hands it back unchanged.
    Fraction t = get_time(s_timing, F(-7, 3));
    EXPECT_EQ(t, F(-560, 1000000007));
    EXPECT_GT(t.denominator(), 1000000000);
    EXPECT_EQ(get_time(s_timing, F(-1)), F(-217, 904166673));
}

TEST(Timing, CachesAreFilledAndATimelineKeepsItsEvents) {
    Score s = with_events({bpm_event(F(0), F(60))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(s_timing.cached_times(), 0u);
    EXPECT_EQ(s_timing.cached_float_times(), 0u);
    EXPECT_EQ(get_time(s_timing, F(1)), F(4));
    EXPECT_EQ(get_float_time(s_timing, F(1, 2)), 2.0);
    EXPECT_EQ(s_timing.cached_times(), 2u);  // get_float_time goes through get_time
    EXPECT_EQ(s_timing.cached_float_times(), 1u);

    // Asked again, the stored answers come back and nothing is added.
    EXPECT_EQ(get_time(s_timing, F(1)), F(4));
    EXPECT_EQ(get_float_time(s_timing, F(1, 2)), 2.0);
    EXPECT_EQ(s_timing.cached_times(), 2u);
    EXPECT_EQ(s_timing.cached_float_times(), 1u);

    // A timeline answers for the events it was built from; new events need a new one.
    s.events[0].bpm = F(240);
    assemble(s);
    EXPECT_EQ(get_time(s_timing, F(1)), F(4));
    EXPECT_EQ(get_event(s_timing, F(1)).bpm, F(60));
    const Timeline rebuilt(s.events);
    EXPECT_EQ(get_time(rebuilt, F(1)), F(1));
    EXPECT_EQ(get_float_time(rebuilt, F(1, 2)), 0.5);
    EXPECT_EQ(get_event(rebuilt, F(1)).bpm, F(240));
}

// A Timeline built from the events alone answers the pinned values of the tempo and measure
// tests above on one chart that has both: 120 bpm in 4/4, 3/4 from bar 1, 240 bpm from bar 4.
TEST(Timing, TimelineOfTempoAndMeasureChanges) {
    const std::vector<Event> events = {bpm_event(F(0), F(120)), bar_length_event(F(0), F(4)),
                                       bar_length_event(F(1), F(3)), bpm_event(F(4), F(240))};
    Score s = with_events(events);
    const Timeline timeline(s.events);
    ASSERT_EQ(timeline.entries().size(), 4u);
    EXPECT_EQ(timeline.entries()[2].first, F(2));      // bar 1: 4 beats at 120 bpm
    EXPECT_EQ(timeline.entries()[3].first, F(13, 2));  // bar 4: three 3-beat bars of 1.5 s
    const struct {
        Fraction bar, time;
        Fraction bpm, bar_length;
    } cases[] = {
        {F(0), F(0), F(120), F(4)},          {F(1), F(2), F(120), F(3)},  {F(2), F(7, 2), F(120), F(3)},
        {F(4), F(13, 2), F(240), F(3)},      {F(6), F(8), F(240), F(3)},  {F(9, 2), F(55, 8), F(240), F(3)},
        {F(-1, 2), F(-1), F(120), F(4)},
    };
    // Twice: computed, then from the caches.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            EXPECT_EQ(get_time(timeline, c.bar), c.time) << c.bar.to_string();
            EXPECT_EQ(get_float_time(timeline, c.bar), c.time.to_float()) << c.bar.to_string();
            EXPECT_EQ(get_event(timeline, c.bar).bpm, c.bpm) << c.bar.to_string();
            EXPECT_EQ(get_event(timeline, c.bar).bar_length, c.bar_length) << c.bar.to_string();
        }
        EXPECT_EQ(get_time_delta(timeline, F(1), F(2)), F(3, 2));
        EXPECT_EQ(get_time_delta(timeline, F(6), F(4)), F(-3, 2));
    }
    EXPECT_EQ(timeline.cached_times(), std::size(cases));
    EXPECT_EQ(timeline.cached_float_times(), std::size(cases));
    // The cache sizing of a score's timeline changes no answer; the walk over the same events
    // is its inverse at these bars.
    const Timeline sized = timeline_of(s);
    for (const auto& c : cases) {
        EXPECT_EQ(get_time(sized, c.bar), c.time) << c.bar.to_string();
        if (c.bar >= F(0)) {
            EXPECT_EQ(get_bar_by_time(s.events, c.time.to_float()), c.bar) << c.bar.to_string();
        }
    }
}

// ---- intermediates beyond 64 bits ----

TEST(TimingWide, GetTimeThroughA64BitOverflowingDifference) {
    // B = (2^62 + 3) / (2^61 - 1). From the event at bar 1/3 (time 2/3, then 7 bpm) the
    // difference B - 1/3 = 11529215046068469770/6917529027641081853 already needs 64 bits
    // unsigned; the exact time is 2799293413185424460114/48422703193487572971, limited: 1214/21.
    const Fraction b = F(4611686018427387907, 2305843009213693951);
    EXPECT_THROW(b - F(1, 3), InternalFailure);  // the 64-bit form cannot hold it
    Score s = with_events({bpm_event(F(1, 3), F(7))});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, b), F(1214, 21));

    // The same bar as an event: its start time is limited from the wide value as well.
    // exact: get_time(3) = limit(4044448638160819187354/48422703193487572971, 10^9) = 1754/21.
    Score t = with_events({bpm_event(F(1, 3), F(7)), bar_length_event(b, F(3))});
    const Timeline t_timing(t.events);
    EXPECT_EQ(get_time(t_timing, F(3)), F(1754, 21));
    EXPECT_EQ(t_timing.entries()[1].first, F(1214, 21));
}

TEST(TimingWide, PartsBeyond128BitsBeforeReduction) {
    // Bars over 2^40 and a start time over 904166673: multiplied out without reduction the
    // denominator would take 140 bits, reduced it takes 95.
    // exact: 217/904166673 + 240/1000000007 × (5497558138883 − 1099511627777)/2^40
    //      = 37280316390393214358527/31066930542813521941415067648, limited: 457/380833336.
    Event speed = event_at(F(1099511627777, int64_t{1} << 40));
    speed.speed = 2.0;
    Score s = with_events({bpm_event(F(0), F(1000000007)), speed});
    const Timeline s_timing(s.events);
    EXPECT_EQ(get_time(s_timing, F(5497558138883, int64_t{1} << 40)), F(457, 380833336));
    EXPECT_EQ(s_timing.entries()[1].first, F(217, 904166673));
}

// SUS "#BPM01: 150", "#00008:01", "#00010:10", "#00210:000010", "#00513:11": a tempo of 150
// at bar 0, SKILL markers at bars 0 and 8/3 and a tap at bar 5. The skill bands ask for the
// bar at t - 1/12, t + 5 + 1/12, t - 1/24, t + 5 + 1/24 and t + 5 seconds of each skill.
TEST(TimingWide, SkillBandsOf150Bpm) {
    Score s;
    s.events.push_back(bpm_event(F(0), *Fraction::parse("150")));
    s.notes.push_back(make_tap(F(0), 0, 0, 1));
    s.notes.push_back(make_tap(F(8, 3), 0, 0, 1));
    s.notes.push_back(make_tap(F(5), 3, 1, 1));
    assemble(s);
    ASSERT_EQ(s.events.size(), 3u);
    const Timeline s_timing(s.events);

    const struct {
        Fraction skill;
        Fraction great_from, great_to, perfect_from, perfect_to, duration_to;
    } cases[] = {
        // t = 0. At t + 5 + 1/24 the walk stops at bar 8/3 (4.2666… s) with
        // offset = from_float(0.7749999999999995) = 96076792050584925/123970054258819192 and
        // the exact bar 8/3 + offset * 5/8 = 9375235353323202163/2975281302211660608, whose
        // numerator passes 2^63; limited: 605/192.
        {F(0), F(-5, 96), F(305, 96), F(-5, 192), F(605, 192), F(25, 8)},
        // t = 64/15; exact, each limited to 10^6.
        {F(8, 3), F(251, 96), F(187, 32), F(169, 64), F(1117, 192), F(139, 24)},
    };
    for (const auto& c : cases) {
        double t = get_time(s_timing, c.skill).to_float();
        EXPECT_EQ(get_bar_by_time(s.events, t - 1.0 / 12), c.great_from) << c.skill.to_string();
        EXPECT_EQ(get_bar_by_time(s.events, t + 5 + 1.0 / 12), c.great_to) << c.skill.to_string();
        EXPECT_EQ(get_bar_by_time(s.events, t - 1.0 / 24), c.perfect_from) << c.skill.to_string();
        EXPECT_EQ(get_bar_by_time(s.events, t + 5 + 1.0 / 24), c.perfect_to) << c.skill.to_string();
        EXPECT_EQ(get_bar_by_time(s.events, t + 5), c.duration_to) << c.skill.to_string();
    }

    // The 64-bit form of that last step overflows.
    const Fraction offset = F(96076792050584925, 123970054258819192);
    EXPECT_EQ(Fraction::from_float(0.0 + 5 + 1.0 / 24 - 64.0 / 15), offset);
    EXPECT_THROW(F(8, 3) + offset * F(5, 8), InternalFailure);
}

// SUS "#BPM01: 145.5", "#00008:01", "#00013:000010" (a tap at bar 2/3) rebased with
// {"offset": 0.25, "events": [{"bar": 0.5, "bpm": 140.5}]}.
TEST(TimingWide, RebaseOf145Point5Bpm) {
    Score s;
    s.events.push_back(bpm_event(F(0), *Fraction::parse("145.5")));
    s.notes.push_back(make_tap(F(2, 3), 3, 1, 1));
    assemble(s);
    const Timeline s_timing(s.events);
    Fraction t = get_time(s_timing, F(2, 3));
    EXPECT_EQ(t, F(320, 291));

    const std::vector<Event> rebased = {bpm_event(Fraction::from_float(0.5), Fraction::from_float(140.5))};
    // offset = from_float(320/291 - 0.25) = 67641053430925903/79609895039027034; the exact bar
    // 1/2 + offset * 281/480 = 38113510823456666903/38212749618732976320 needs 66 bits;
    // limited: 557269/558720.
    EXPECT_EQ(get_bar_by_time(rebased, t.to_float() - 0.25), F(557269, 558720));
    EXPECT_THROW(F(1, 2) + F(67641053430925903, 79609895039027034) * F(281, 480), InternalFailure);
}

TEST(TimingWide, ABarBeforeZeroPast64BitsTakesTheBoundOfItsMagnitude) {
    // Skill markers at 0, 0.4, 0.8 and 1.2 s moved 1.6 s back under 80 bpm, each placed over
    // the ones carried before it, as a rebase places them. Two keep the long denominators of
    // their times, which the limit leaves whole below 0. The marker at 1.6 s, placed over all
    // four at time 0, then has an exact bar just below 0 with no 64-bit fraction: it is stored
    // as the bound of its magnitude, negated.
    std::vector<Event> events = {bpm_event(F(0), F(80))};
    const Fraction placed[] = {F(-8, 15), F(-3377699720527875, 8444249301319687), F(-4, 15),
                               F(-375299968947541, 2814749767106557)};
    for (const double old_time : {0.0, 0.4, 0.8, 1.2}) {
        const Fraction bar = BarByTime(events).at(old_time - 1.6);
        EXPECT_EQ(bar, placed[events.size() - 1]) << old_time;
        EXPECT_EQ(get_bar_by_time(events, old_time - 1.6), bar) << old_time;
        events.push_back(event_at(bar));
    }
    EXPECT_EQ(BarByTime(events).exact_at(0.0).small(), nullptr);
    EXPECT_LT(BarByTime(events).exact_at(0.0), Exact());
    EXPECT_EQ(BarByTime(events).at(0.0), F(0));
    EXPECT_EQ(get_bar_by_time(events, 0.0), F(0));
}

TEST(TimingWide, UnrepresentableResultsAreInternalFailures) {
    // 2^62 bars at 2 s a bar: 2^63 s.
    Score s;
    const Timeline s_timing(s.events);
    EXPECT_EQ(failure_text([&] { get_time(s_timing, F(int64_t{1} << 62)); }),
              "fraction overflow: value does not fit in 64 bits");
    EXPECT_EQ(s_timing.cached_times(), 0u);  // nothing stored for a failed query

    // from_float saturates to 2^63 - 1 seconds; at 8 bars a second the bar cannot be held.
    Event fast = bpm_event(F(0), F(480));
    fast.bar_length = F(1);
    EXPECT_THROW(get_bar_by_time({fast}, 1e30), InternalFailure);

    // A step beyond even 128 bits (a difference of bars with coprime denominators near 2^62
    // times a tempo whose reciprocal is near 2^62) is computed exactly; only its limited
    // result has to fit. Exact: 480 s, and -240 s in the timeline of an event reached from
    // such an event.
    Score t = with_events({bpm_event(F(1, 4611686018427387847), F(1, 4611686018427387817))});
    const Timeline t_timing(t.events);
    EXPECT_EQ(get_time(t_timing, F(3, 4611686018427387903)), F(480));
    Score u = with_events({bpm_event(F(1, 4611686018427387847), F(1, 4611686018427387817)),
                           event_at(F(3, 4611686018427387903))});
    const Timeline u_timing(u.events);
    EXPECT_EQ(get_time(u_timing, F(0)), F(-240));
}

}  // namespace

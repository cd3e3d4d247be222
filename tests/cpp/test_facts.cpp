#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "core/assemble.h"
#include "core/facts.h"
#include "core/timing.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The 64-bit path against get_float_time, its reference: on chart-like bars and tempos (the
// path) and on bars and tempos that leave it (the fallback), in and out of order.
TEST(FloatTimes, SameAsGetFloatTime) {
    std::mt19937_64 rng(7);
    const Fraction tempos[] = {F(120), F(128), F(150), F(97, 2), F(250, 3), F(-60), F(1, 1000000),
                               Fraction::from_float(137.3), F(999999937, 7)};
    const Fraction lengths[] = {F(4), F(3), F(7, 2), F(0), F(-2), F(5, 3)};
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Event> events;
        const int n = static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) {
            const Fraction bar = F(static_cast<int64_t>(rng() % 40) - 4, 1 + static_cast<int64_t>(rng() % 8));
            events.push_back(rng() % 2 ? bpm_event(bar, tempos[rng() % std::size(tempos)])
                                       : bar_length_event(bar, lengths[rng() % std::size(lengths)]));
        }
        Score score;
        score.events = events;
        assemble(score);
        const Timeline timeline(score.events);
        const FloatTimes times(timeline);
        std::vector<Fraction> bars;
        for (int k = 0; k < 60; ++k) {
            const int64_t den = rng() % 4 == 0 ? 1 + static_cast<int64_t>(rng() % 1000003) : 1 + rng() % 64;
            bars.push_back(F(static_cast<int64_t>(rng() % (50 * den)) - static_cast<int64_t>(5 * den), den));
        }
        if (trial % 2 == 0) std::sort(bars.begin(), bars.end());
        for (const Fraction& bar : bars) {
            double expected = 0;
            try {
                expected = get_float_time(timeline, bar);
            } catch (const InternalFailure&) {
                EXPECT_THROW(times.at(bar), InternalFailure);
                continue;
            }
            EXPECT_TRUE(same_bits(times.at(bar), expected)) << "trial " << trial << " bar " << bar.to_string();
        }
    }
}

Score read(std::vector<Note> notes, std::vector<Event> events = {}) {
    Score s;
    s.notes = std::move(notes);
    s.events = std::move(events);
    assemble(s);
    return s;
}

ChartFacts facts_of(const Score& s) { return chart_facts(s, Timeline(s.events)); }

TEST(ChartFacts, TempoRangeIsWhatTimesTheNotes) {
    // A tempo replaced at the same bar never plays (90), nor does one after the last note (60).
    const Score s = read({make_tap(F(3), 2, 1, 1), make_tap(F(6), 2, 1, 1)},
                         {bpm_event(F(2), F(150)), bpm_event(F(4), F(90)), bpm_event(F(4), F(95)),
                          bpm_event(F(5), F(200)), bpm_event(F(7), F(60))});
    const ChartFacts f = facts_of(s);
    EXPECT_EQ(f.bpm_low, F(95));
    EXPECT_EQ(f.bpm_high, F(200));
    ASSERT_EQ(f.bpm_changes.size(), 5u);
    // Before the first event, its tempo times the notes (as get_time extrapolates).
    const Score early = read({make_tap(F(-1), 2, 1, 1)}, {bpm_event(F(0), F(150))});
    EXPECT_EQ(facts_of(early).bpm_low, F(150));
    const Score none = read({});
    EXPECT_EQ(facts_of(none).bpm_low, F(120));
    EXPECT_EQ(facts_of(none).bpm_high, F(120));
}

TEST(ChartFacts, DensityBinsStayBounded) {
    // One note per bar over 1,000 bars at 0.001 BPM: 240,000 s a bar.
    std::vector<Note> notes;
    for (int64_t bar = 0; bar < 1000; ++bar) notes.push_back(make_tap(F(bar), 2, 1, 1));
    const ChartFacts f = facts_of(read(notes, {bpm_event(F(0), F(1, 1000))}));
    EXPECT_LE(f.density.size(), kMaxDensityBins);
    EXPECT_EQ(f.bin_seconds, 200000.0);  // 2.4e8 s over at most 1,998 bins: the next of 1, 2, 5, ...
    size_t total = 0;
    for (const uint32_t n : f.density) total += n;
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(f.density.front(), 1u);
    EXPECT_EQ(f.density.back(), 1u);
}

TEST(ChartFacts, PeakAndDensityCountHitNotes) {
    // 120 BPM: 2 s a bar. A hidden tap, an unmarked relay and a guide point without a tap
    // add nothing to the peak or the density.
    const Score s = read({make_tap(F(0), 2, 1, 1), make_tap(F(1, 8), 2, 1, 7), make_slide(F(1, 8), 4, 1, 1, 1, false),
                          make_slide(F(1, 4), 4, 1, 5, 1, false), make_slide(F(3, 8), 4, 1, 2, 1, false),
                          make_slide(F(1, 4), 8, 1, 1, 2, true), make_tap(F(1), 2, 1, 1)});
    const ChartFacts f = facts_of(s);
    EXPECT_EQ(f.note_count, 7u);
    EXPECT_EQ(f.hit_notes, 4u);
    ASSERT_TRUE(f.peak);
    EXPECT_EQ(f.peak->notes, 3u);  // 0, 0.25 and 0.75 s
    EXPECT_EQ(f.peak->at, 0.0);
    EXPECT_EQ(f.density, (std::vector<uint32_t>{3, 0, 1}));
    EXPECT_EQ(*f.first_note, 0.0);
    EXPECT_EQ(*f.last_note, 2.0);
}

TEST(ChartFacts, NonFiniteSpeedsPassThrough) {
    const Score s = read({}, {speed_event(F(0), std::numeric_limits<double>::infinity()),
                              speed_event(F(1), std::nan("")), speed_event(F(2), 0.0)});
    const ChartFacts f = facts_of(s);
    ASSERT_EQ(f.speed_changes.size(), 3u);
    EXPECT_TRUE(std::isinf(f.speed_changes[0].speed));
    EXPECT_TRUE(std::isnan(f.speed_changes[1].speed));
    EXPECT_EQ(f.speed_changes[2].time, 4.0);
    EXPECT_FALSE(f.first_note);
    EXPECT_TRUE(f.density.empty());
}

}  // namespace

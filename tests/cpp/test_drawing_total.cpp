// A score that was read, assembled or rebased draws without the internal failure: positions
// the drawing works out for itself (distances between events, tick intervals, beat lines,
// highlight ends) may have no 64-bit fraction, and are kept exact until they become floats.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/assemble.h"
#include "core/timing.h"
#include "documents/rebase.h"
#include "drawing/column.h"
#include "drawing/layout.h"
#include "drawing/page.h"
#include "readers/open.h"
#include "drawing_test_util.h"

using namespace tavlora;
using namespace tavlora::drawing;
using namespace tavlora::drawing_test;

namespace {

constexpr const char* kDoesNotFit = "fraction overflow: value does not fit in 64 bits";

TEST(DrawingTotal, EventDistancesBeyond64Bits) {
    // Two events just before bar 0: 2 / ((2^40 + 1)(2^40 + 3)) apart, less than 1/16 bar, so
    // they and the bar line at 0 make one group.
    const int64_t k = int64_t{1} << 40;
    Score s = chart_with_notes_up_to(8);
    s.events.push_back(bpm_event(F(-1, k + 1), F(120)));
    s.events.push_back(text_event(F(-1, k + 3), "SKILL"));
    // Just below bar -1 with a denominator near 2^62: its distance to the bar line at 4, where
    // the second column starts, has no 64-bit fraction either.
    const int64_t d = (int64_t{1} << 62) - 1;
    s.events.push_back(text_event(F(-d - 1, d), "far"));
    assemble(s);
    ASSERT_EQ(failure_text([&] { (void)(F(-1, k + 3) - F(-1, k + 1)); }), kDoesNotFit);
    ASSERT_EQ(failure_text([&] { (void)(F(4) - F(-d - 1, d)); }), kDoesNotFit);

    const std::string svg = render_svg(s, nullptr, DrawingOptions());
    ASSERT_EQ(count(svg, "<svg x="), 2u);  // columns (0, 4) and (4, 8)
    EXPECT_EQ(texts_with_class(svg, "event-text"), (std::vector<std::string>{"#0, 120 BPM, SKILL"}));
    // Every event gets its flag in every column; the one below bar -1 gets no label.
    EXPECT_EQ(count(svg, "class=\"event-flag\""), 6u);
}

std::vector<std::string> tick_labels(const Score& s, int32_t start, int32_t end) {
    const Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), {}, start, end);
    return texts_with_class(c.body, "tick-text");
}

TEST(DrawingTotal, TickLabelsBeyond64Bits) {
    // A negative measure length: limiting may leave a negative note value whole, here the
    // first with a denominator near 2^72, which the label writes out.
    const int64_t k = int64_t{1} << 40;
    Score s;
    s.events.push_back(bar_length_event(F(0), F(-1, (int64_t{1} << 30) + 1)));
    s.notes.push_back(make_tap(F(0), 4, 2, 1));
    s.notes.push_back(make_tap(F(1, k + 1), 4, 2, 1));
    assemble(s);
    EXPECT_EQ(tick_labels(s, 0, 1),
              (std::vector<std::string>{"-1/4722366487271986692100", "-1/4294967300"}));
}

TEST(DrawingTotal, BeatLinesBeyond64Bits) {
    // A measure of (5 · 2^60 + 1) / 2^61 beats, just over 2.5: one beat line a bar, at
    // b + 2^61 / (5 · 2^60 + 1), which from bar 2 on has no 64-bit fraction.
    const Fraction m = F((int64_t{5} << 60) + 1, int64_t{1} << 61);
    Score s;
    s.events.push_back(bar_length_event(F(0), m));
    s.notes.push_back(make_tap(F(4), 4, 2, 1));
    assemble(s);
    const Fraction step = F(1) / m;
    ASSERT_EQ(failure_text([&] { (void)(F(2) + step); }), kDoesNotFit);

    const Timeline timeline(s.events);
    const Column c = draw_column(s, timeline, nullptr, DrawingOptions(), {}, 0, 4);
    EXPECT_EQ(count(c.body, "class=\"beat-line\""), 5u);
    // Its time is known exactly: (m × 60 / 120) × (2 + 1/m) = m + 1/2 seconds, limited as
    // every time is.
    const Fraction time = m + F(1, 2);
    EXPECT_EQ(get_float_time(timeline, Exact(F(2)) + Exact(step)),
              time.limit_denominator(1000000000).limit_denominator(1000000).to_float());
}

TEST(DrawingTotal, BandEndsBeyond64Bits) {
    // Bars of 2^40 + 1 seconds (bpm 1, (2^40 + 1) / 60 beats) put the time -2^-30 s at bar
    // -1 / (2^30 (2^40 + 1)): limiting leaves it whole, without a 64-bit fraction.
    const int64_t k = (int64_t{1} << 40) + 1;
    std::vector<Event> slow = {bar_length_event(F(0), F(k, 60))};
    slow[0].bpm = F(1);
    const double time = -1.0 / (int64_t{1} << 30);
    const Exact bar = BarByTime(slow).exact_at(time);
    // Stored, it takes the bound of its magnitude (below a millionth: 0).
    EXPECT_EQ(BarByTime(slow).at(time), F(0));
    EXPECT_EQ(bar.small(), nullptr);
    EXPECT_EQ(bar.big(), mpq_class(-1, mpz_class(k) << 30));
    // Where the bar has a 64-bit fraction the two agree.
    for (const double t : {-0.75, 0.0, 1e-9, 3.25}) {
        EXPECT_EQ(BarByTime(slow).exact_at(t), BarByTime(slow).at(t)) << t;
    }

    // A band from such a bar to bar 1, in a column of four 2-second bars: it starts just
    // below bar 0 and is cut nowhere.
    Score s = chart_with_notes_up_to(4);
    const std::vector<Highlight> bands = {HighlightBand{"skill-great", bar, F(1)}};
    const Column c = draw_column(s, Timeline(s.events), nullptr, DrawingOptions(), bands, 0, 4);
    EXPECT_EQ(elements_with_class(c.body, "rect", "skill-great"),
              (std::vector<std::string>{R"(<rect x="40" y="2192" width="192" height="720" class="skill-great"/>)"}));
}

TEST(DrawingTotal, ChartRebasedWithMarkersBeforeBarZero) {
    // A chart rebased 2 s later at 120 BPM: its first two markers land before bar 0, a
    // quarter bar apart, with denominators near 2^50.
    const std::string dir = TAVLORA_FIXTURES;
    auto chart = open_score(dir + "/rebased-gap.sus");
    auto text = read_file_utf8(dir + "/rebased-gap.rebase.json");
    ASSERT_TRUE(std::holds_alternative<Score>(chart));
    ASSERT_TRUE(std::holds_alternative<std::string>(text));
    auto rebase = read_rebase(std::get<std::string>(text));
    ASSERT_TRUE(std::holds_alternative<Rebase>(rebase));
    const Score score = apply_rebase(std::get<Rebase>(rebase), std::get<Score>(chart));
    ASSERT_GE(score.events.size(), 2u);
    EXPECT_EQ(failure_text([&] { (void)(score.events[1].bar - score.events[0].bar); }), kDoesNotFit);

    DrawingOptions o;
    const std::string svg = render_svg(score, nullptr, o);
    EXPECT_EQ(texts_with_class(svg, "event-text"),
              (std::vector<std::string>{"SKILL", "SUPER FEVER!!", "#0, 120 BPM", "SKILL", "FEVER CHANCE!"}));
    o.skill = true;
    o.music_meta = MusicMeta{};
    const Lyric lyric = parse_lyric("0: la/la\n");
    std::string error;
    EXPECT_TRUE(well_formed(render_svg(score, &lyric, o), &error)) << error;
    EXPECT_EQ(layout_page(score, Timeline(score.events), o).notes.size(), score.active_notes.size());
}

}  // namespace

/*
 * Tests the score model: a new Score, the tap, directional and slide note constructors, the
 * field-by-field overlay of Event and Meta, and the predicates is_critical, mark_class and
 * has_trace. The overlay tests build events through `with`, which pins the bar at 5 so that the
 * bar's origin can be checked. The predicate tests build note lists through `Notes`, whose methods
 * return list indices that later notes use as links, so a linked note must be added before the
 * note that links to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/score.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

// A default Score holds a default Meta and has no notes, active notes or events.
TEST(ScoreModel, NewScoreIsEmpty) {
    Score s;
    EXPECT_EQ(s.meta, Meta{});
    EXPECT_TRUE(s.notes.empty());
    EXPECT_TRUE(s.active_notes.empty());
    EXPECT_TRUE(s.events.empty());
}

TEST(ScoreModel, NoteConstructorsAndSharedFields) {
    // The arguments run bar, lane, width, note type, as the field checks below confirm; make_slide
    // adds the channel and the guide flag.
    Note t = make_tap(F(3, 2), 4, 3, 2);
    Note d = make_directional(F(1), 5, 2, 3);
    Note s = make_slide(F(2), 6, 4, 1, 7, true);
    EXPECT_TRUE(t.is_tap());
    EXPECT_TRUE(d.is_directional());
    ASSERT_TRUE(s.is_slide());
    EXPECT_EQ(t.bar, F(3, 2));
    EXPECT_EQ(t.lane, 4);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.note_type, 2);
    EXPECT_EQ(s.slide()->channel, 7);
    EXPECT_TRUE(s.slide()->is_guide);
    // A freshly made slide carries no links: no head, next, merged tap or merged directional.
    EXPECT_FALSE(s.slide()->head || s.slide()->next || s.slide()->tap || s.slide()->directional);
    EXPECT_FALSE(d.directional()->tap);

    // tap() reads the merged tap of whichever kind carries one.
    EXPECT_FALSE(t.tap());
    // Setting the merged tap index on a directional or slide is what tap() then returns; a plain
    // tap has none.
    d.directional()->tap = 9;
    s.slide()->tap = 4;
    EXPECT_EQ(d.tap(), NoteIndex(9));
    EXPECT_EQ(s.tap(), NoteIndex(4));
}

// ---- overlay ----

Event with(std::function<void(Event&)> set) {
    // The bar is fixed at 5 and differs from every fallback bar, so the result shows that bar is
    // always taken from the preferred event.
    Event e;
    e.bar = F(5);
    set(e);
    return e;
}

TEST(EventOverlay, EmptyPreferredValuesKeepTheFallback) {
    Event state;
    state.bar = F(1);
    state.bpm = F(150);
    state.bar_length = F(3);
    state.sentence_length = 6;
    state.speed = 1.5;
    state.section = "A";
    state.text = "SKILL";

    // Each entry should count as empty: absent optionals, zero numbers, empty strings, and -0.0
    // speed, which compares equal to 0.0.
    const struct {
        const char* name;
        Event preferred;
    } empties[] = {
        {"all absent", with([](Event&) {})},
        {"zero values", with([](Event& e) {
             e.bpm = F(0);
             e.bar_length = F(0);
             e.sentence_length = 0;
             e.speed = 0.0;
             e.section = "";
             e.text = "";
         })},
        {"negative zero speed", with([](Event& e) { e.speed = -0.0; })},
    };
    // Every empty preferred event yields the fallback state unchanged except for its bar.
    for (const auto& c : empties) {
        Event r = overlay(c.preferred, state);
        Event want = state;
        want.bar = F(5);  // bar always comes from the preferred event
        EXPECT_EQ(r, want) << c.name;
    }
}

// The fallback sets only bar, bpm and speed, so an equal result shows that each present, non-zero
// preferred field replaced or filled its slot.
TEST(EventOverlay, PresentPreferredValuesWin) {
    Event state = with([](Event& e) {
        e.bar = F(0);
        e.bpm = F(120);
        e.speed = 2.0;
    });
    Event preferred = with([](Event& e) {
        e.bpm = F(-291, 2);  // any non-zero value counts, negative included
        e.bar_length = F(7, 2);
        e.sentence_length = -1;
        e.speed = 0.5;
        // A single space is non-empty, so it wins over the fallback.
        e.section = " ";
        e.text = "FEVER CHANCE!";
    });
    EXPECT_EQ(overlay(preferred, state), preferred);
}

TEST(EventOverlay, EmptyOverAbsentStaysAbsent) {
    Event preferred = with([](Event& e) {
        e.bpm = F(0);
        e.section = "";
    });
    // A zero or empty preferred value over an absent fallback stays absent rather than becoming 0
    // or "".
    Event r = overlay(preferred, Event{});
    EXPECT_FALSE(r.bpm.has_value());
    EXPECT_FALSE(r.section.has_value());
}

TEST(MetaOverlay, FieldByField) {
    Meta preferred, fallback;
    // Empty strings and zero numbers fall back, non-empty and non-zero values win, and an empty
    // value over an absent one stays absent.
    preferred.title = "";          // empty: fallback wins
    fallback.title = "Fallback";
    preferred.artist = "Mine";     // present: wins
    fallback.artist = "Theirs";
    fallback.genre = "pop";        // absent preferred: fallback
    preferred.jacket = "";         // empty over absent: absent
    preferred.basebpm = 0.0;       // zero: fallback
    fallback.basebpm = 150.0;
    preferred.movieoffset = -0.5;  // non-zero: wins
    fallback.movieoffset = 1.0;
    preferred.wave = "w.ogg";

    Meta r = overlay(preferred, fallback);
    EXPECT_EQ(r.title, "Fallback");
    EXPECT_EQ(r.artist, "Mine");
    EXPECT_EQ(r.genre, "pop");
    EXPECT_FALSE(r.jacket.has_value());
    EXPECT_EQ(r.basebpm, 150.0);
    EXPECT_EQ(r.movieoffset, -0.5);
    EXPECT_EQ(r.wave, "w.ogg");
    EXPECT_FALSE(r.subtitle.has_value());

    // Each of the thirteen texts is carried over from the fallback.
    Meta all;
    // Pointers to members let one loop set all thirteen optional strings to "x".
    for (std::optional<std::string> Meta::*f :
         {&Meta::title, &Meta::subtitle, &Meta::artist, &Meta::genre, &Meta::designer, &Meta::difficulty,
          &Meta::playlevel, &Meta::songid, &Meta::wave, &Meta::waveoffset, &Meta::jacket, &Meta::background,
          &Meta::movie}) {
        all.*f = "x";
    }
    all.basebpm = 1.0;
    all.movieoffset = 2.0;
    // With either side wholly absent, overlay returns the full side, whichever argument it is.
    EXPECT_EQ(overlay(Meta{}, all), all);
    EXPECT_EQ(overlay(all, Meta{}), all);
}

// ---- predicates ----

// A note list built link by link; the predicates only follow the links given.
struct Notes {
    // Links are indices into this vector, so they stay valid as it grows.
    std::vector<Note> list;
    uint32_t add(Note n) {
        list.push_back(n);
        // The returned index is the new note's position, used by later notes as a link.
        return static_cast<uint32_t>(list.size() - 1);
    }
    uint32_t tap(int32_t code) { return add(make_tap(F(0), 2, 1, code)); }
    uint32_t flick(NoteIndex tap, int32_t code = 1) {
        Note d = make_directional(F(0), 2, 1, code);
        d.directional()->tap = tap;
        return add(d);
    }
    // Every point is made on channel 1; head defaults to no link.
    uint32_t point(bool guide, int32_t code, NoteIndex tap, NoteIndex directional, NoteIndex head = {}) {
        Note s = make_slide(F(0), 2, 1, code, 1, guide);
        s.slide()->tap = tap;
        s.slide()->directional = directional;
        s.slide()->head = head;
        return add(s);
    }
};

// Tap codes 2 and 6 are critical; 5 and 6 give short marks, 7 and 8 none, and every other code
// tested, 0 included, a long mark. has_trace, given the tap and no directional, holds only for
// codes 5 and 6.
TEST(NotePredicates, Taps) {
    const struct {
        int32_t code;
        bool critical;
        MarkClass mark;
    } cases[] = {
        {1, false, MarkClass::long_mark},  {2, true, MarkClass::long_mark},   {3, false, MarkClass::long_mark},
        {4, false, MarkClass::long_mark},  {5, false, MarkClass::short_mark}, {6, true, MarkClass::short_mark},
        {7, false, MarkClass::no_mark},    {8, true, MarkClass::no_mark},     {0, false, MarkClass::long_mark},
    };
    for (const auto& c : cases) {
        Notes n;
        uint32_t t = n.tap(c.code);
        EXPECT_EQ(is_critical(n.list[t], n.list), c.critical) << c.code;
        EXPECT_EQ(mark_class(n.list[t], n.list), c.mark) << c.code;
        EXPECT_EQ(has_trace(&n.list[t], nullptr, n.list), c.code == 5 || c.code == 6) << c.code;
    }
}

TEST(NotePredicates, Directionals) {
    const struct {
        std::optional<int32_t> tap_code;
        bool critical;
        MarkClass mark;
    } cases[] = {
        {std::nullopt, false, MarkClass::long_mark},
        {1, false, MarkClass::long_mark},
        {2, true, MarkClass::long_mark},
        {5, false, MarkClass::short_mark},
        {6, true, MarkClass::short_mark},
        {7, false, MarkClass::long_mark},  // a hidden tap hides only slide points
    };
    for (const auto& c : cases) {
        Notes n;
        NoteIndex tap;
        if (c.tap_code) tap = n.tap(*c.tap_code);
        // The directional's own code is 2, which for a tap would be critical, yet only the merged
        // tap's code decides; with no tap it is not critical and has a long mark.
        uint32_t d = n.flick(tap, /*code=*/2);  // the flick's own code never counts
        EXPECT_EQ(is_critical(n.list[d], n.list), c.critical) << c.tap_code.value_or(-1);
        EXPECT_EQ(mark_class(n.list[d], n.list), c.mark) << c.tap_code.value_or(-1);
    }
}

TEST(NotePredicates, SlideCriticalFollowsTapDirectionalAndHead) {
    Notes n;
    uint32_t plain_tap = n.tap(1);
    uint32_t crit_tap = n.tap(6);
    uint32_t plain_flick = n.flick(plain_tap);
    uint32_t crit_flick = n.flick(crit_tap);
    uint32_t bare_flick = n.flick(std::nullopt);

    // Each point tests one path to criticality: its own tap, its directional's tap, or its head's
    // links.
    uint32_t own_tap = n.point(false, 1, crit_tap, plain_flick);
    uint32_t via_flick = n.point(false, 1, std::nullopt, crit_flick);
    uint32_t plain = n.point(false, 1, plain_tap, bare_flick);
    uint32_t head_tap = n.point(true, 1, crit_tap, std::nullopt);
    uint32_t head_flick = n.point(false, 1, std::nullopt, crit_flick);
    // This point has no own links, so only its head's critical tap can make it critical.
    uint32_t by_head_tap = n.point(true, 3, std::nullopt, std::nullopt, head_tap);
    uint32_t by_head_flick = n.point(false, 3, plain_tap, std::nullopt, head_flick);
    uint32_t by_plain_head = n.point(false, 3, std::nullopt, std::nullopt, plain);
    // The head link to itself is set after add, once the index is known; the predicate must return
    // false here rather than loop.
    uint32_t self_head = n.point(false, 1, std::nullopt, std::nullopt);
    n.list[self_head].slide()->head = self_head;

    EXPECT_TRUE(is_critical(n.list[own_tap], n.list));
    EXPECT_TRUE(is_critical(n.list[via_flick], n.list));
    EXPECT_FALSE(is_critical(n.list[plain], n.list));
    EXPECT_TRUE(is_critical(n.list[by_head_tap], n.list));
    EXPECT_TRUE(is_critical(n.list[by_head_flick], n.list));
    EXPECT_FALSE(is_critical(n.list[by_plain_head], n.list));
    EXPECT_FALSE(is_critical(n.list[self_head], n.list));
}

TEST(NotePredicates, SlideAndGuideMarks) {
    // Each case builds a point with an optional merged tap, an optional merged directional with
    // its own optional tap, and expects a mark class and a trace result.
    const struct {
        const char* name;
        bool guide;
        int32_t code;
        std::optional<int32_t> tap;            // code of the merged tap
        bool flick;                            // a merged directional present
        std::optional<int32_t> flick_tap;      // code of the directional's tap
        MarkClass mark;
        bool trace;
    } cases[] = {
        {"slide hidden tap", false, 1, 7, false, {}, MarkClass::no_mark, false},
        {"slide hidden tap over relay", false, 3, 8, false, {}, MarkClass::no_mark, false},
        {"slide invisible relay", false, 5, 1, false, {}, MarkClass::no_mark, false},
        {"slide invisible relay with trace", false, 5, 5, false, {}, MarkClass::no_mark, true},
        {"slide trace tap", false, 1, 5, false, {}, MarkClass::short_mark, true},
        {"slide trace under flick", false, 1, {}, true, 6, MarkClass::short_mark, true},
        {"slide visible relay", false, 3, {}, false, {}, MarkClass::short_mark, false},
        {"slide head", false, 1, 1, false, {}, MarkClass::long_mark, false},
        {"slide end with flick", false, 2, {}, true, {}, MarkClass::long_mark, false},
        {"guide hidden tap", true, 1, 7, true, 1, MarkClass::no_mark, false},
        {"guide plain tap", true, 5, 1, false, {}, MarkClass::long_mark, false},
        {"guide critical tap", true, 1, 2, true, 5, MarkClass::long_mark, true},
        {"guide trace tap alone", true, 1, 5, false, {}, MarkClass::short_mark, true},
        {"guide bare", true, 1, {}, false, {}, MarkClass::no_mark, false},
        {"guide bare relay code", true, 3, {}, false, {}, MarkClass::no_mark, false},
        {"guide flick without tap", true, 1, {}, true, {}, MarkClass::long_mark, false},
        {"guide flick with trace tap", true, 1, {}, true, 6, MarkClass::short_mark, true},
        {"guide flick with plain tap", true, 1, 5, true, 1, MarkClass::long_mark, true},
    };
    for (const auto& c : cases) {
        Notes n;
        // An unset NoteIndex means no link; the directional's tap is added before the directional
        // so the link points back.
        NoteIndex tap, flick;
        if (c.tap) tap = n.tap(*c.tap);
        if (c.flick) {
            NoteIndex ft;
            if (c.flick_tap) ft = n.tap(*c.flick_tap);
            flick = n.flick(ft);
        }
        uint32_t p = n.point(c.guide, c.code, tap, flick);
        EXPECT_EQ(mark_class(n.list[p], n.list), c.mark) << c.name;
        // has_trace takes pointers to the merged tap and directional, null where the point has
        // none.
        const Note* tp = tap ? &n.list[*tap] : nullptr;
        const Note* fp = flick ? &n.list[*flick] : nullptr;
        EXPECT_EQ(has_trace(tp, fp, n.list), c.trace) << c.name;
    }
}

TEST(NotePredicates, BrokenLinkIsAnInternalFailure) {
    Notes n;
    // Index 42 lies past the one-note list, so following the link throws InternalFailure in both
    // predicates.
    uint32_t d = n.flick(NoteIndex(42));
    EXPECT_THROW(is_critical(n.list[d], n.list), InternalFailure);
    EXPECT_THROW(mark_class(n.list[d], n.list), InternalFailure);
}

}  // namespace

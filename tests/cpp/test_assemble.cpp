/*
 * Checks assemble(), which turns a raw Score into its played form. It sorts notes stably by bar
 * and turns notes outside lanes 2 to 13 into text events. It merges each tap into a flick at the
 * same bar, lane and width, then merges taps and flicks into slide points and links slide points
 * of one channel and kind into chains. Unmerged notes go into active_notes, and events are sorted
 * and de-duplicated. Each test builds a Score with the score_test helpers, calls assemble once and
 * checks indices, which refer to the sorted note order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/assemble.h"
#include "core/timing.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

// Fetches note i's slide after a non-fatal check that names the index, so a wrong kind is reported
// with its position; at() throws for an index past the end rather than reading outside the list.
const Slide& slide_at(const Score& s, uint32_t i) {
    EXPECT_TRUE(s.notes.at(i).is_slide()) << i;
    return *s.notes.at(i).slide();
}

TEST(Assemble, SortsNotesStablyByBar) {
    Score s;
    s.notes.push_back(make_tap(F(2), 2, 1, 1));
    s.notes.push_back(make_tap(F(1, 2), 3, 1, 1));
    s.notes.push_back(make_tap(F(2), 4, 1, 1));
    s.notes.push_back(make_tap(F(1, 2), 5, 1, 1));
    s.notes.push_back(make_tap(F(0), 6, 1, 1));
    assemble(s);
    std::vector<int32_t> lanes;
    for (const Note& n : s.notes) lanes.push_back(n.lane);
    // Bars 2, 1/2, 2, 1/2, 0 on lanes 2 to 6 sort to bar 0 (lane 6), then the two halves in input
    // order (3, 5), then the two 2s in input order (2, 4).
    EXPECT_EQ(lanes, (std::vector<int32_t>{6, 3, 5, 2, 4}));
    // All five lanes are playable and nothing merges, since no two taps share a lane, so every
    // sorted index stays active.
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(Assemble, MarkersBecomeEvents) {
    const struct {
        Note note;
        const char* text;
    } cases[] = {
        {make_tap(F(1), 0, 1, 1), "SKILL"},
        {make_tap(F(1), 0, 1, 2), "SKILL"},
        {make_tap(F(1), 15, 1, 1), "FEVER CHANCE!"},
        {make_tap(F(1), 15, 1, 2), "SUPER FEVER!!"},
        {make_tap(F(1), 14, 1, 0), "SUPER FEVER!!"},
        {make_slide(F(1), 1, 1, 1, 3, false), "FEVER CHANCE!"},
        {make_directional(F(1), -1, 1, 7), "SUPER FEVER!!"},
    };
    // Each marker shares bar 1 with two playable taps, so the stable sort keeps it at index 0 and
    // only indices 1 and 2 stay active. The cases show lane 0 giving SKILL, and lanes 1, 14, 15
    // and beyond giving FEVER CHANCE! for note type 1 and SUPER FEVER!! otherwise, whatever the
    // note kind.
    for (const auto& c : cases) {
        Score s;
        s.notes.push_back(c.note);
        s.notes.push_back(make_tap(F(1), 2, 1, 1));   // lowest playable lane
        s.notes.push_back(make_tap(F(1), 13, 1, 1));  // highest playable lane
        assemble(s);
        ASSERT_EQ(s.events.size(), 1u) << c.text;
        // The event equals one built from the marker's bar and text alone.
        EXPECT_EQ(s.events[0], text_event(F(1), c.text));
        EXPECT_EQ(s.notes.size(), 3u);  // the marker stays in the list
        EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{1, 2})) << c.text;
    }
}

TEST(Assemble, EachMarkerGivesOneEventBeforeDeduplication) {
    Score s;
    s.notes.push_back(make_slide(F(1), 0, 1, 1, 1, false));  // SKILL
    s.notes.push_back(make_tap(F(1), 0, 2, 3));              // SKILL again: same event, dropped
    s.notes.push_back(make_tap(F(1), 14, 1, 1));             // FEVER CHANCE!
    s.notes.push_back(make_directional(F(1), 20, 1, 2));     // SUPER FEVER!!
    assemble(s);
    EXPECT_EQ(s.events, (std::vector<Event>{text_event(F(1), "SKILL"), text_event(F(1), "FEVER CHANCE!"),
                                            text_event(F(1), "SUPER FEVER!!")}));
    // Every note here sits outside lanes 2 to 13, so all four are markers and none stays active.
    EXPECT_TRUE(s.active_notes.empty());
    // A slide used as a marker gets no head, while a chain point at least heads itself.
    EXPECT_FALSE(s.notes[0].slide()->head);
}

TEST(Assemble, FlickTakesItsTaps) {
    Score s;
    s.notes.push_back(make_tap(F(1), 4, 2, 1));        // 0: taken
    s.notes.push_back(make_directional(F(1), 4, 2, 1));  // 1
    s.notes.push_back(make_tap(F(1), 4, 3, 2));        // 2: other width
    s.notes.push_back(make_tap(F(1), 5, 2, 2));        // 3: other lane
    s.notes.push_back(make_tap(F(3, 2), 4, 2, 2));     // 5 once sorted: other bar
    s.notes.push_back(make_tap(F(1), 4, 2, 6));        // 4 once sorted: also taken, the last one wins
    // Sorting moves the bar-3/2 tap after the bar-1 tap appended last, so the flick at index 1
    // meets the taps at indices 0 and 4 with its bar, lane and width; it consumes both, and its
    // tap field keeps the later one, 4.
    assemble(s);
    ASSERT_TRUE(s.notes[1].is_directional());
    EXPECT_EQ(s.notes[1].directional()->tap, NoteIndex(4));
    // Indices 0 and 4 are consumed; the taps differing in width, lane or bar stay playable.
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{1, 2, 3, 5}));
}

TEST(Assemble, SecondFlickAtSamePositionGetsNoTap) {
    Score s;
    s.notes.push_back(make_directional(F(1), 4, 2, 1));
    s.notes.push_back(make_tap(F(1), 4, 2, 1));
    s.notes.push_back(make_directional(F(1), 4, 2, 3));
    assemble(s);
    EXPECT_EQ(s.notes[0].directional()->tap, NoteIndex(1));
    // The first flick in sorted order consumes the only matching tap, so the second, at the same
    // place, finds nothing; both flicks remain active.
    EXPECT_FALSE(s.notes[2].directional()->tap);
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 2}));
}

TEST(Assemble, SlidePointsTakeTapsAndLinkIntoChains) {
    Score s;
    // Start, relay and end of channel 1, each with a tap under it, appended out of order.
    s.notes.push_back(make_tap(F(2), 5, 2, 1));
    s.notes.push_back(make_slide(F(2), 5, 2, 2, 1, false));
    s.notes.push_back(make_slide(F(0), 3, 2, 1, 1, false));
    s.notes.push_back(make_tap(F(0), 3, 2, 2));
    s.notes.push_back(make_slide(F(1), 4, 2, 3, 1, false));
    s.notes.push_back(make_tap(F(1), 4, 2, 5));
    assemble(s);
    // Sorted: 0 slide start, 1 tap, 2 relay, 3 tap, 4 tap, 5 end (the tap at bar 2 came first).
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 2, 5}));
    const Slide& start = slide_at(s, 0);
    const Slide& relay = slide_at(s, 2);
    const Slide& end = slide_at(s, 5);
    // Each point takes the tap at its own bar, lane and width.
    EXPECT_EQ(start.tap, NoteIndex(1));
    EXPECT_EQ(relay.tap, NoteIndex(3));
    EXPECT_EQ(end.tap, NoteIndex(4));
    // Each non-end point links to the next slide of channel 1 in sorted order, skipping the taps
    // between; the end point, note type 2, gets no successor.
    EXPECT_EQ(start.next, NoteIndex(2));
    EXPECT_EQ(relay.next, NoteIndex(5));
    EXPECT_FALSE(end.next);
    // Every point of the chain, the start included, names the start as head.
    for (const Slide* p : {&start, &relay, &end}) EXPECT_EQ(p->head, NoteIndex(0));
}

TEST(Assemble, SlidePointTakesFlickTogetherWithItsTap) {
    Score s;
    s.notes.push_back(make_slide(F(1), 4, 2, 2, 1, false));  // 0
    s.notes.push_back(make_tap(F(1), 4, 2, 2));              // 1: goes to the flick first
    s.notes.push_back(make_directional(F(1), 4, 2, 1));      // 2
    assemble(s);
    // Flicks merge before slide points: the flick takes the tap first, then the slide point takes
    // the flick and copies its tap, so the tap is named by both and only the slide point stays
    // active.
    EXPECT_EQ(s.notes[2].directional()->tap, NoteIndex(1));
    const Slide& p = slide_at(s, 0);
    EXPECT_EQ(p.directional, NoteIndex(2));
    EXPECT_EQ(p.tap, NoteIndex(1));
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0}));
}

TEST(Assemble, GuidePointTakesEveryFlickAtItsPosition) {
    Score s;
    s.notes.push_back(make_directional(F(1), 4, 2, 1));      // 0
    s.notes.push_back(make_slide(F(1), 4, 2, 1, 1, true));   // 1: a guide point merges the same way
    s.notes.push_back(make_directional(F(1), 4, 2, 5));      // 2
    assemble(s);
    // The first flick has no tap at this position; both flicks go to the guide point,
    // the last one named.
    const Slide& p = slide_at(s, 1);
    // Both flicks at the guide point's place are consumed; each overwrites the directional field,
    // which ends at index 2.
    EXPECT_EQ(p.directional, NoteIndex(2));
    EXPECT_FALSE(p.tap);
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{1}));
}

TEST(Assemble, FirstPointAtAPositionTakesEverything) {
    Score s;
    s.notes.push_back(make_slide(F(1), 4, 2, 2, 1, false));  // 0: end of one chain
    s.notes.push_back(make_slide(F(1), 4, 2, 1, 2, false));  // 1: start of another
    s.notes.push_back(make_tap(F(1), 4, 2, 1));              // 2
    assemble(s);
    // Sorted order decides: the channel 1 end point comes first and takes the tap, leaving the
    // channel 2 start without one; both points stay active.
    EXPECT_EQ(slide_at(s, 0).tap, NoteIndex(2));
    EXPECT_FALSE(slide_at(s, 1).tap);
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 1}));
}

TEST(Assemble, EndPointCutsAChain) {
    Score s;
    const int32_t codes[] = {1, 2, 1, 3, 2};
    // Five points of channel 4 on bars 0 to 4 with codes start, end, start, relay, end.
    for (int i = 0; i < 5; ++i) s.notes.push_back(make_slide(F(i), 2 + i, 1, codes[i], 4, false));
    assemble(s);
    // Index 1 is an end, so it links nowhere, and index 2 is reached by no point and heads itself;
    // indices 3 and 4 inherit head 2 through the links.
    const NoteIndex next[] = {1, std::nullopt, 3, 4, std::nullopt};
    const uint32_t head[] = {0, 0, 2, 2, 2};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(slide_at(s, i).next, next[i]) << i;
        EXPECT_EQ(slide_at(s, i).head, NoteIndex(head[i])) << i;
    }
}

TEST(Assemble, ChainWithoutEndLinksEveryLaterPoint) {
    Score s;
    // Guide points of channel 9: a start then three relays, none of them an end.
    for (int i = 0; i < 4; ++i) s.notes.push_back(make_slide(F(i), 2, 1, i == 0 ? 1 : 3, 9, true));
    assemble(s);
    for (uint32_t i = 0; i < 4; ++i) {
        // Without an end each point links to the next one; only the last, with nothing after it,
        // keeps an empty next.
        EXPECT_EQ(slide_at(s, i).next, i < 3 ? NoteIndex(i + 1) : std::nullopt) << i;
        EXPECT_EQ(slide_at(s, i).head, NoteIndex(0)) << i;
    }
}

TEST(Assemble, ChainsKeepToTheirChannelAndKind) {
    Score s;
    s.notes.push_back(make_slide(F(0), 2, 1, 1, 1, false));  // 0 slide ch1
    s.notes.push_back(make_slide(F(0), 6, 1, 1, 1, true));   // 1 guide ch1
    s.notes.push_back(make_slide(F(1), 3, 1, 1, 2, false));  // 2 slide ch2
    s.notes.push_back(make_slide(F(2), 7, 1, 2, 1, true));   // 3 guide ch1 end
    s.notes.push_back(make_slide(F(3), 4, 1, 2, 1, false));  // 4 slide ch1 end
    s.notes.push_back(make_slide(F(4), 5, 1, 2, 2, false));  // 5 slide ch2 end
    s.notes.push_back(make_slide(F(5), 0, 1, 1, 1, false));  // 6 marker: never a successor
    assemble(s);
    // Slide 0 skips the guide at 1, the channel 2 slide at 2 and the guide end at 3 to reach the
    // channel 1 slide end at 4; guide 1 reaches guide 3 the same way.
    EXPECT_EQ(slide_at(s, 0).next, NoteIndex(4));
    EXPECT_EQ(slide_at(s, 1).next, NoteIndex(3));
    EXPECT_EQ(slide_at(s, 2).next, NoteIndex(5));
    EXPECT_EQ(slide_at(s, 4).head, NoteIndex(0));
    EXPECT_EQ(slide_at(s, 3).head, NoteIndex(1));
    EXPECT_EQ(slide_at(s, 5).head, NoteIndex(2));
    EXPECT_FALSE(slide_at(s, 6).head);  // markers are not chain points
    // Index 6 sits at lane 0 and is consumed as a marker, so it is the only index missing.
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Assemble, EventsSortedStablyWithMarkersLastAndRepetitionsDropped) {
    Score s;
    s.events.push_back(bpm_event(F(4), F(240)));
    s.events.push_back(bpm_event(F(0), F(120)));
    Event length;
    length.bar = F(0);
    length.bar_length = F(3);
    s.events.push_back(length);
    s.events.push_back(bpm_event(F(0), F(120)));  // not consecutive to its twin: kept
    s.events.push_back(bpm_event(F(4), F(240)));  // consecutive repetition after sorting: dropped
    s.events.push_back(text_event(F(0), "SKILL"));
    s.notes.push_back(make_tap(F(0), 0, 1, 1));   // a second SKILL at bar 0: dropped
    s.notes.push_back(make_tap(F(0), 14, 1, 1));  // FEVER CHANCE! after the reader's events
    // After the stable sort, bar 0 holds bpm 120, the length, bpm 120, the reader's SKILL, then
    // the markers' SKILL and FEVER CHANCE! in note order, and bar 4 holds bpm 240 twice. Only
    // neighbours that compare equal collapse, so the second SKILL and the second bpm 240 go while
    // both bpm 120s, split by the length, stay.
    assemble(s);
    std::vector<Event> want = {bpm_event(F(0), F(120)), length, bpm_event(F(0), F(120)),
                               text_event(F(0), "SKILL"), text_event(F(0), "FEVER CHANCE!"),
                               bpm_event(F(4), F(240))};
    EXPECT_EQ(s.events, want);
}

TEST(Assemble, DuplicatesMustMatchEveryField) {
    Event a = bpm_event(F(1), F(120));
    a.speed = 1.5;
    const struct {
        const char* name;
        std::function<void(Event&)> change;
        size_t count;
    } cases[] = {
        {"identical", [](Event&) {}, 1},
        {"speed differs", [](Event& e) { e.speed = 2.0; }, 2},
        {"speed absent", [](Event& e) { e.speed.reset(); }, 2},
        {"section added", [](Event& e) { e.section = ""; }, 2},
        {"sentence length", [](Event& e) { e.sentence_length = 4; }, 2},
        {"bar length", [](Event& e) { e.bar_length = F(4); }, 2},
        {"bpm", [](Event& e) { e.bpm = F(240, 2); }, 1},  // same value, canonical
    };
    // The list a, b, a collapses to one event only when b equals a in every field; any difference
    // leaves no two neighbours equal, so three remain. F(240, 2) reduces to 120, so the bpm case
    // still compares equal.
    for (const auto& c : cases) {
        Score s;
        Event b = a;
        c.change(b);
        s.events = {a, b, a};
        assemble(s);
        // a, b, a: with b equal to a all collapse to one; otherwise nothing is consecutive.
        EXPECT_EQ(s.events.size(), c.count == 1 ? 1u : 3u) << c.name;
    }
}

TEST(Assemble, EmptyScoreStaysEmpty) {
    Score s;
    s.events.push_back(bpm_event(F(0), F(60)));
    // At 60 bpm the end of bar 1 falls at time 4.
    EXPECT_EQ(get_time(Timeline(s.events), F(1)), F(4));

    s.events.clear();
    assemble(s);
    EXPECT_TRUE(s.notes.empty());
    EXPECT_TRUE(s.active_notes.empty());
    EXPECT_TRUE(s.events.empty());
    // A Timeline built from the now empty event list puts the same point at 2, half of what the 60
    // bpm event gave.
    EXPECT_EQ(get_time(Timeline(s.events), F(1)), F(2));  // default timing after reassembly
}

}  // namespace

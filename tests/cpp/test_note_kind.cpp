/*
 * Checks how notes are classified and what each active note draws. classify_all assembles a Score
 * from the given notes and, for each active note, records classify, parts_of and, when a body note
 * is named, that note's head_of into a Seen value; the tables compare these field by field. The
 * tap, flick and point helpers build notes that differ only in code, bar, lane, guide flag and
 * channel, so each case isolates one combination. Further tests cover the chain and place numbers
 * from NoteWalk, the tap_code mapping, marker texts and lanes, and curve flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assemble.h"
#include "core/facts.h"
#include "core/note_kind.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

using Kind = NoteClass::Kind;
using Dir = FlickDirection;

// Whose head an active note shows.
enum class Body { none, self, tap };
// Used as the head value when parts_of names no body note; it differs from every image number the
// tables use (0 to 6).
constexpr int kNoHead = -1;

// What the classification says of one active note, and what it draws.
struct Seen {
    Kind kind;
    bool critical, trace, hidden;
    MarkClass mark;
    Body body;
    int head;  // note image number of the head drawn, kNoHead without one
    TraceDiamond diamond;
    Dir arrow;
    bool slide;

    // The defaulted comparison checks every field memberwise, so a difference in any single field
    // fails the EXPECT_EQ.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets gtest print a mismatching Seen readably; enum fields are printed as their integer values.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << kind_name(s.kind) << " critical=" << s.critical << " trace=" << s.trace << " hidden=" << s.hidden
              << " mark=" << static_cast<int>(s.mark) << " body=" << static_cast<int>(s.body) << " head=" << s.head
              << " diamond=" << static_cast<int>(s.diamond) << " arrow=" << direction_name(s.arrow)
              << " slide=" << s.slide;
}

// Yields one Seen per entry of active_notes, in that order, and reads active_notes only after
// assemble(score) has run. Notes merged into others produce no entry, so SlidePoints gets five
// values from nine notes.
std::vector<Seen> classify_all(std::vector<Note> notes) {
    Score score;
    score.notes = std::move(notes);
    assemble(score);
    std::vector<Seen> out;
    for (const uint32_t i : score.active_notes) {
        const NoteClass c = classify(score.notes, i);
        const NoteParts p = parts_of(score.notes, i);
        Seen s{c.kind, c.critical, c.trace, c.hidden, c.mark, Body::none, kNoHead, TraceDiamond::none, p.arrow,
               p.slide};
        // Head and diamond come from the body note, which may be another note. Body::tap marks
        // that case, as with a guide point showing the tap beneath it.
        if (p.body != NoteParts::kNone) {
            s.body = p.body == i ? Body::self : Body::tap;
            const NoteHead head = head_of(score.notes[p.body], score.notes);
            EXPECT_TRUE(head.drawn);  // a part is set only when it draws
            s.head = static_cast<int>(head.image);
            s.diamond = head.diamond;
        }
        out.push_back(s);
    }
    return out;
}

// Lane 4 by default and a fixed 2 in each call, so cases on one bar share a place and differ only
// in code.
Note tap(int32_t code, int64_t bar = 0, int32_t lane = 4) { return make_tap(F(bar), lane, 2, code); }
Note flick(int32_t code, int64_t bar = 0, int32_t lane = 4) { return make_directional(F(bar), lane, 2, code); }
Note point(int32_t code, int64_t bar, bool guide = false, int32_t channel = 1) {
    return make_slide(F(bar), 4, 2, code, channel, guide);
}

// Short names that keep each Seen initializer on a few lines.
constexpr auto kLong = MarkClass::long_mark;
constexpr auto kShort = MarkClass::short_mark;
constexpr auto kNoMark = MarkClass::no_mark;
constexpr auto kNoDiamond = TraceDiamond::none;
// Note images.
constexpr int kCritical = 0, kSlide = 1, kTap = 2, kFlick = 3, kTrace = 4, kCriticalTrace = 5, kTraceFlick = 6;

// Each tap code 0 to 9 on its own. Codes 5 and 6 give traces with a short mark and a diamond, 7
// and 8 give hidden notes that draw nothing, and the rest give plain taps. Only codes 2, 6 and 8
// are critical.
TEST(NoteKind, Taps) {
    const struct {
        int32_t code;
        Seen seen;
    } cases[] = {
        {0, {Kind::tap, false, false, false, kLong, Body::self, kTap, kNoDiamond, Dir::none, false}},
        {1, {Kind::tap, false, false, false, kLong, Body::self, kTap, kNoDiamond, Dir::none, false}},
        {2, {Kind::tap, true, false, false, kLong, Body::self, kCritical, kNoDiamond, Dir::none, false}},
        {3, {Kind::tap, false, false, false, kLong, Body::self, kTap, kNoDiamond, Dir::none, false}},
        {4, {Kind::tap, false, false, false, kLong, Body::self, kTap, kNoDiamond, Dir::none, false}},
        {5, {Kind::trace, false, true, false, kShort, Body::self, kTrace, TraceDiamond::long_note, Dir::none, false}},
        {6, {Kind::trace, true, true, false, kShort, Body::self, kCriticalTrace, TraceDiamond::critical, Dir::none,
             false}},
        {7, {Kind::hidden, false, false, true, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none, false}},
        {8, {Kind::hidden, true, false, true, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none, false}},
        {9, {Kind::tap, false, false, false, kLong, Body::self, kTap, kNoDiamond, Dir::none, false}},
    };
    // A lone tap is always one active note, so exactly one Seen is expected.
    for (const auto& c : cases) {
        EXPECT_EQ(classify_all({tap(c.code)}), std::vector<Seen>{c.seen}) << "tap code " << c.code;
    }
}

TEST(NoteKind, Flicks) {
    const Seen up{Kind::flick, false, false, false, kLong, Body::self, kFlick, kNoDiamond, Dir::up, false};
    // The variants copy up and change only the arrow, so any other difference fails these cases.
    Seen up_left = up, up_right = up, no_arrow = up;
    up_left.arrow = Dir::up_left;
    up_right.arrow = Dir::up_right;
    no_arrow.arrow = Dir::none;
    const struct {
        const char* name;
        std::vector<Note> notes;
        Seen seen;
    } cases[] = {
        {"up", {flick(1)}, up},
        {"other codes point up", {flick(7)}, up},
        {"up left", {flick(3)}, up_left},
        {"up right", {flick(4)}, up_right},
        // A curve code merged into no slide point stays a flick head without an arrow.
        {"curve 2 alone", {flick(2)}, no_arrow},
        {"curve 5 alone", {flick(5)}, no_arrow},
        {"curve 6 alone", {flick(6)}, no_arrow},
        {"over a plain tap", {tap(1), flick(1)}, up},
        {"over a critical tap", {tap(2), flick(1)},
         {Kind::flick, true, false, false, kLong, Body::self, kCritical, kNoDiamond, Dir::up, false}},
        {"over a trace tap", {tap(5), flick(3)},
         {Kind::flick, false, true, false, kShort, Body::self, kTraceFlick, TraceDiamond::flick, Dir::up_left,
          false}},
        {"over a critical trace tap", {tap(6), flick(1)},
         {Kind::flick, true, true, false, kShort, Body::self, kCriticalTrace, TraceDiamond::critical, Dir::up,
          false}},
        // A hidden tap hides only slide points.
        {"over a hidden tap", {tap(7), flick(1)}, up},
        {"over a critical hidden tap", {tap(8), flick(1)},
         {Kind::flick, true, false, false, kLong, Body::self, kCritical, kNoDiamond, Dir::up, false}},
    };
    // Cases with a tap under the flick still expect a single Seen: the pair is one active note
    // whose criticality and trace look come from the tap.
    for (const auto& c : cases) EXPECT_EQ(classify_all(c.notes), std::vector<Seen>{c.seen}) << c.name;
}

// Nine notes, five active points. The tap and curve flick on bar 0 merge into the start, which
// shows the slide image without an arrow. The tap on bar 2 gives the relay no head. The end takes
// the flick image and the up-right arrow of flick code 4.
TEST(NoteKind, SlidePoints) {
    // start (with a tap and a curve), relay without tap, relay riding on the curve, unmarked
    // relay, end with an up-right flick.
    const std::vector<Seen> seen = classify_all({
        point(1, 0), tap(1, 0), flick(2, 0),
        point(3, 1),
        point(3, 2), tap(1, 2),
        point(5, 3),
        point(2, 4), flick(4, 4),
    });
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {Kind::slide_start, false, false, false, kLong, Body::self, kSlide, kNoDiamond, Dir::none, true},
                        {Kind::slide_relay, false, false, false, kShort, Body::none, kNoHead, kNoDiamond, Dir::none,
                         false},
                        {Kind::slide_relay, false, false, false, kShort, Body::none, kNoHead, kNoDiamond, Dir::none,
                         false},
                        {Kind::slide_relay, false, false, false, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none,
                         false},
                        {Kind::slide_end, false, false, false, kLong, Body::self, kFlick, kNoDiamond, Dir::up_right,
                         false},
                    }));
}

TEST(NoteKind, SlidePointCorners) {
    // Shared by the first case, whose end turns critical only because its start sits on a critical
    // tap.
    const Seen critical_start{Kind::slide_start, true, false, false, kLong, Body::self, kCritical, kNoDiamond,
                              Dir::none, true};
    const struct {
        const char* name;
        std::vector<Note> notes;
        std::vector<Seen> seen;
    } cases[] = {
        // A start shows no flick; the criticality of a start reaches the whole chain.
        {"flick on a start, critical chain",
         {point(1, 0), tap(2, 0), flick(3, 0), point(2, 1)},
         {critical_start,
          {Kind::slide_end, true, false, false, kLong, Body::self, kCritical, kNoDiamond, Dir::none, false}}},
        // A hidden tap leaves the start's body but no head and no mark; on an end it hides the
        // flick too.
        {"hidden taps",
         {point(1, 0), tap(7, 0), point(2, 1), tap(8, 1), flick(1, 1)},
         {{Kind::slide_start, false, false, true, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none, true},
          {Kind::slide_end, true, false, true, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none, false}}},
        {"trace start",
         {point(1, 0), tap(5, 0), point(2, 1)},
         {{Kind::slide_start, false, true, false, kShort, Body::self, kTrace, TraceDiamond::long_note, Dir::none,
           true},
          {Kind::slide_end, false, false, false, kLong, Body::self, kSlide, kNoDiamond, Dir::none, false}}},
        {"end with a flick over a trace tap",
         {point(2, 0), flick(1, 0), tap(5, 0)},
         {{Kind::slide_end, false, true, false, kShort, Body::self, kTrace, TraceDiamond::long_note, Dir::up,
           false}}},
        // A chain with no end point: its last point is a relay.
        {"no end point",
         {point(1, 0), point(3, 1)},
         {{Kind::slide_start, false, false, false, kLong, Body::self, kSlide, kNoDiamond, Dir::none, true},
          {Kind::slide_relay, false, false, false, kShort, Body::none, kNoHead, kNoDiamond, Dir::none, false}}},
        {"one start point",
         {point(1, 0)},
         {{Kind::slide_start, false, false, false, kLong, Body::self, kSlide, kNoDiamond, Dir::none, true}}},
        {"one end point",
         {point(2, 0)},
         {{Kind::slide_end, false, false, false, kLong, Body::self, kSlide, kNoDiamond, Dir::none, false}}},
        // Codes other than 1, 2, 3 and 5 mark a head on the ruler but draw nothing.
        {"code 4 point",
         {point(4, 0)},
         {{Kind::slide_relay, false, false, false, kLong, Body::none, kNoHead, kNoDiamond, Dir::none, false}}},
    };
    // Each case lists its expected values in active order, so a case with one point expects one
    // Seen.
    for (const auto& c : cases) EXPECT_EQ(classify_all(c.notes), c.seen) << c.name;
}

// The guide start has no tap, so it shows no mark and no head. The point and the end show the
// heads of the taps beneath them, and the end takes the flick's up-left arrow from code 3.
TEST(NoteKind, GuidePoints) {
    // A guide shows its points' taps: a start without one, a point over a trace tap, an end
    // over a critical tap with an up-left flick.
    const std::vector<Seen> seen = classify_all({
        point(1, 0, true),
        point(3, 1, true), tap(5, 1),
        point(2, 2, true), tap(2, 2), flick(3, 2),
    });
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {Kind::guide_start, false, false, false, kNoMark, Body::none, kNoHead, kNoDiamond, Dir::none,
                         true},
                        {Kind::guide_point, false, true, false, kShort, Body::tap, kTrace, TraceDiamond::long_note,
                         Dir::none, false},
                        {Kind::guide_end, true, false, false, kLong, Body::tap, kCritical, kNoDiamond, Dir::up_left,
                         false},
                    }));
    // A flick without a tap shows no arrow on a guide; a hidden tap neither head nor arrow.
    EXPECT_EQ(classify_all({point(2, 0, true), flick(1, 0)}),
              (std::vector<Seen>{{Kind::guide_end, false, false, false, kLong, Body::none, kNoHead, kNoDiamond,
                                  Dir::none, false}}));
    // The hidden tap marks the point hidden and removes its mark and head, and the flick above it
    // adds no arrow.
    EXPECT_EQ(classify_all({point(3, 0, true), tap(7, 0), flick(1, 0)}),
              (std::vector<Seen>{{Kind::guide_point, false, false, true, kNoMark, Body::none, kNoHead, kNoDiamond,
                                  Dir::none, false}}));
}

// Expected pairs in walk order, one point per bar. The slide on bars 0 and 3 is chain 0, the guide
// on bars 1 and 5 is chain 1, the endless channel-2 chain is chain 2, and the slide on bars 4 and
// 6 is chain 3. A guide of the same channel gets its own chain, a new start after an end opens a
// new one, and place counts points within each chain.
TEST(NoteKind, ChainsAndPlaces) {
    Score score;
    // Two slides of channel 1 one after the other, a guide of channel 1 between them, and a
    // chain of channel 2 that has no end.
    score.notes = {point(1, 0), point(1, 1, true), point(3, 2, false, 2), point(2, 3), point(1, 4),
                   point(2, 5, true), point(2, 6)};
    assemble(score);
    const Timeline timeline(score.events);
    NoteWalk walk(score, timeline);
    std::vector<std::pair<uint32_t, uint32_t>> places;
    // next() is called exactly size() times, once per walked note.
    for (size_t k = 0; k < walk.size(); ++k) {
        const NoteFacts f = walk.next();
        places.emplace_back(f.chain, f.place);
    }
    EXPECT_EQ(places, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {3, 0}, {1, 1},
                                                                   {3, 1}}));
}

TEST(NoteKind, CodesOfTheReaders) {
    EXPECT_EQ(tap_code(TapLook::plain, false), 1);
    EXPECT_EQ(tap_code(TapLook::plain, true), 2);
    EXPECT_EQ(tap_code(TapLook::trace, false), 5);
    EXPECT_EQ(tap_code(TapLook::trace, true), 6);
    EXPECT_EQ(tap_code(TapLook::hidden, false), 7);
    EXPECT_EQ(tap_code(TapLook::hidden, true), 8);
    // Checks that each code from tap_code classifies back to the look and criticality it was built
    // from.
    for (const TapLook look : {TapLook::plain, TapLook::trace, TapLook::hidden}) {
        for (const bool critical : {false, true}) {
            const std::vector<Seen> seen = classify_all({tap(tap_code(look, critical))});
            EXPECT_EQ(seen[0].critical, critical);
            EXPECT_EQ(seen[0].kind, look == TapLook::plain ? Kind::tap : look == TapLook::trace ? Kind::trace
                                                                                                : Kind::hidden);
        }
    }
}

TEST(NoteKind, MarkersAndCurves) {
    // The marker text depends on lane and note type: a tap at lane 0 and a slide at lane 1 give
    // different texts, and a tap at lane 15 gives a third.
    EXPECT_EQ(marker_text(tap(1, 0, 0)), "SKILL");
    EXPECT_EQ(marker_text(make_slide(F(0), 1, 1, 2, 1, false)), "SUPER FEVER!!");
    Note fever = tap(1, 0, 15);
    EXPECT_EQ(marker_text(fever), "FEVER CHANCE!");
    // Lanes -1, 0, 1, 14 and 35 are markers, while lanes 2 and 13 are not.
    for (const int32_t lane : {-1, 0, 1, 14, 35}) EXPECT_TRUE(is_marker(tap(1, 0, lane))) << lane;
    for (const int32_t lane : {2, 13}) EXPECT_FALSE(is_marker(tap(1, 0, lane))) << lane;

    // Flick code 2 curves out, codes 5 and 6 curve in, and code 1 has neither; a null note gives
    // no curve.
    const Note out = flick(2), in = flick(5), in_too = flick(6), plain = flick(1);
    EXPECT_TRUE(curve_of(&out).out && !curve_of(&out).in);
    EXPECT_TRUE(curve_of(&in).in && curve_of(&in_too).in && !curve_of(&in).out);
    EXPECT_FALSE(curve_of(&plain).in || curve_of(&plain).out || curve_of(nullptr).in);
}

}  // namespace

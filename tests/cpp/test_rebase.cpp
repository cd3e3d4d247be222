#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/assemble.h"
#include "core/timing.h"
#include "documents/rebase.h"
#include "score_test_util.h"

using namespace tavlora;
using namespace tavlora::score_test;

namespace {

Event tempo(Fraction bar, int64_t bpm) { return bpm_event(bar, F(bpm)); }

Rebase read(const std::string& text) {
    auto result = read_rebase(text);
    if (const std::string* err = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "unexpected error: " << *err << " for " << text;
        return Rebase{};
    }
    return std::get<Rebase>(result);
}

std::vector<Fraction> note_bars(const Score& s) {
    std::vector<Fraction> bars;
    for (const Note& n : s.notes) bars.push_back(n.bar);
    return bars;
}

// ---- reading ----

TEST(RebaseRead, EmptyAndNonObjectDocuments) {
    for (const char* text : {"{}", "[]", "[{\"offset\": 3}]", "5", "null", "\"offset\"", "true", " {} \n"}) {
        Rebase r = read(text);
        EXPECT_EQ(r.offset, 0.0) << text;
        EXPECT_TRUE(r.events.empty()) << text;
        EXPECT_EQ(r.meta, Meta{}) << text;
    }
}

TEST(RebaseRead, SyntaxErrorsAreTheOnlyFailure) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"offset\": }", "expected value at line 1 column 12"},
        {"{\"events\": [1,]}", "trailing comma at line 1 column 15"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) {
        auto result = read_rebase(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
    // Nesting beyond the reader's limit is a syntax error too.
    // The top-level object is the first level, so 126 arrays inside it still read.
    auto nested = [](size_t arrays) {
        return "{\"meta\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    auto deep = read_rebase(nested(127));
    ASSERT_TRUE(std::holds_alternative<std::string>(deep));
    EXPECT_EQ(std::get<std::string>(deep), "recursion limit exceeded at line 1 column 136");
    EXPECT_TRUE(std::holds_alternative<Rebase>(read_rebase(nested(126))));
}

TEST(RebaseRead, Offset) {
    const struct {
        const char* text;
        double offset;
    } cases[] = {
        {R"({"offset": 2})", 2.0},
        {R"({"offset": -0.25})", -0.25},
        {R"({"offset": "2"})", 0.0},
        {R"({"offset": null})", 0.0},
        {R"({"offset": 9007199254740993})", 9007199254740992.0},  // nearest double
        {R"({"offset": 1, "offset": 3.5})", 3.5},                 // the last of repeated keys
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text).offset, c.offset) << c.text;
}

TEST(RebaseRead, EventFields) {
    Rebase r = read(R"({"events": [
        {"bar": 1.5, "bpm": 140.5, "barLength": 3, "sentenceLength": 7, "section": "A", "text": "T", "speed": 2},
        {"bar": "2", "bpm": "240", "barLength": null, "section": 5, "text": ["x"]},
        7,
        {"bar": 0.1, "bpm": 0},
        {"bar": -2}
    ]})");
    ASSERT_EQ(r.events.size(), 5u);

    Event full = event_at(F(3, 2));
    full.bpm = F(281, 2);
    full.bar_length = F(3);
    full.sentence_length = 7;
    full.section = "A";
    full.text = "T";
    EXPECT_EQ(r.events[0], full);  // speed is never read
    EXPECT_EQ(r.events[1], event_at(F(0)));  // numbers written as strings and other types are absent
    EXPECT_EQ(r.events[2], event_at(F(0)));  // not an object
    Event zero_tempo = event_at(F(1, 10));
    zero_tempo.bpm = F(0);
    EXPECT_EQ(r.events[3], zero_tempo);
    EXPECT_EQ(r.events[4], event_at(F(-2)));

    // Document order is kept; nothing sorts the events while reading.
    Rebase descending = read(R"({"events": [{"bar": 4}, {"bar": 0}, {"bar": 2}]})");
    ASSERT_EQ(descending.events.size(), 3u);
    EXPECT_EQ(descending.events[0].bar, F(4));
    EXPECT_EQ(descending.events[1].bar, F(0));
    EXPECT_EQ(descending.events[2].bar, F(2));

    for (const char* text : {R"({"events": {}})", R"({"events": "[]"})", R"({"events": null})"})
        EXPECT_TRUE(read(text).events.empty()) << text;
}

TEST(RebaseRead, SentenceLength) {
    const struct {
        const char* value;
        std::optional<int32_t> expected;
    } cases[] = {
        {"7", 7},
        {"-3", -3},
        {"2.0", std::nullopt},
        {"7e0", std::nullopt},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"4294967297", 1},                     // low 32 bits
        {"2147483648", INT32_MIN},             // low 32 bits as signed
        {"9223372036854775807", -1},           // largest signed 64-bit value
        {"-9223372036854775808", 0},           // smallest
        {"9223372036854775808", std::nullopt}, // beyond the signed 64-bit range
        {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : cases) {
        Rebase r = read(std::string(R"({"events": [{"sentenceLength": )") + c.value + "}]}");
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].sentence_length, c.expected) << c.value;
    }
}

TEST(RebaseRead, MetaTextFields) {
    Rebase r = read(R"({"meta": {
        "title": "Song", "subtitle": "", "artist": 120, "genre": 0.5, "designer": 1e21,
        "difficulty": 1.5e-7, "playlevel": -2.5, "songid": 12345678901234567890, "wave": -0.0,
        "waveoffset": 0.1, "jacket": true, "background": null, "movie": {"a": 1},
        "Title": "capital", "unknown": "x", "TITLE": "y"
    }})");
    const Meta& m = r.meta;
    EXPECT_EQ(m.title, "Song");
    EXPECT_EQ(m.subtitle, "");  // the empty text is a value
    // Numbers become their shortest decimal text, never in exponent form.
    EXPECT_EQ(m.artist, "120");
    EXPECT_EQ(m.genre, "0.5");
    EXPECT_EQ(m.designer, "1000000000000000000000");
    EXPECT_EQ(m.difficulty, "0.00000015");
    EXPECT_EQ(m.playlevel, "-2.5");
    EXPECT_EQ(m.songid, "12345678901234567000");
    EXPECT_EQ(m.wave, "-0");
    EXPECT_EQ(m.waveoffset, "0.1");
    EXPECT_FALSE(m.jacket || m.background || m.movie);
    EXPECT_FALSE(m.basebpm || m.movieoffset);

    // A repeated key counts with its last value.
    EXPECT_EQ(read(R"({"meta": {"title": "a", "title": "b"}})").meta.title, "b");
    for (const char* text : {R"({"meta": ["title"]})", R"({"meta": "title"})", R"({"meta": {}})"})
        EXPECT_EQ(read(text).meta, Meta{}) << text;
}

TEST(RebaseRead, MetaNumberFields) {
    const struct {
        const char* value;
        std::optional<double> expected;
    } cases[] = {
        {"150", 150.0},
        {"\"150\"", 150.0},
        {"\"3/2\"", 1.5},
        {"\" 1 / 3 \"", 1.0 / 3.0},
        {"0.1", 0.1},
        {"\"1e3\"", 1000.0},
        {"1e21", 9223372036854775807.0},  // the long text reads as a float that saturates
        {"\"abc\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"1.5/2\"", std::nullopt},
        // A zero denominator is a text that does not read, not a failure.
        {"\"1/0\"", std::nullopt},
        {"\"0/0\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        for (const char* key : {"basebpm", "movieoffset"}) {
            const std::string text = std::string(R"({"meta": {")") + key + "\": " + c.value + "}}";
            auto result = read_rebase(text);
            ASSERT_TRUE(std::holds_alternative<Rebase>(result)) << text;
            const Meta& m = std::get<Rebase>(result).meta;
            EXPECT_EQ(std::string(key) == "basebpm" ? m.basebpm : m.movieoffset, c.expected) << text;
        }
    }
}

// ---- applying ----

// Taps at 1/3 and 7/4, a slide chain with taps and a flick, and a SKILL marker at bar 2.
Score sample_score() {
    Score s;
    s.meta.title = "Mine";
    s.notes.push_back(make_tap(F(1, 3), 3, 2, 1));
    s.notes.push_back(make_tap(F(7, 4), 8, 1, 2));
    s.notes.push_back(make_slide(F(1), 4, 2, 1, 5, false));
    s.notes.push_back(make_tap(F(1), 4, 2, 1));
    s.notes.push_back(make_slide(F(5, 4), 5, 2, 3, 5, false));
    s.notes.push_back(make_slide(F(3, 2), 6, 2, 2, 5, false));
    s.notes.push_back(make_directional(F(3, 2), 6, 2, 3));
    s.notes.push_back(make_tap(F(3, 2), 6, 2, 1));
    s.notes.push_back(make_tap(F(2), 0, 1, 1));
    assemble(s);
    return s;
}

void expect_same_notes(const Score& a, const Score& b) {
    ASSERT_EQ(a.notes.size(), b.notes.size());
    for (size_t i = 0; i < a.notes.size(); ++i) {
        const Note& x = a.notes[i];
        const Note& y = b.notes[i];
        EXPECT_EQ(x.bar, y.bar) << i;
        EXPECT_EQ(x.lane, y.lane) << i;
        EXPECT_EQ(x.width, y.width) << i;
        EXPECT_EQ(x.note_type, y.note_type) << i;
        EXPECT_EQ(x.kind.index(), y.kind.index()) << i;
        EXPECT_EQ(x.tap(), y.tap()) << i;
        if (x.slide() && y.slide()) {
            EXPECT_EQ(x.slide()->directional, y.slide()->directional) << i;
            EXPECT_EQ(x.slide()->next, y.slide()->next) << i;
            EXPECT_EQ(x.slide()->head, y.slide()->head) << i;
            EXPECT_EQ(x.slide()->channel, y.slide()->channel) << i;
            EXPECT_EQ(x.slide()->is_guide, y.slide()->is_guide) << i;
        }
    }
}

TEST(RebaseApply, EmptyDocumentKeepsTheChart) {
    for (const char* text : {"{}", "[]"}) {
        Score s = sample_score();
        Score n = apply_rebase(read(text), s);
        // The marker note is not copied; everything else comes back at the same bars.
        std::vector<Fraction> expected = {F(1, 3), F(1), F(1), F(5, 4), F(3, 2), F(3, 2), F(3, 2), F(7, 4)};
        EXPECT_EQ(note_bars(n), expected) << text;
        EXPECT_EQ(n.active_notes, (std::vector<uint32_t>{0, 1, 3, 4, 7})) << text;
        // The SKILL marker comes along as a text event.
        ASSERT_EQ(n.events.size(), 1u);
        Event skill = event_at(F(2));
        skill.text = "SKILL";
        EXPECT_EQ(n.events[0], skill);
        EXPECT_EQ(n.meta, s.meta);
    }
}

TEST(RebaseApply, AppliedToAnAssembledCopyOfItsOwnResult) {
    // With the default timing a rebase of {} is a fixed point for taps, slides and flicks.
    Score s = sample_score();
    Score n = apply_rebase(read("{}"), s);
    Score again = apply_rebase(read("{}"), n);
    expect_same_notes(n, again);
    EXPECT_EQ(n.events, again.events);
}

TEST(RebaseApply, GivenScoreOnlyGainsCachedTimes) {
    Score s = sample_score();
    s.events.insert(s.events.begin(), tempo(F(0), 150));
    Event speed = event_at(F(1));
    speed.speed = 1.5;
    s.events.insert(s.events.begin() + 1, speed);
    const Score before = s;
    const Timeline timeline(s.events);
    Score n = apply_rebase(read(R"({"offset": 0.5, "events": [{"bar": 0, "bpm": 200}], "meta": {"artist": "R"}})"), s,
                           timeline);
    expect_same_notes(s, before);
    EXPECT_EQ(s.active_notes, before.active_notes);
    EXPECT_EQ(s.events, before.events);
    EXPECT_EQ(s.meta, before.meta);
    EXPECT_GT(timeline.cached_times(), 0u);
    EXPECT_EQ(n.meta.artist, "R");
}

TEST(RebaseApply, NoteTimesUnderTheNewTiming) {
    const struct {
        const char* name;
        std::vector<Event> old_events;
        Fraction old_bar;
        const char* document;
        Fraction new_bar;
    } cases[] = {
        // 10 s at the default timing, less an offset of 2 s, at 120 BPM and 4 beats: bar 4.
        {"offset", {}, F(5), R"({"offset": 2, "events": [{"bar": 0, "bpm": 120, "barLength": 4}]})", F(4)},
        // 4 s at 120 BPM is bar 4 at 240 BPM.
        {"double_tempo", {tempo(F(0), 120)}, F(2), R"({"events": [{"bar": 0, "bpm": 240, "barLength": 4}]})", F(4)},
        // A tempo written as a string is no tempo: the default 120 BPM stays.
        {"tempo_as_string", {}, F(2), R"({"events": [{"bar": 0, "bpm": "240"}]})", F(2)},
        // The old score's own tempo changes are not carried: bar 5 of 120 then 60 BPM is 12 s.
        {"old_tempo_not_carried", {tempo(F(0), 120), tempo(F(4), 60)}, F(5), R"({"events": [{"bar": 0, "bpm": 120}]})", F(6)},
        // 3 beats a bar at 120 BPM: 1.5 s a bar, so 6 s is bar 4.
        {"bar_length", {}, F(3), R"({"events": [{"bar": 0, "barLength": 3}]})", F(4)},
        // The first event's bar counts as time 0: 2 s after bar 1 at 120 BPM is bar 2.
        {"first_event_later", {}, F(1), R"({"events": [{"bar": 1, "bpm": 120}]})", F(2)},
        // Before time 0 the first state extrapolates backwards.
        {"negative_time", {}, F(1), R"({"offset": 3})", F(-1, 2)},
        // A tempo of 0 keeps the state's tempo (120).
        {"zero_tempo", {}, F(2), R"({"events": [{"bar": 0, "bpm": 0}]})", F(2)},
    };
    for (const auto& c : cases) {
        Score s;
        s.events = c.old_events;
        s.notes.push_back(make_tap(c.old_bar, 5, 2, 1));
        assemble(s);
        Score n = apply_rebase(read(c.document), s);
        ASSERT_EQ(n.notes.size(), 1u) << c.name;
        EXPECT_EQ(n.notes[0].bar, c.new_bar) << c.name;
        EXPECT_EQ(n.notes[0].lane, 5) << c.name;
        EXPECT_EQ(n.notes[0].width, 2) << c.name;
        EXPECT_EQ(n.notes[0].note_type, 1) << c.name;
        EXPECT_EQ(n.active_notes, std::vector<uint32_t>{0}) << c.name;
    }
}

TEST(RebaseApply, SpeedAndMarkersCarriedTempoLeftBehind) {
    Score s;
    s.events = {tempo(F(0), 120), tempo(F(3), 60)};
    Event speed = event_at(F(1));
    speed.speed = 1.5;
    speed.section = "verse";
    s.events.push_back(speed);
    s.notes.push_back(make_tap(F(2), 0, 1, 1));   // SKILL
    s.notes.push_back(make_tap(F(4), 15, 1, 1));  // FEVER CHANCE! at 6 + 4 = 10 s
    s.notes.push_back(make_tap(F(2), 6, 1, 1));
    assemble(s);

    Score n = apply_rebase(read(R"({"events": [{"bar": 0, "bpm": 240, "sentenceLength": 3}]})"), s);
    Event rebased = tempo(F(0), 240);
    rebased.sentence_length = 3;
    Event moved_speed = speed;
    moved_speed.bar = F(2);
    Event skill = event_at(F(4));
    skill.text = "SKILL";
    Event fever = event_at(F(10));
    fever.text = "FEVER CHANCE!";
    EXPECT_EQ(n.events, (std::vector<Event>{rebased, moved_speed, skill, fever}));
    // The marker notes themselves are not copied.
    ASSERT_EQ(n.notes.size(), 1u);
    EXPECT_EQ(n.notes[0].bar, F(4));
    EXPECT_EQ(n.notes[0].lane, 6);
}

TEST(RebaseApply, PresentButEmptyTextOrZeroSpeedIsStillCarried) {
    // Being set is what counts, not being non-empty: an empty text and a speed of 0 move
    // along, while a section-only event stays behind.
    Score s;
    Event empty_text = event_at(F(1));
    empty_text.text = "";
    Event zero_speed = event_at(F(2));
    zero_speed.speed = 0.0;
    Event section_only = event_at(F(3));
    section_only.section = "chorus";
    s.events = {empty_text, zero_speed, section_only};
    assemble(s);

    Score n = apply_rebase(read(R"({"offset": 1})"), s);
    Event moved_text = empty_text;
    moved_text.bar = F(1, 2);
    // 3 s under the default timing, which an empty rebase keeps from bar 0 on.
    Event moved_speed = zero_speed;
    moved_speed.bar = F(3, 2);
    EXPECT_EQ(n.events, (std::vector<Event>{moved_text, moved_speed}));
}

TEST(RebaseApply, CarriedEventsArePlacedOverTheEventsCarriedBeforeThem) {
    // Old timing: 120 BPM, then from bar 1 (2 s) a speed change that also carries 240 BPM,
    // and a second speed change at bar 3 (4 s). A tap at bar 3 shares the second one's time.
    Score s;
    s.events.push_back(tempo(F(0), 120));
    Event fast = tempo(F(1), 240);
    fast.speed = 2.0;
    s.events.push_back(fast);
    Event slow = event_at(F(3));
    slow.speed = 0.5;
    s.events.push_back(slow);
    s.notes.push_back(make_tap(F(3), 4, 1, 1));
    assemble(s);

    Score n = apply_rebase(read(R"({"events": [{"bar": 0, "bpm": 120}]})"), s);
    // The tap is placed over the rebase's events alone: 4 s at 120 BPM is bar 2. The second
    // speed change is placed over those plus the carried first one, whose 240 BPM runs from
    // bar 1 (2 s): 2 s more is 2 bars, so bar 3.
    ASSERT_EQ(n.notes.size(), 1u);
    EXPECT_EQ(n.notes[0].bar, F(2));
    ASSERT_EQ(n.events.size(), 3u);
    EXPECT_EQ(n.events[1].bar, F(1));
    EXPECT_EQ(n.events[1].bpm, F(240));
    EXPECT_EQ(n.events[1].speed, 2.0);
    EXPECT_EQ(n.events[2].bar, F(3));
    EXPECT_EQ(n.events[2].speed, 0.5);
}

TEST(RebaseApply, DescendingEventsWalkedInDocumentOrderThenSorted) {
    Score s;
    s.notes.push_back(make_tap(F(1), 4, 1, 1));   // 2 s
    s.notes.push_back(make_tap(F(2), 0, 1, 1));   // SKILL at 4 s
    assemble(s);
    // Walked as given: 240 BPM from bar 4, then back to bar 0 (-4 s) at 120 BPM, so a time t
    // lands at bar (t + 4) / 2.
    Score n = apply_rebase(read(R"({"events": [{"bar": 4, "bpm": 240}, {"bar": 0, "bpm": 120}]})"), s);
    ASSERT_EQ(n.notes.size(), 1u);
    EXPECT_EQ(n.notes[0].bar, F(3));
    Event skill = event_at(F(4));
    skill.text = "SKILL";
    EXPECT_EQ(n.events, (std::vector<Event>{tempo(F(0), 120), tempo(F(4), 240), skill}));
}

TEST(RebaseApply, MetadataFillsOnlyGaps) {
    const char* document = R"({"meta": {"title": "Theirs", "basebpm": 150, "Artist": "ignored", "artist": "R"}})";
    const struct {
        std::optional<std::string> title;
        std::optional<double> basebpm;
        std::optional<std::string> new_title;
        double new_basebpm;
    } cases[] = {
        {std::nullopt, std::nullopt, "Theirs", 150.0},
        {"", 0.0, "Theirs", 150.0},
        {"Mine", 120.0, "Mine", 120.0},
    };
    for (const auto& c : cases) {
        Score s;
        s.meta.title = c.title;
        s.meta.basebpm = c.basebpm;
        Score n = apply_rebase(read(document), s);
        EXPECT_EQ(n.meta.title, c.new_title);
        EXPECT_EQ(n.meta.basebpm, c.new_basebpm);
        EXPECT_EQ(n.meta.artist, "R");
    }
}

TEST(RebaseApply, MergedNotesCopiedInOrder) {
    // Links set by hand so that the flick's tap differs from the slide point's own tap:
    // the copies come as slide, its tap, its flick, the flick's tap.
    Score s;
    s.notes.push_back(make_slide(F(1), 4, 2, 1, 7, true));
    s.notes.push_back(make_tap(F(1), 4, 2, 2));
    s.notes.push_back(make_directional(F(1), 4, 2, 3));
    s.notes.push_back(make_tap(F(1), 4, 2, 6));
    s.notes.push_back(make_directional(F(1, 2), 9, 1, 4));
    s.notes.push_back(make_tap(F(1, 2), 9, 1, 5));
    s.notes.push_back(make_tap(F(1, 4), 2, 1, 8));  // neither active nor merged: left out
    s.notes[0].slide()->tap = 1;
    s.notes[0].slide()->directional = 2;
    s.notes[2].directional()->tap = 3;
    s.notes[4].directional()->tap = 5;
    s.active_notes = {4, 0};

    Score n = apply_rebase(read("{}"), s);
    const struct {
        size_t kind;
        int32_t note_type;
        Fraction bar;
    } expected[] = {{1, 4, F(1, 2)}, {0, 5, F(1, 2)}, {2, 1, F(1)}, {0, 2, F(1)}, {1, 3, F(1)}, {0, 6, F(1)}};
    ASSERT_EQ(n.notes.size(), std::size(expected));
    for (size_t i = 0; i < n.notes.size(); ++i) {
        EXPECT_EQ(n.notes[i].kind.index(), expected[i].kind) << i;
        EXPECT_EQ(n.notes[i].note_type, expected[i].note_type) << i;
        EXPECT_EQ(n.notes[i].bar, expected[i].bar) << i;
    }
    EXPECT_EQ(n.notes[2].slide()->channel, 7);
    EXPECT_TRUE(n.notes[2].slide()->is_guide);

    // Once the flick shares the slide point's tap, that tap is copied once.
    s.notes[0].slide()->tap = 3;
    Score m = apply_rebase(read("{}"), s);
    EXPECT_EQ(m.notes.size(), 5u);
}

// SUS "#BPM01: 145.5", "#00008:01", "#00013:000010": tempo 145.5 = 291/2 from bar 0 (measure 0,
// one step), and a tap in measure 0, lane 3, on the third of three steps ("10": type 1,
// width 0), so at bar 2/3. Rebased with an offset of 0.25 s and 140.5 BPM from bar 0.5.
TEST(RebaseApply, EmptyDocumentKeepsMarkersAndSpeedChangesInPlace) {
    // Speed changes at bars 2, 4 and 6 and SKILL markers at 2 and 4, under the default timing.
    Score s;
    s.events = {speed_event(F(2), 1.5), text_event(F(2), "SKILL"), speed_event(F(4), 0.5), text_event(F(4), "SKILL"),
                speed_event(F(6), 2.0)};
    s.notes.push_back(make_tap(F(1, 3), 3, 2, 1));
    s.notes.push_back(make_tap(F(5), 4, 2, 1));
    assemble(s);
    for (const char* text : {"{}", R"({"events": []})"}) {
        Score n = apply_rebase(read(text), s);
        EXPECT_EQ(n.events, s.events) << text;
        EXPECT_EQ(note_bars(n), (std::vector<Fraction>{F(1, 3), F(5)})) << text;
    }
    // With an offset every marker moves by the same time: 1 s is half a bar.
    Score shifted = apply_rebase(read(R"({"offset": 1})"), s);
    std::vector<Fraction> bars;
    for (const Event& e : shifted.events) bars.push_back(e.bar);
    EXPECT_EQ(bars, (std::vector<Fraction>{F(3, 2), F(3, 2), F(7, 2), F(7, 2), F(11, 2)}));
    // A rebase with events of its own walks them alone, as before: a default event at bar 2
    // counts as time 0, so 4 s (bar 2 of the chart) lands at bar 4.
    Score own = apply_rebase(read(R"({"events": [{"bar": 2}]})"), s);
    EXPECT_EQ(own.events[1].bar, F(4));
}

TEST(RebaseApply, WideIntermediateBar) {
    Score s;
    Event e = event_at(F(0));
    e.bpm = *Fraction::parse("145.5");
    s.events.push_back(e);
    s.notes.push_back(make_tap(F(2, 3), 3, 0, 1));
    assemble(s);

    Score n = apply_rebase(read(R"({"offset": 0.25, "events": [{"bar": 0.5, "bpm": 140.5}]})"), s);
    // Worked out with Python's fractions module, following the same steps with unbounded
    // integers: t = limit(240/(291/2) * 2/3, 10^9) = 320/291; the walk stops at the only event
    // (bar 1/2, 281/2 BPM) with elapsed 0; offset = from_float(320/291 - 0.25) =
    // 67641053430925903/79609895039027034; bar = 1/2 + offset * (281/2) / 240
    // = 38113510823456666903/38212749618732976320 (66 bits), limited to 10^6: 557269/558720.
    ASSERT_EQ(n.notes.size(), 1u);
    EXPECT_EQ(n.notes[0].bar, F(557269, 558720));
    EXPECT_EQ(n.notes[0].lane, 3);
    EXPECT_EQ(n.notes[0].width, 0);
    Event rebased = event_at(F(1, 2));
    rebased.bpm = F(281, 2);
    EXPECT_EQ(n.events, std::vector<Event>{rebased});
}

}  // namespace

/*
 * Checks read_chart_json, which parses a chart JSON document into an assembled Score. Note objects
 * are placed at bar fractions from their ticks through a table of measure-length changes, and
 * chain heads are walked along their next ids into numbered slide channels. Tempo and measure
 * events are combined per bar, and title and level metadata are read as text. Read unwraps the
 * returned variant and records any ScoreJsonError as a test failure, while FailureText catches the
 * InternalFailure thrown for arithmetic faults and oversized charts and returns its message.
 * Notes, Kinds and Events render a score as compact text so each test compares one string, and
 * WithNotes and WithEventsAndNotes wrap raw list entries into a document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/checked.h"
#include "readers/chart_json.h"

using namespace tavlora;

namespace {

// Returns the parsed score, or an empty Score after a non-fatal failure that shows the message and
// the input, so the rest of the test still runs and fails on the empty result.
Score Read(const std::string& text) {
    auto result = read_chart_json(text);
    if (const ScoreJsonError* e = std::get_if<ScoreJsonError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << e->text << "\nfor: " << text;
        return Score{};
    }
    return std::get<Score>(std::move(result));
}

// Only InternalFailure is caught: a document that yields a ScoreJsonError returns normally and
// also reads as "(no failure)", and any other exception escapes to the test.
std::string FailureText(const std::string& text) {
    try {
        read_chart_json(text);
    } catch (const InternalFailure& f) {
        return f.what();
    }
    return "(no failure)";
}

// An unset link renders as nothing, so a note line lists only the links that exist.
std::string Link(const char* name, const NoteIndex& i) {
    return i ? std::string(" ") + name + "=" + std::to_string(*i) : std::string();
}

// One line per note: kind, bar, lane, width, type, then channel and links where present.
std::string Notes(const Score& s) {
    std::string out;
    for (const Note& n : s.notes) {
        // A note that is neither tap nor directional is taken as a slide and split by is_guide
        // into guide and slide.
        out += n.is_tap() ? "tap " : n.is_directional() ? "dir " : n.slide()->is_guide ? "guide " : "slide ";
        // Bars use Fraction::to_string: a whole number ends in a dot (1.), a proper part stands
        // alone (1/4), and a mixed value joins both with a plus (1.+3/4), with the sign on both
        // parts when negative.
        out += n.bar.to_string() + " l" + std::to_string(n.lane) + " w" + std::to_string(n.width) + " t" +
               std::to_string(n.note_type);
        if (const Directional* d = n.directional()) out += Link("tap", d->tap);
        if (const Slide* sl = n.slide()) {
            // Channel and links appear only on slides, in the order tap, dir, next, head.
            out += " c" + std::to_string(sl->channel);
            out += Link("tap", sl->tap) + Link("dir", sl->directional) + Link("next", sl->next) +
                   Link("head", sl->head);
        }
        out += "\n";
    }
    return out;
}

// Kind and type of each note only, e.g. "tap1 dir3 slide3".
std::string Kinds(const Score& s) {
    std::string out;
    for (const Note& n : s.notes) {
        if (!out.empty()) out += " ";
        out += n.is_tap() ? "tap" : n.is_directional() ? "dir" : n.slide()->is_guide ? "guide" : "slide";
        out += std::to_string(n.note_type);
    }
    return out;
}

std::string Events(const Score& s) {
    std::string out;
    // One line per event with only the fields that are present: bpm, then measure length, then
    // text.
    for (const Event& e : s.events) {
        out += e.bar.to_string();
        if (e.bpm) out += " bpm=" + e.bpm->to_string();
        if (e.bar_length) out += " len=" + e.bar_length->to_string();
        if (e.text) out += " text=" + *e.text;
        out += "\n";
    }
    return out;
}

std::string WithNotes(const std::string& notes) { return R"({"NoteList":[)" + notes + "]}"; }

std::string WithEventsAndNotes(const std::string& events, const std::string& notes) {
    return R"({"MusicScoreEventDataList":[)" + events + R"(],"NoteList":[)" + notes + "]}";
}

TEST(ChartJson, WorkedExample) {
    // With the default measure of four beats of 480 ticks, a bar spans 1920 ticks, so ticks 240,
    // 480 and 960 land on bars 1/8, 1/4 and 1/2. laneStart 4 and laneEnd 6 give lane 4 + 2 = 6 and
    // width 6 - 4 + 1 = 3. The head, flagged first, becomes type 1 and the end, flagged last, type
    // 2.
    Score s = Read(WithNotes(R"(
        {"id":2,"ticks":480,"laneStart":4,"laneEnd":6,"type":0,"noteBaseType":5,
         "previousConnectionId":1,"nextConnectionId":3},
        {"id":3,"ticks":960,"laneStart":4,"laneEnd":6,"type":0,"noteBaseType":2,"isConnectedLast":true,
         "previousConnectionId":2,"nextConnectionId":-1},
        {"id":1,"ticks":0,"laneStart":3,"laneEnd":5,"type":0,"noteBaseType":1,"IsConnectedFirst":true,
         "previousConnectionId":-1,"nextConnectionId":2},
        {"id":4,"ticks":240,"laneStart":0,"laneEnd":1,"type":1,"category":3,"direction":2})"));
    // Emitted: tap 0, slide 0, slide 1/4, tap 1/2, slide 1/2, tap 1/8, dir 1/8; the assembly
    // sorts them stably by bar and merges each tap into the note above it.
    EXPECT_EQ(Notes(s),
              "tap 0. l5 w3 t1\n"
              "slide 0. l5 w3 t1 c1 tap=0 next=4 head=1\n"
              "tap 1/8 l2 w2 t2\n"
              "dir 1/8 l2 w2 t4 tap=2\n"
              "slide 1/4 l6 w3 t3 c1 next=6 head=1\n"
              "tap 1/2 l6 w3 t1\n"
              "slide 1/2 l6 w3 t2 c1 tap=5 head=1\n");
    // The taps under the head, the end and the flick are merged, leaving the head, the flick, the
    // relay and the end active.
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{1, 3, 4, 6}));
    // Notes alone yield no events and no metadata.
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.meta, Meta{});
}

TEST(ChartJson, DocumentShapesAndErrors) {
    // An object with none of the known keys is a valid, empty chart.
    Score empty = Read("{}");
    EXPECT_TRUE(empty.notes.empty());
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.meta, Meta{});

    struct Case {
        const char* text;
        ScoreJsonError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"[]", ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"},
        {" \"chart\" ", ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"},
        {"12", ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"},
        {"null", ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"},
        {"", ScoreJsonError::Kind::Json, "EOF while parsing a value at line 1 column 0"},
        {"{} {}", ScoreJsonError::Kind::Json, "trailing characters at line 1 column 4"},
        {"{\n\"NoteList\": [1,]}", ScoreJsonError::Kind::Json, "trailing comma at line 2 column 16"},
    };
    // Errors come back as the variant's error alternative, not as exceptions.
    for (const Case& c : cases) {
        auto result = read_chart_json(c.text);
        const ScoreJsonError* e = std::get_if<ScoreJsonError>(&result);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(e->kind, c.kind) << c.text;
        EXPECT_EQ(e->text, c.message) << c.text;
    }
}

TEST(ChartJson, ContainerAndLists) {
    const std::string note = R"({"id":1,"ticks":1920,"category":0})";
    // "chart" as an object holds the lists; the root's own lists are then ignored.
    Score in_chart = Read(R"({"chart":{"NoteList":[)" + note + R"(]},"NoteList":[{"id":9,"category":0}]})");
    // Tick 1920 is bar 1 at four beats. Absent lanes read as laneStart 0 and laneEnd 0, so lane 2
    // and width 1, and category 0 gives a tap of type 1.
    EXPECT_EQ(Notes(in_chart), "tap 1. l2 w1 t1\n");
    // Anything else under "chart" sends the reader back to the root.
    for (const char* chart : {"\"text\"", "[]", "null", "3"}) {
        Score s = Read(std::string(R"({"chart":)") + chart + R"(,"NoteList":[)" + note + "]}");
        EXPECT_EQ(Notes(s), "tap 1. l2 w1 t1\n") << chart;
    }
    // Lists of the wrong type are empty; non-object elements contribute nothing.
    Score odd = Read(R"({"NoteList":{"0":{"id":1,"category":0}},"MusicScoreEventDataList":"x"})");
    EXPECT_TRUE(odd.notes.empty());
    EXPECT_TRUE(odd.events.empty());
    // Numbers, null, arrays and strings inside either list are skipped, while the object beside
    // them is read.
    Score mixed = Read(WithEventsAndNotes(R"(1, null, [], "e")", R"(1, "n", [], )" + note));
    EXPECT_EQ(Notes(mixed), "tap 1. l2 w1 t1\n");
    EXPECT_TRUE(mixed.events.empty());
}

TEST(ChartJson, IntegerReadingOfTicks) {
    struct Case {
        const char* ticks;
        const char* bar;
    };
    // Ticks read as a whole signed 64-bit number, from a JSON integer or from a string of digits
    // with at most one leading sign. Decimals, exponents, spaces, booleans, null, arrays and
    // values past the 64-bit range all read as 0.
    const Case cases[] = {
        {"960", "1/2"},       {"\"960\"", "1/2"},        {"\"+960\"", "1/2"},
        {"\"-480\"", "-1/4"}, {"-480", "-1/4"},          {"480.0", "0."},
        {"4.8e2", "0."},      {"\" 960\"", "0."},        {"\"960 \"", "0."},
        {"\"\"", "0."},       {"\"-\"", "0."},           {"\"+-960\"", "0."},
        {"true", "0."},       {"null", "0."},            {"[960]", "0."},
        {"\"9223372036854775808\"", "0."},               {"9223372036854775808", "0."},
        {"\"9223372036854775807\"", "4803839602528529.+127/1920"},
        {"\"-9223372036854775808\"", "-4803839602528529.+-1/15"},
    };
    // Worked: 2^63 - 1 is 4803839602528529 bars of 1920 ticks and 127 ticks over, so
    // 4803839602528529.+127/1920; -2^63 leaves -128 ticks, which reduce to -1/15.
    for (const Case& c : cases) {
        Score s = Read(WithNotes(std::string(R"({"id":1,"category":0,"ticks":)") + c.ticks + "}"));
        ASSERT_EQ(s.notes.size(), 1u) << c.ticks;
        EXPECT_EQ(s.notes[0].bar.to_string(), c.bar) << c.ticks;
    }
}

TEST(ChartJson, FlagReading) {
    struct Case {
        const char* value;
        int point_type;  // 1 when read as true, else 3
    };
    // A flag is true for the literal true, a nonzero integer within the signed 64-bit range, or
    // the strings "1", "true" and "True". Decimals, other spellings, "0", null and 2^64 - 1 read
    // as false.
    const Case cases[] = {
        {"true", 1},      {"1", 1},       {"-1", 1},      {"\"1\"", 1},          {"\"true\"", 1},
        {"\"True\"", 1},  {"false", 3},   {"0", 3},       {"1.0", 3},            {"\"TRUE\"", 3},
        {"\"yes\"", 3},   {"\"0\"", 3},   {"null", 3},    {"18446744073709551615", 3},
    };
    for (const Case& c : cases) {
        // A one-point chain with previous id -1 and a next id 7 that names no note: a true
        // isConnectedFirst makes its point a start, type 1; otherwise it stays a relay, type 3.
        Score s = Read(WithNotes(std::string(R"({"id":1,"previousConnectionId":-1,"nextConnectionId":7,)"
                                             R"("isConnectedFirst":)") +
                                 c.value + "}"));
        ASSERT_EQ(s.notes.size(), 1u) << c.value;
        EXPECT_EQ(s.notes[0].note_type, c.point_type) << c.value;
    }
}

TEST(ChartJson, TextReadingOfMetadata) {
    struct Case {
        const char* value;
        const char* text;  // nullptr: absent
    };
    // Strings are kept as written, integers keep their digits up to 18446744073709551615, and
    // booleans become their words. Floats get a short form: a whole float keeps .0 up to 1e15 but
    // switches to exponent form at 1e16, and small values are plain at 0.00001 but exponent form
    // by 1.25e-6. -0 comes out as -0.0, and null, arrays and objects leave the field absent.
    const Case cases[] = {
        {"\"expert\"", "expert"},
        {"\"\"", ""},
        {"5", "5"},
        {"-3", "-3"},
        {"18446744073709551615", "18446744073709551615"},
        {"2.50", "2.5"},
        {"3.0", "3.0"},
        {"-0.5", "-0.5"},
        {"0.001", "0.001"},
        {"1e15", "1000000000000000.0"},
        {"1e16", "1e16"},
        {"1e21", "1e21"},
        {"1.5e300", "1.5e300"},
        {"0.00001", "0.00001"},
        {"1e-7", "1e-7"},
        {"1.25e-6", "1.25e-6"},
        {"0.1", "0.1"},
        {"-0", "-0.0"},
        {"true", "true"},
        {"false", "false"},
        {"null", nullptr},
        {"[1]", nullptr},
        {"{}", nullptr},
    };
    // The same value feeds all three fields, and each must read the same way.
    for (const Case& c : cases) {
        Score s = Read(std::string(R"({"musicDifficultyType":)") + c.value + R"(,"playLevel":)" + c.value +
                       R"(,"musicId":)" + c.value + "}");
        Meta expected;
        if (c.text != nullptr) {
            expected.difficulty = std::string(c.text);
            expected.playlevel = std::string(c.text);
            expected.songid = std::string(c.text);
        }
        EXPECT_EQ(s.meta, expected) << c.value;
        EXPECT_EQ(s.meta.difficulty.value_or("(absent)"), c.text ? c.text : "(absent)") << c.value;
    }
}

TEST(ChartJson, Title) {
    struct Case {
        const char* document;
        const char* title;  // nullptr: absent
    };
    // The inner info, as an object or as JSON text that parses to an object, wins when its title
    // is present and not null, even when the title is empty. Text that is not JSON, non-object
    // values, and a missing or null inner title all fall back to the root title. Number and
    // boolean titles become text, while an object title leaves it absent.
    const Case cases[] = {
        {R"({"userCustomMusicScoreInfoJson":{"title":"Inner"},"title":"Root"})", "Inner"},
        {R"({"userCustomMusicScoreInfoJson":"{\"title\":\"Text\"}","title":"Root"})", "Text"},
        {R"({"userCustomMusicScoreInfoJson":"{\"title\":12}"})", "12"},
        {R"({"userCustomMusicScoreInfoJson":"not json","title":"Root"})", "Root"},
        {R"({"userCustomMusicScoreInfoJson":"[\"title\"]","title":"Root"})", "Root"},
        {R"({"userCustomMusicScoreInfoJson":{"name":"x"},"title":"Root"})", "Root"},
        {R"({"userCustomMusicScoreInfoJson":{"title":null},"title":"Root"})", "Root"},
        {R"({"userCustomMusicScoreInfoJson":{"title":""},"title":"Root"})", ""},
        {R"({"userCustomMusicScoreInfoJson":7,"title":"Root"})", "Root"},
        {R"({"title":12})", "12"},
        {R"({"title":false})", "false"},
        {R"({"title":{}})", nullptr},
    };
    for (const Case& c : cases) {
        Score s = Read(c.document);
        if (c.title == nullptr) {
            EXPECT_FALSE(s.meta.title.has_value()) << c.document;
        } else {
            EXPECT_EQ(s.meta.title, std::optional<std::string>(c.title)) << c.document;
        }
    }
    // The other fields are read from the root only.
    Score s = Read(R"({"userCustomMusicScoreInfoJson":{"playLevel":30,"musicId":5,"musicDifficultyType":"x"}})");
    EXPECT_EQ(s.meta, Meta{});
}

TEST(ChartJson, MeasureLengthTable) {
    const std::string notes = R"({"id":1,"ticks":1920,"category":0},{"id":2,"ticks":3360,"category":0})";
    // Without changes the default four beats give 1920 ticks a bar, so tick 3360 is 1 + 1440/1920
    // = 1 3/4.
    Score plain = Read(WithNotes(notes));
    EXPECT_EQ(plain.notes[1].bar.to_string(), "1.+3/4");

    // A change to three beats at tick 1920 (bar 1) makes later bars 1440 ticks long, so 3360 lands
    // on 1 + 1440/1440 = bar 2, and the change becomes a length event at bar 1.
    Score three = Read(WithEventsAndNotes(R"({"ticks":1920,"eventType":3,"changeValue":3})", notes));
    EXPECT_EQ(three.notes[0].bar.to_string(), "1.");
    EXPECT_EQ(three.notes[1].bar.to_string(), "2.");
    EXPECT_EQ(Events(three), "1. len=3.\n");

    // Changes are applied in (ticks, id) order, not array order; a change at tick 0 replaces
    // the initial measure length.
    Score ordered = Read(WithEventsAndNotes(
        R"({"ticks":3840,"eventType":3,"changeValue":2},{"ticks":0,"eventType":3,"changeValue":8})",
        R"({"id":1,"ticks":3840,"category":0},{"id":2,"ticks":4320,"category":0})"));
    // Eight beats from tick 0 make 3840 ticks a bar, so tick 3840 is bar 1; from there two beats
    // make 960 ticks a bar, and 4320 is 1 + 480/960.
    EXPECT_EQ(ordered.notes[0].bar.to_string(), "1.");
    EXPECT_EQ(ordered.notes[1].bar.to_string(), "1.+1/2");
    EXPECT_EQ(Events(ordered), "0. len=8.\n1. len=2.\n");

    struct Case {
        const char* value;
        const char* length;
    };
    // changeValue reads as an exact fraction from a number, a decimal or an a/b string with spaces
    // allowed around the parts. Unreadable values fall back to four beats, while a negative length
    // is kept as it is.
    const Case cases[] = {
        {"\"3/2\"", "1.+1/2"}, {"\" 6 / 4 \"", "1.+1/2"}, {"\"2.5\"", "2.+1/2"}, {"1.5", "1.+1/2"},
        {"\"abc\"", "4."},     {"null", "4."},           {"true", "4."},         {"[3]", "4."},
        {"-2", "-2."},
    };
    // With no notes, each case yields only the change's own event, at bar 0 since its ticks are
    // absent.
    for (const Case& c : cases) {
        Score s = Read(WithEventsAndNotes(std::string(R"({"eventType":3,"changeValue":)") + c.value + "}", ""));
        EXPECT_EQ(Events(s), std::string("0. len=") + c.length + "\n") << c.value;
    }
    // A measure change with no value still makes an event, with the default four beats.
    Score absent = Read(WithEventsAndNotes(R"({"eventType":3})", ""));
    EXPECT_EQ(Events(absent), "0. len=4.\n");
}

TEST(ChartJson, SameTicksMeasureChangesFollowTwoOrders) {
    // The (ticks, id) order makes id 2 (3 beats) the table entry; the array order makes id 1
    // (2 beats) the later event, which wins the overlay in the score's events.
    Score s = Read(WithEventsAndNotes(R"({"id":2,"ticks":1920,"eventType":3,"changeValue":3},
                                         {"id":1,"ticks":1920,"eventType":3,"changeValue":2})",
                                      R"({"id":1,"ticks":3360,"category":0})"));
    // Tick 3360 is 1440 ticks past the tick-1920 entry of three beats, or 1440 ticks a bar, so bar
    // 2.
    EXPECT_EQ(s.notes[0].bar.to_string(), "2.");
    EXPECT_EQ(Events(s), "1. len=2.\n");
}

TEST(ChartJson, TempoEvents) {
    struct Case {
        const char* value;
        const char* events;
    };
    // A readable changeValue becomes an exact bpm, and 2^64 - 1 saturates to the largest signed
    // 64-bit value. An unreadable one makes no event at all rather than a default.
    const Case cases[] = {
        {"120", "0. bpm=120.\n"},
        {"150.5", "0. bpm=150.+1/2\n"},
        {"\"3/2\"", "0. bpm=1.+1/2\n"},
        {"\"90\"", "0. bpm=90.\n"},
        {"18446744073709551615", "0. bpm=9223372036854775807.\n"},
        {"\"abc\"", ""},
        {"null", ""},
        {"true", ""},
        {"{}", ""},
    };
    for (const Case& c : cases) {
        Score s = Read(WithEventsAndNotes(std::string(R"({"eventType":0,"changeValue":)") + c.value + "}", ""));
        EXPECT_EQ(Events(s), c.events) << c.value;
    }
    // Unlike a measure change, a tempo change with no value makes no event.
    Score missing = Read(WithEventsAndNotes(R"({"eventType":0})", ""));
    EXPECT_TRUE(missing.events.empty());

    // Other event types, and events whose type does not read, produce nothing.
    Score ignored = Read(WithEventsAndNotes(
        R"({"eventType":1,"changeValue":5},{"eventType":"x","changeValue":5},{"changeValue":5})", ""));
    EXPECT_TRUE(ignored.events.empty());
}

TEST(ChartJson, EventsCombinePerBar) {
    // After three beats from tick 1920 a bar is 1440 ticks long, so tick 3360 is bar 2 and tick
    // 3840 is 1 + 1920/1440 = bar 2 1/3. The output follows bar order, not array order.
    Score s = Read(WithEventsAndNotes(R"(
        {"ticks":3840,"eventType":0,"changeValue":150},
        {"ticks":1920,"eventType":3,"changeValue":3},
        {"ticks":1920,"eventType":0,"changeValue":"140"},
        {"ticks":0,"eventType":0,"changeValue":120},
        {"ticks":0,"eventType":0,"changeValue":0},
        {"ticks":3360,"eventType":0,"changeValue":100})",
                                      ""));
    // Tempo and measure length at the same ticks are one event; a later tempo 0 does not
    // replace an earlier one (the overlay keeps non-zero values).
    EXPECT_EQ(Events(s),
              "0. bpm=120.\n"
              "1. bpm=140. len=3.\n"
              "2. bpm=100.\n"
              "2.+1/3 bpm=150.\n");
}

TEST(ChartJson, NegativeTicks) {
    // A change at negative ticks comes after the tick-0 entry and governs every later tick.
    Score s = Read(WithEventsAndNotes(R"({"ticks":-960,"eventType":3,"changeValue":3})",
                                      R"({"id":1,"ticks":-1440,"category":0},{"id":2,"ticks":-480,"category":0},
                                         {"id":3,"ticks":480,"category":0})"));
    // Tick -1440 lies before the -960 change and is placed by the tick-0 entry: -1440/1920 = -3/4.
    // The change itself sits at -960/1920 = -1/2.
    EXPECT_EQ(s.notes[0].bar.to_string(), "-3/4");
    // Ticks -480 and 480 fall under the three-beat change: -1/2 + 480/1440 = -1/6 and -1/2 +
    // 1440/1440 = 1/2.
    EXPECT_EQ(s.notes[1].bar.to_string(), "-1/6");
    EXPECT_EQ(s.notes[2].bar.to_string(), "1/2");
    EXPECT_EQ(Events(s), "-1/2 len=3.\n");
}

TEST(ChartJson, HugeTicksStayExact) {
    // Intermediates beyond 64 bits whose result still fits: 1/1920 + 1440 x 10^15 / 1440.
    Score s = Read(WithEventsAndNotes(R"({"ticks":1,"eventType":3,"changeValue":3})",
                                      R"({"id":1,"ticks":1440000000000000001,"category":0},
                                         {"id":2,"ticks":-9223372036854775808,"category":0})"));
    // Sorted by bar, the note at -2^63 comes first. It lies before the change at tick 1, so it is
    // placed from tick 0 at 1920 ticks a bar, as in the ticks cases above.
    EXPECT_EQ(s.notes[0].bar.to_string(), "-4803839602528529.+-1/15");
    EXPECT_EQ(s.notes[1].bar.to_string(), "1000000000000000.+1/1920");
}

TEST(ChartJson, PositionsMatchPlainFractionArithmetic) {
    // Random measure lengths and ticks against the formula worked out with Fraction operations.
    std::mt19937_64 rng(20240607);
    const char* lengths[] = {"4", "3", "7", "\"3/2\"", "2.5", "\"13/8\"", "1e-3", "123456789", "0.3"};
    for (int round = 0; round < 100; ++round) {
        struct Entry {
            Fraction bar, beats;
            int64_t tick;
        };
        std::vector<Entry> table{{Fraction(), Fraction::from_int(4), 0}};
        // Places tick t by the last table entry at or before it, falling back to the first entry
        // at tick 0 even for earlier ticks; a bar is 480 ticks times the entry's beats.
        auto position = [&](int64_t t) {
            const Entry* e = &table.front();
            for (const Entry& x : table) {
                if (x.tick <= t) e = &x;
            }
            return e->bar + (Fraction::from_int(t) - Fraction::from_int(e->tick)) /
                                (Fraction::from_int(480) * e->beats);
        };
        std::string events;
        int64_t tick = 0;
        // Four changes at strictly rising ticks, each given the bar that the entries before it
        // produce.
        for (int i = 0; i < 4; ++i) {
            tick += static_cast<int64_t>(rng() % 100000) + 1;
            const char* length = lengths[rng() % std::size(lengths)];
            events += std::string(events.empty() ? "" : ",") + R"({"eventType":3,"ticks":)" + std::to_string(tick) +
                      R"(,"changeValue":)" + length + "}";
            Fraction bar = position(tick);
            std::string text = length;
            // Strips the JSON quotes so Fraction::parse sees the same text the reader gets.
            if (text.front() == '"') text = text.substr(1, text.size() - 2);
            table.push_back({bar, *Fraction::parse(text), tick});
        }
        std::string notes;
        std::vector<Fraction> expected;
        std::string failure;
        for (int i = 0; i < 30; ++i) {
            // Now and then ticks so large that the exact value passes 64 bits.
            int64_t t = static_cast<int64_t>(rng() % 500000) - 1000;
            if (i == 29 && round % 2 == 0) t = static_cast<int64_t>(rng() >> (2 + round % 40));
            notes += std::string(notes.empty() ? "" : ",") + R"({"category":0,"id":)" + std::to_string(i) +
                     R"(,"ticks":)" + std::to_string(t) + "}";
            try {
                // The first InternalFailure thrown by the arithmetic is recorded and no later
                // position is computed; the reader must then fail with the same message.
                if (failure.empty()) expected.push_back(position(t));
            } catch (const InternalFailure& f) {
                failure = f.what();
            }
        }
        const std::string document = WithEventsAndNotes(events, notes);
        if (!failure.empty()) {
            EXPECT_EQ(FailureText(document), failure) << round;
            continue;
        }
        // The reader's notes come back sorted by bar, so the expected bars are sorted too; only
        // bars are compared, so ties need no care.
        std::stable_sort(expected.begin(), expected.end());
        Score s = Read(document);
        ASSERT_EQ(s.notes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.notes[i].bar, expected[i]) << round;
    }
}

TEST(ChartJson, InternalFailures) {
    const std::string zero = R"({"ticks":1920,"eventType":3,"changeValue":0})";
    // At the change itself, 0/0; after it, n/0.
    EXPECT_EQ(FailureText(WithEventsAndNotes(zero, "")), "attempt to divide by zero");
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"({"ticks":3840,"eventType":0,"changeValue":120},)" + zero, "")),
              "denominator == 0");
    EXPECT_EQ(FailureText(WithEventsAndNotes(zero + R"(,{"ticks":2400,"eventType":3,"changeValue":4})", "")),
              "denominator == 0");
    // Even an ignored event is placed first, alone or in a run of elements that produce nothing.
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"({"ticks":2400,"eventType":9},)" + zero, "")), "denominator == 0");
    // The non-object elements are skipped, and the two bare objects sit at tick 0, before the
    // change, so the failure is the change's own 0/0.
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"(1,null,{"ticks":"0"},{},)" + zero, "")), "attempt to divide by zero");
    // An object with ticks 2400 but no event type is placed too, and fails with n/0.
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"(1,{"ticks":2400},{"ticks":2400,"eventType":7},)" + zero, "")),
              "denominator == 0");
    // A changeValue of 3/0 fails while reading, for a measure length as for a tempo.
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"({"eventType":3,"changeValue":"3/0"})", "")), "denominator == 0");
    EXPECT_EQ(FailureText(WithEventsAndNotes(R"({"eventType":0,"changeValue":"3/0"})", "")), "denominator == 0");
    // Ticks whose distance from the change passes 64 bits.
    EXPECT_NE(FailureText(WithEventsAndNotes(R"({"ticks":-1,"eventType":3,"changeValue":4})",
                                             R"({"id":1,"ticks":9223372036854775807,"category":0})")),
              "(no failure)");
}

TEST(ChartJson, StandaloneNotes) {
    struct Case {
        const char* keys;
        const char* kinds;
    };
    // category picks the notes: 0 gives a tap, 3 a tap and a flick, and 4 and 8 a type-5 tap, with
    // a flick too for 8; 1, 2 and a lone noteBaseType give nothing. type 1, as integer or digit
    // string, raises the tap type by one. direction 1 and 2 give flick types 3 and 4, and any
    // other direction gives type 1.
    const Case cases[] = {
        {R"("category":0)", "tap1"},
        {R"("category":0,"type":1)", "tap2"},
        {R"("category":0,"type":"1")", "tap2"},
        {R"("category":0,"type":1.0)", "tap1"},
        {R"("category":0,"type":2)", "tap1"},
        {R"("category":3)", "tap1 dir1"},
        {R"("category":3,"direction":1)", "tap1 dir3"},
        {R"("category":3,"direction":2,"type":1)", "tap2 dir4"},
        {R"("category":3,"direction":7)", "tap1 dir1"},
        {R"("category":4)", "tap5"},
        {R"("category":4,"type":1)", "tap6"},
        {R"("category":8,"direction":"2")", "tap5 dir4"},
        {R"("category":8,"type":1)", "tap6 dir1"},
        {R"("category":2)", ""},
        {R"("category":1)", ""},
        {R"("noteBaseType":1)", ""},
        // A next id without a previous id of -1 is no chain.
        {R"("category":0,"nextConnectionId":5)", "tap1"},
        {R"("category":0,"previousConnectionId":-1,"nextConnectionId":-1)", "tap1"},
        {R"("category":0,"previousConnectionId":"-1")", "tap1"},
    };
    for (const Case& c : cases) {
        Score s = Read(WithNotes(std::string(R"({"id":1,)") + c.keys + "}"));
        EXPECT_EQ(Kinds(s), c.kinds) << c.keys;
    }
    // Without an id nothing is read.
    EXPECT_TRUE(Read(WithNotes(R"({"category":0},{"id":1.0,"category":0})")).notes.empty());
}

TEST(ChartJson, LanesAndWidths) {
    struct Case {
        const char* keys;
        int lane;
        int width;
    };
    // Lane is laneStart + 2 and width is laneEnd - laneStart + 1, raised to at least 1; laneStart
    // 2.0 is no integer and reads as 0, giving width 5. In the last case, lane -2^63 + 2 keeps low
    // bits 2, and width 2^64 keeps low bits 0, raised to 1.
    const Case cases[] = {
        {R"("laneStart":3,"laneEnd":5)", 5, 3},
        {R"("laneStart":5,"laneEnd":3)", 7, 1},
        {R"("laneStart":"11","laneEnd":"11")", 13, 1},
        {R"("laneEnd":2)", 2, 3},
        {R"("laneStart":2.0,"laneEnd":4)", 2, 5},
        // Exact values cut to their low 32 bits: 2^63 + 1 -> 1; 2^32 - 1 -> -1, raised to 1.
        {R"("laneStart":9223372036854775807,"laneEnd":9223372036854775807)", 1, 1},
        {R"("laneStart":0,"laneEnd":4294967294)", 2, 1},
        {R"("laneStart":-9223372036854775808,"laneEnd":9223372036854775807)", 2, 1},
    };
    for (const Case& c : cases) {
        Score s = Read(WithNotes(std::string(R"({"id":1,"category":0,"type":1,)") + c.keys + "}"));
        ASSERT_EQ(s.notes.size(), 1u) << c.keys;
        EXPECT_EQ(s.notes[0].lane, c.lane) << c.keys;
        EXPECT_EQ(s.notes[0].width, c.width) << c.keys;
    }
    // A lane outside the playable range makes a marker of the note.
    Score marker = Read(WithNotes(R"({"id":1,"category":0,"laneStart":-2})"));
    EXPECT_EQ(Events(marker), "0. text=SKILL\n");
    EXPECT_TRUE(marker.active_notes.empty());
}

TEST(ChartJson, DuplicateIds) {
    // Only the first in (ticks, id) order is read; the other is skipped as visited.
    Score s = Read(WithNotes(R"({"id":5,"ticks":960,"category":0,"laneStart":1},
                                {"id":5,"ticks":480,"category":4,"laneStart":2})"));
    // The ticks-480 object, category 4 at laneStart 2, is read as a type-5 tap on lane 4 at bar
    // 1/4; the ticks-960 object never appears.
    EXPECT_EQ(Notes(s), "tap 1/4 l4 w1 t5\n");
    // Chains reach the last object with an id in array order.
    Score chained = Read(WithNotes(R"({"id":1,"previousConnectionId":-1,"nextConnectionId":2},
                                      {"id":2,"ticks":480,"laneStart":1},
                                      {"id":2,"ticks":960,"laneStart":3})"));
    // The head's next id 2 resolves to the ticks-960 object at laneStart 3, lane 5 and bar 1/2;
    // the ticks-480 object has no category and starts no chain, so it adds nothing.
    EXPECT_EQ(Notes(chained),
              "slide 0. l2 w1 t3 c1 next=1 head=0\n"
              "slide 1/2 l5 w1 t3 c1 head=0\n");
}

TEST(ChartJson, Chains) {
    // A next id that names no note ends the chain after one point.
    Score lone = Read(WithNotes(R"({"id":1,"previousConnectionId":-1,"nextConnectionId":99,"isConnectedFirst":1})"));
    // The lone point is a start, type 1, of channel 1 and heads itself with no successor.
    EXPECT_EQ(Notes(lone), "slide 0. l2 w1 t1 c1 head=0\n");

    // A cycle A -> B -> A emits each once.
    Score cycle = Read(WithNotes(R"({"id":1,"previousConnectionId":-1,"nextConnectionId":2},
                                    {"id":2,"ticks":480,"previousConnectionId":1,"nextConnectionId":1})"));
    // Id 2 points back to id 1, already visited, so the walk stops after two points; both are
    // relays, type 3, since neither sets a first or last flag.
    EXPECT_EQ(Notes(cycle),
              "slide 0. l2 w1 t3 c1 next=1 head=0\n"
              "slide 1/4 l2 w1 t3 c1 head=0\n");

    // Chains are numbered in walk order; a point that two chains reach is emitted in both,
    // and a head reached earlier by another chain is skipped as visited.
    Score shared = Read(WithNotes(R"(
        {"id":30,"ticks":960,"previousConnectionId":-1,"nextConnectionId":40},
        {"id":10,"ticks":0,"previousConnectionId":-1,"nextConnectionId":40},
        {"id":40,"ticks":1440,"previousConnectionId":10,"nextConnectionId":-1,"isConnectedLast":true},
        {"id":20,"ticks":480,"previousConnectionId":-1,"nextConnectionId":30})"));
    // In (ticks, id) order, id 10 starts channel 1 (10, 40) and id 20 starts channel 2 (20, 30,
    // 40), while id 30 was visited and starts nothing. Id 40 appears once per channel as an end at
    // 3/4, and the stable sort keeps channel 1's copy first.
    EXPECT_EQ(Notes(shared),
              "slide 0. l2 w1 t3 c1 next=3 head=0\n"
              "slide 1/4 l2 w1 t3 c2 next=2 head=1\n"
              "slide 1/2 l2 w1 t3 c2 next=4 head=1\n"
              "slide 3/4 l2 w1 t2 c1 head=0\n"
              "slide 3/4 l2 w1 t2 c2 head=1\n");

    // Three separate chains get 1, 2, 3 in (ticks, id) order, whatever the array order.
    Score three = Read(WithNotes(R"(
        {"id":3,"ticks":0,"previousConnectionId":-1,"nextConnectionId":0},
        {"id":1,"ticks":480,"previousConnectionId":-1,"nextConnectionId":0},
        {"id":2,"ticks":0,"previousConnectionId":-1,"nextConnectionId":0})"));
    // Id 0 names no note, so each head is a one-point chain; ids 2 and 3 at tick 0 come before id
    // 1 at tick 480.
    EXPECT_EQ(Notes(three),
              "slide 0. l2 w1 t3 c1 head=0\n"
              "slide 0. l2 w1 t3 c2 head=1\n"
              "slide 1/4 l2 w1 t3 c3 head=2\n");
}

TEST(ChartJson, SlidePointRecords) {
    struct Case {
        const char* keys;
        const char* kinds;
    };
    // Each case is a one-point chain, since next id 2 names no note, and all its notes sit at bar
    // 0, so Kinds shows them in emission order. Taps and flicks come before the point, and a curve
    // flick comes before a skip tap. The point type is 3 unless a first flag (1, winning over a
    // last flag), a last flag (2) or category 13 (5) applies.
    const Case cases[] = {
        // The head, by base type.
        {R"("noteBaseType":1)", "tap1 slide3"},
        {R"("noteBaseType":2,"type":1)", "tap2 slide3"},
        {R"("noteBaseType":3,"direction":1)", "tap1 dir3 slide3"},
        {R"("noteBaseType":4,"type":1)", "tap6 dir1 slide3"},
        {R"("noteBaseType":9)", "tap5 slide3"},
        {R"("noteBaseType":11,"type":1)", "tap6 slide3"},
        {R"("noteBaseType":12)", "tap7 slide3"},
        {R"("noteBaseType":12,"type":1)", "tap8 slide3"},
        {R"("noteBaseType":5,"category":0)", "slide3"},
        {R"("noteBaseType":6,"category":0)", "slide3"},
        {R"("noteBaseType":10,"category":0)", "guide3"},
        {R"("noteBaseType":13)", "guide3"},
        {R"("noteBaseType":14)", "guide3"},
        // ... and by category when the base type defers.
        {R"("category":0)", "tap1 slide3"},
        {R"("noteBaseType":0,"category":1,"type":1)", "tap2 slide3"},
        {R"("noteBaseType":-1,"category":3,"direction":2)", "tap1 dir4 slide3"},
        {R"("noteBaseType":7,"category":4)", "tap5 slide3"},
        {R"("noteBaseType":8,"category":7)", "tap5 slide3"},
        {R"("noteBaseType":15,"category":5,"type":1)", "tap8 slide3"},
        {R"("noteBaseType":99,"category":8)", "tap5 dir1 slide3"},
        {R"("noteBaseType":"x","category":2)", "slide3"},
        {"", "slide3"},
        // The curve.
        {R"("noteLineType":1,"noteBaseType":1)", "tap1 dir5 slide3"},
        {R"("noteLineType":2)", "dir2 slide3"},
        {R"("noteLineType":3)", "slide3"},
        // The point type.
        {R"("isConnectedFirst":true,"IsConnectedLast":true)", "slide1"},
        {R"("IsConnectedFirst":"True")", "slide1"},
        {R"("isConnectedLast":1,"category":13)", "slide2"},
        {R"("IsConnectedLast":"true")", "slide2"},
        {R"("category":13)", "slide5"},
        // The skip tap: only for a relay point that has no tap yet.
        {R"("isSkip":"true","noteBaseType":5)", "tap1 slide3"},
        {R"("isSkip":true,"noteBaseType":5,"type":1)", "tap2 slide3"},
        {R"("isSkip":true,"noteBaseType":1)", "tap1 slide3"},
        {R"("isSkip":true,"noteBaseType":5,"noteLineType":1)", "dir5 tap1 slide3"},
        {R"("isSkip":true,"category":13)", "slide5"},
        {R"("isSkip":true,"isConnectedFirst":true)", "slide1"},
        {R"("isSkip":"yes")", "slide3"},
        // Guides.
        {R"("category":9)", "guide3"},
        {R"("category":10,"noteBaseType":1)", "tap1 guide3"},
        {R"("category":11,"isConnectedLast":true)", "guide2"},
    };
    // laneStart 4 and laneEnd 5 give lane 6 and width 2, and every emitted note, taps and flicks
    // included, must share them.
    for (const Case& c : cases) {
        std::string keys = c.keys;
        if (!keys.empty()) keys += ",";
        Score s = Read(WithNotes(R"({"id":1,"previousConnectionId":-1,"nextConnectionId":2,)" + keys +
                                 R"("laneStart":4,"laneEnd":5})"));
        EXPECT_EQ(Kinds(s), c.kinds) << c.keys;
        for (const Note& n : s.notes) {
            EXPECT_EQ(n.lane, 6) << c.keys;
            EXPECT_EQ(n.width, 2) << c.keys;
        }
    }
}

TEST(ChartJson, LongChainsStayLinear) {
    // 20,000 points in one chain listed backwards, plus as many standalone notes.
    constexpr int kPoints = 20000;
    std::string notes;
    // Points are written from id 20000 down to 1, each next id the one above, so the chain is
    // found only by following ids; a standalone tap on lane 10 shares each point's ticks.
    for (int i = kPoints; i >= 1; --i) {
        notes += R"({"id":)" + std::to_string(i) + R"(,"ticks":)" + std::to_string(i * 120) +
                 R"(,"previousConnectionId":)" + std::to_string(i == 1 ? -1 : i - 1) + R"(,"nextConnectionId":)" +
                 std::to_string(i == kPoints ? -1 : i + 1) + R"(,"noteBaseType":1},)";
        notes += R"({"id":)" + std::to_string(kPoints + i) + R"(,"ticks":)" + std::to_string(i * 120) +
                 R"(,"category":0,"laneStart":8},)";
    }
    // Drops the comma after the last object.
    notes.pop_back();
    Score s = Read(WithNotes(notes));
    // Each point has noteBaseType 1 and so brings its own tap: 2 x 20000 chain notes plus 20000
    // standalone taps.
    ASSERT_EQ(s.notes.size(), 3u * kPoints);
    // Chain taps merge into their points, while the standalone taps, on lane 10 rather than the
    // points' lane 2, stay active.
    EXPECT_EQ(s.active_notes.size(), 2u * kPoints);
    size_t linked = 0;
    for (const Note& n : s.notes) {
        if (const Slide* sl = n.slide()) {
            EXPECT_EQ(sl->channel, 1);
            linked += sl->next.has_value();
        }
    }
    // One chain of 20000 points has 19999 links, all in channel 1.
    EXPECT_EQ(linked, kPoints - 1u);
}

// Heads that all lead into one shared tail, the tail listed first.
std::string SharedTail(int heads, int tail) {
    std::string notes;
    // Tail points use previous id 0, so none of them starts a chain; only the heads, with previous
    // id -1, do, and each points at tail id 1.
    for (int i = 1; i <= tail; ++i) {
        notes += R"({"id":)" + std::to_string(i) + R"(,"ticks":)" + std::to_string(i) +
                 R"(,"previousConnectionId":0,"nextConnectionId":)" + std::to_string(i == tail ? -1 : i + 1) +
                 R"(,"noteBaseType":1},)";
    }
    for (int h = 0; h < heads; ++h) {
        notes += R"({"id":)" + std::to_string(100000 + h) +
                 R"(,"ticks":0,"previousConnectionId":-1,"nextConnectionId":1,"noteBaseType":1},)";
    }
    // Drops the comma after the last object.
    notes.pop_back();
    return WithNotes(notes);
}

TEST(ChartJson, ChainsSharingATailEmitEveryPoint) {
    // 40 heads into a 300-point tail: every chain emits its head and the whole tail.
    constexpr int kHeads = 40, kTail = 300;
    Score s = Read(SharedTail(kHeads, kTail));
    // Each chain emits its head and all 300 tail points, each with its tap from noteBaseType 1: 2
    // x 40 x 301 = 24080 notes.
    ASSERT_EQ(s.notes.size(), 2u * kHeads * (kTail + 1));
    std::vector<int> points(kHeads + 1, 0);
    for (const Note& n : s.notes) {
        if (const Slide* sl = n.slide()) {
            ASSERT_GE(sl->channel, 1);
            ASSERT_LE(sl->channel, kHeads);
            // Chains are numbered 1 to 40, one per head, and each slide point counts toward its
            // channel.
            ++points[static_cast<size_t>(sl->channel)];
        }
    }
    for (int c = 1; c <= kHeads; ++c) EXPECT_EQ(points[static_cast<size_t>(c)], kTail + 1) << "chain " << c;
}

// 750 chains of 751 points, each point with its tap, would come to 2 x 750 x 751 = 1,126,500
// notes, and the reader throws instead.
TEST(ChartJson, ChainsSharingATailAreBounded) {
    // 750 heads all leading into one 750-point tail would emit over a million points.
    EXPECT_EQ(FailureText(SharedTail(750, 750)), "chart JSON describes too many notes");
}

}  // namespace

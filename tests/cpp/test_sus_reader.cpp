#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "readers/sus_reader.h"

using namespace tavlora;

namespace {

// One line per event: the bar, then the fields that are present.
std::string Events(const Score& s) {
    std::string out;
    for (const Event& e : s.events) {
        out += e.bar.to_string();
        if (e.bpm) out += " bpm=" + e.bpm->to_string();
        if (e.bar_length) out += " len=" + e.bar_length->to_string();
        if (e.speed) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", *e.speed);
            out += std::string(" speed=") + buf;
        }
        if (e.text) out += " text=" + *e.text;
        out += "\n";
    }
    return out;
}

// One line per note: kind, bar, lane, width, type (and channel / guide for slides).
std::string Notes(const Score& s) {
    std::string out;
    for (const Note& n : s.notes) {
        out += n.is_tap() ? "tap " : n.is_directional() ? "dir " : n.slide()->is_guide ? "guide " : "slide ";
        out += n.bar.to_string() + " l" + std::to_string(n.lane) + " w" + std::to_string(n.width) + " t" +
               std::to_string(n.note_type);
        if (n.is_slide()) out += " c" + std::to_string(n.slide()->channel);
        out += "\n";
    }
    return out;
}

TEST(SusReader, NothingRecognised) {
    for (const char* text : {"", "\n\n", "hello\n# title x\n#TITLE\n#TITLE:x\n#HISPEED 01\n#00040:1111\n"}) {
        Score s = read_sus(text);
        EXPECT_TRUE(s.notes.empty()) << text;
        EXPECT_TRUE(s.events.empty()) << text;
        EXPECT_TRUE(s.active_notes.empty()) << text;
        EXPECT_EQ(s.meta, Meta{}) << text;
    }
}

TEST(SusReader, LineEndsLeadingSpaceAndByteOrderMark) {
    const std::string lf = "#TITLE \"Song\"\n#BPM01: 120\n#00008:01\n#00012:1010\n#00113:12";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string spaced;
    for (char c : lf) spaced += c == '\n' ? std::string("\n  \t") : std::string(1, c);

    Score a = read_sus(lf);
    EXPECT_EQ(a.meta.title, "Song");
    EXPECT_EQ(Events(a), "0. bpm=120.\n");
    EXPECT_EQ(Notes(a), "tap 0. l2 w0 t1\ntap 1/2 l2 w0 t1\ntap 1. l3 w2 t1\n");
    for (const std::string& text : {crlf, "  " + spaced, lf + "\r\n"}) {
        Score b = read_sus(text);
        EXPECT_EQ(b.meta, a.meta) << text;
        EXPECT_EQ(Events(b), Events(a)) << text;
        EXPECT_EQ(Notes(b), Notes(a)) << text;
    }

    // A byte-order mark makes the first line Other; the rest reads.
    Score bom = read_sus("\xEF\xBB\xBF#TITLE x\n#ARTIST y\n");
    EXPECT_FALSE(bom.meta.title.has_value());
    EXPECT_EQ(bom.meta.artist, "y");
}

TEST(SusReader, NoteChannelsAndSteps) {
    Score s = read_sus(
        "#00012:10102\n"             // odd count: steps at 0 and 2/5
        "#00113:1 1 1 1\n"           // three pairs of "1 ": width 0
        "#00514:00001000\n"          // 3rd of 4 pairs of measure 5
        "#0021a:3c\n"                // lane 10, type 3, width 12
        "#00354:00000000\n"          // all empty steps
        "#00032z:10002000\n"         // slide channel 35
        "#00093z:1020\n"             // guide channel 35
        "#٠٠٤12:20\n");              // non-ASCII digits: measure 0
    EXPECT_EQ(Notes(s),
              "tap 0. l2 w0 t1\n"
              "slide 0. l2 w0 t1 c35\n"
              "guide 0. l3 w0 t1 c35\n"
              "tap 0. l2 w0 t2\n"
              "tap 2/5 l2 w0 t1\n"
              "slide 1/2 l2 w0 t2 c35\n"
              "guide 1/2 l3 w0 t2 c35\n"
              "tap 1. l3 w0 t1\n"
              "tap 1.+2/7 l3 w0 t1\n"
              "tap 1.+4/7 l3 w0 t1\n"
              "tap 2. l10 w12 t3\n"
              "tap 5.+1/2 l4 w0 t1\n");
    EXPECT_EQ(s.active_notes.size(), 10u);  // both taps under the first slide point merge into it
}

TEST(SusReader, DirectionalAndMarkersGoThroughAssembly) {
    Score s = read_sus("#00052:3121\n#00012:2100\n#00010:10\n");
    EXPECT_EQ(Notes(s), "dir 0. l2 w1 t3\ntap 0. l2 w1 t2\ntap 0. l0 w0 t1\ndir 1/2 l2 w1 t2\n");
    EXPECT_EQ(s.active_notes, (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(s.notes[0].directional()->tap, 1u);
    EXPECT_EQ(Events(s), "0. text=SKILL\n");
}

TEST(SusReader, MeasureLengths) {
    Score s = read_sus(
        "#00002:3\n#00102:abc\n#00202:-2\n#00302:+7\n#00402:\n#00502:1.5\n#99902: 6 \n"
        "#١٢٣02:5\n#00602:99999999999999999999\n");
    EXPECT_EQ(Events(s),
              "0. len=3.\n0. len=5.\n1. len=4.\n2. len=-2.\n3. len=7.\n4. len=4.\n5. len=4.\n6. len=4.\n999. len=6.\n");
}

TEST(SusReader, TempoDefinitionsApplyInTextOrder) {
    // A change above its definition yields nothing; the same lines the other way round do.
    EXPECT_EQ(Events(read_sus("#00008:01\n#BPM01:120\n")), "");
    EXPECT_EQ(Events(read_sus("#BPM01:120\n#00008:01\n")), "0. bpm=120.\n");
    // A redefinition applies to later changes only; bpm01 is no definition.
    EXPECT_EQ(Events(read_sus("#BPM01:120\n#00008:01\n#BPM01:150\n#bpm01:90\n#00108:0001\n")),
              "0. bpm=120.\n1.+1/2 bpm=150.\n");
    // Ids are base 36, any case; values read as fractions or decimals.
    EXPECT_EQ(Events(read_sus("#BPM0z:3/2\n#BPM10:60.5\n#00008:0Z10\n")), "0. bpm=1.+1/2\n1/2 bpm=60.+1/2\n");
    // A tempo definition with id 00 is stored but a 00 step is empty.
    EXPECT_EQ(Events(read_sus("#BPM00:120\n#00008:00\n")), "");
}

TEST(SusReader, TempoDefinitionsThatDoNotRead) {
    // A zero denominator or an overflowing fraction skips the definition: the earlier one stands.
    EXPECT_EQ(Events(read_sus("#BPM01:120\n#BPM01:1/0\n#00008:01\n")), "0. bpm=120.\n");
    EXPECT_EQ(Events(read_sus("#BPM01:1/0\n#00008:01\n")), "");
    EXPECT_EQ(Events(read_sus("#BPM01:-9223372036854775808/-1\n#00008:01\n")), "");
    EXPECT_EQ(Events(read_sus("#BPM01:120\n#BPM01:abc\n#00008:01\n")), "0. bpm=120.\n");
}

TEST(SusReader, SpeedDefinitions) {
    // Entries anywhere in the value; the speed falls back to 1.0.
    EXPECT_EQ(Events(read_sus("#TIL00:\"0'0:1.0, 4'960:2\"\n#TIL01:'x 1'480:abc, 2'0:-0.5'\n")),
              "0. speed=1\n1.+1/4 speed=1\n2. speed=-0.5\n4.+1/2 speed=2\n");
    // Sorted by (measure, tick) before they are appended: at an equal bar the lower measure comes first.
    EXPECT_EQ(Events(read_sus("#TIL00:\"1'0:2, 0'1920:3\"\n")), "1. speed=3\n1. speed=2\n");
    // HISPEED has no effect; both definitions apply.
    EXPECT_EQ(Events(read_sus("#HISPEED 01\n#TIL00:\"0'0:2\"\n#TIL01:\"1'0:3\"\n")), "0. speed=2\n1. speed=3\n");
    // Unreadable measure and tick numbers read as 0.
    EXPECT_EQ(Events(read_sus("#TIL00:\"٣'٤:2, 99999999999'0:3\"\n")), "0. speed=2\n0. speed=3\n");
}

TEST(SusReader, TicksPerBeat) {
    // REQUEST governs only the speed lines below it.
    EXPECT_EQ(Events(read_sus("#TIL00:\"1'960:2\"\n#REQUEST \"ticks_per_beat 960\"\n#TIL01:\"1'960:3\"\n")),
              "1.+1/4 speed=3\n1.+1/2 speed=2\n");
    // Ignored forms: lower-case name, other value shapes, digits beyond 32 bits.
    for (const char* request : {"#request \"ticks_per_beat 960\"", "#REQUEST ticks_per_beat 960",
                                "#REQUEST \"ticks_per_beat 99999999999\"", "#REQUEST \"ticks_per_beat ٩٦٠\"",
                                "#REQUEST \"mermaid_touch\""}) {
        EXPECT_EQ(Events(read_sus(std::string(request) + "\n#TIL00:\"0'960:2\"\n")), "1/2 speed=2\n") << request;
    }
    // Zero ticks per beat: speed entries have no position and are skipped, the read goes on.
    Score zero = read_sus("#REQUEST \"ticks_per_beat 0\"\n#TIL00:\"0'960:2\"\n#00002:3\n");
    EXPECT_EQ(Events(zero), "0. len=3.\n");
    // A position beyond 64-bit fractions skips that entry alone.
    EXPECT_EQ(Events(read_sus("#REQUEST \"ticks_per_beat 2147483647\"\n"
                              "#TIL00:\"2147483647'1:2, 2147483647'0:3\"\n")),
              "2147483647. speed=3\n");
}

TEST(SusReader, Metadata) {
    Score s = read_sus(
        "#TITLE \"\"\n"           // empty first value is replaced
        "#TITLE \"Song\"\n"
        "#title other\n"          // first non-empty wins
        "#Artist 'Someone'\n"
        "#DESIGNER \"a'\n"        // mismatched quotes stay
        "#WAVEOFFSET 0.25\n"
        "#BASEBPM 0\n"            // 0 counts as empty
        "#BASEBPM 1/0\n"          // does not read, does not fail
        "#BASEBPM 3/2\n"
        "#BASEBPM 200\n"
        "#MOVIEOFFSET -1/4\n"
        "#JAC\u212AET jacket.png\n"  // KELVIN SIGN lower-cases to k
        "#SUBT\u0130TLE nope\n"      // İ lower-cases to i + U+0307: no subtitle command
        "#SUBTITLE:x\n"
        "#GENRE \"\n");          // a lone quote gives the empty text (last: later lines would drop it)
    EXPECT_EQ(s.meta.title, "Song");
    EXPECT_EQ(s.meta.artist, "Someone");
    EXPECT_EQ(s.meta.genre, "");
    EXPECT_EQ(s.meta.designer, "\"a'");
    EXPECT_EQ(s.meta.waveoffset, "0.25");
    EXPECT_EQ(s.meta.basebpm, 1.5);
    EXPECT_EQ(s.meta.movieoffset, -0.25);
    EXPECT_EQ(s.meta.jacket, "jacket.png");
    EXPECT_FALSE(s.meta.subtitle.has_value());
}

TEST(SusReader, MetadataOverlayRules) {
    // Each metadata line is overlaid with the score's record preferred: an empty text or a
    // zero number held so far gives way to the new line's absent field.
    Score s = read_sus("#TITLE \"\"\n#BASEBPM 0\n#ARTIST a\n");
    EXPECT_FALSE(s.meta.title.has_value());
    EXPECT_FALSE(s.meta.basebpm.has_value());
    EXPECT_EQ(s.meta.artist, "a");

    // A value that does not read leaves a held number as it is.
    for (const char* bad : {"1/0", "abc", "", "-9223372036854775808/-1"}) {
        Score t = read_sus(std::string("#BASEBPM 120\n#BASEBPM ") + bad + "\n#MOVIEOFFSET " + bad + "\n");
        EXPECT_EQ(t.meta.basebpm, 120.0) << bad;
        EXPECT_FALSE(t.meta.movieoffset.has_value()) << bad;
    }
}

// Whatever the text, reading returns a score.
TEST(SusReader, ArbitraryTextNeverFails) {
    const char* pieces[] = {"#",   "00",  "08",   "02",   "1",      "3",    "9",    "5",   "BPM", "TIL", ":",
                            " ",   "\n",  "\r",   "'",    "\"",     "/",    "0",    "z",   "é",   "١",   "\xff",
                            "\xe2", "REQUEST \"ticks_per_beat ", "0\"", "9999999999", "-", ".", "e", ","};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int k = 0; k < 40; ++k) text += pieces[pick(rng)];
        EXPECT_NO_THROW(read_sus(text)) << text;
    }
}

}  // namespace

// The SUS grammar's and reader's fast paths (empty steps passed over eight bytes at a time,
// step positions through a gcd table, short decimal readings, plain note lines read into
// compact records and sorted as they are built) against literal readings.
#include <gtest/gtest.h>

#include <random>

#include "core/assemble.h"
#include "readers/sus_grammar.h"
#include "readers/sus_reader.h"

using namespace tavlora;

namespace {

struct Step {
    Fraction position;
    std::string pair;
    friend bool operator==(const Step&, const Step&) = default;
};

// Characters as scalar values, pairs from the start, "00" skipped, position i / n reduced.
std::vector<Step> literal_steps(std::string_view value) {
    std::vector<std::string> chars;
    for (size_t at = 0; at < value.size();) {
        const size_t begin = at;
        utf8::next(value, at);
        chars.emplace_back(value.substr(begin, at - begin));
    }
    const int64_t n = static_cast<int64_t>(chars.size());
    std::vector<Step> out;
    for (int64_t i = 0; i + 1 < n; i += 2) {
        std::string pair = chars[static_cast<size_t>(i)] + chars[static_cast<size_t>(i) + 1];
        if (pair != "00") out.push_back({Fraction::make(i, n), pair});
    }
    return out;
}

std::vector<Step> steps(std::string_view value) {
    std::vector<Step> out;
    for (const auto& s : sus::split_steps(value)) out.push_back({s.position, std::string(s.pair)});
    return out;
}

TEST(SusFastPaths, StepsOfEveryLengthMatchTheLiteralReading) {
    // Mostly zeros, so runs of empty steps start at even and odd offsets; lengths past 128
    // characters leave the gcd table.
    const std::vector<std::string> alphabet = {"0", "0", "0", "0", "0", "1", "2", "a", " ", "é"};
    std::mt19937 rng(7);
    for (size_t length = 0; length <= 300; ++length) {
        for (int round = 0; round < 6; ++round) {
            std::string value;
            const bool ascii = round % 2 == 0;
            for (size_t i = 0; i < length; ++i) value += alphabet[rng() % (ascii ? alphabet.size() - 1 : alphabet.size())];
            ASSERT_EQ(steps(value), literal_steps(value)) << value;
        }
    }
}

TEST(SusFastPaths, DecimalReadingsAroundEighteenDigits) {
    const struct {
        const char* text;
        std::optional<int64_t> v;
    } cases[] = {
        {"999999999999999999", 999999999999999999},
        {"-999999999999999999", -999999999999999999},
        {"+000000000000000000", 0},
        {"1000000000000000000", 1000000000000000000},
        {"99999999999999999x", std::nullopt},
        {"-00000000000000000000000000000000042", -42},
    };
    for (const auto& c : cases) EXPECT_EQ(sus::read_i64(c.text), c.v) << c.text;
}

}  // namespace

namespace {

// ASCII lines are classified byte by byte; a byte from 0x80 on where a class matters takes the
// Unicode path. Both must cut the same name and value.
TEST(SusFastPaths, LinesDecidedByBytesAndByCharacters) {
    using sus::LineKind;
    const struct {
        std::string_view line;
        LineKind kind;
        std::string_view name, value;
    } cases[] = {
        {"#00010:1111", LineKind::Data, "00010", "1111"},
        {"  #00010: \t1111  ", LineKind::Data, "00010", "1111"},
        {"#00010:", LineKind::Data, "00010", ""},
        {"#TITLE \"a:b\"", LineKind::Command, "TITLE", "\"a:b\""},
        {"#TITLE\t\t x", LineKind::Command, "TITLE", "x"},
        {"#TITLE\u3000x", LineKind::Command, "TITLE", "x"},          // Unicode space after the name
        {"#00010:\u3000 11", LineKind::Data, "00010", "11"},         // Unicode space after the colon
        {"#00010: \u00e911", LineKind::Data, "00010", "\u00e911"},   // a letter, not a space
        {"#ab\u00e9c:11", LineKind::Data, "ab\u00e9c", "11"},        // a Unicode word character
        {"#ab\u00e9 x", LineKind::Command, "ab\u00e9", "x"},
        {"#ab-c:11", LineKind::Other, "", "#ab-c:11"},
        {"#:11", LineKind::Other, "", "#:11"},
        {"# TITLE x", LineKind::Other, "", "# TITLE x"},
        {"#TITLE", LineKind::Other, "", "#TITLE"},
        {"#", LineKind::Other, "", "#"},
        {"\u3000#00010:11", LineKind::Data, "00010", "11"},
    };
    for (const auto& c : cases) {
        const sus::SusLine got = sus::classify_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.value, c.value) << c.line;
    }
}

// Five- and six-byte ASCII names are matched byte by byte, in the patterns' order.
TEST(SusFastPaths, ChannelNamesByBytes) {
    using sus::Channel;
    const struct {
        std::string_view name;
        Channel channel;
        std::string_view measure, id;
        char32_t lane, slide;
    } cases[] = {
        {"00102", Channel::MeasureLength, "001", "", 0, 0},
        {"00108", Channel::TempoChange, "001", "", 0, 0},
        {"BPM0z", Channel::TempoDefinition, "", "0z", 0, 0},
        {"TIL01", Channel::SpeedDefinition, "", "01", 0, 0},
        {"0011a", Channel::Tap, "001", "", 'a', 0},
        {"00152", Channel::Directional, "001", "", '2', 0},
        {"0013a1", Channel::Slide, "001", "", 'a', '1'},
        {"0019 z", Channel::Guide, "001", "", ' ', 'z'},
        {"00103", Channel::None, "", "", 0, 0},
        {"0a012", Channel::None, "", "", 0, 0},
        {"bpm01", Channel::None, "", "", 0, 0},
        {"00112a", Channel::None, "", "", 0, 0},
        {"0011", Channel::None, "", "", 0, 0},
        {"001\u0661a", Channel::None, "", "", 0, 0},      // six bytes, five characters: not a six-character name
        {"\u0661\u0662\u06631a", Channel::Tap, "\u0661\u0662\u0663", "", 'a', 0},  // Unicode digits
    };
    for (const auto& c : cases) {
        const sus::ChannelMatch got = sus::match_channel(c.name);
        EXPECT_EQ(got.channel, c.channel) << c.name;
        EXPECT_EQ(got.measure, c.measure) << c.name;
        EXPECT_EQ(got.id, c.id) << c.name;
        EXPECT_EQ(got.lane, c.lane) << c.name;
        EXPECT_EQ(got.slide, c.slide) << c.name;
    }
}

// The notes of a text as the rules read them: every classified line in order, each note step
// appended to the list, then the general assembly sorts, merges and links them.
Score literal_notes(std::string_view text) {
    Score s;
    for (const sus::SusLine& line : sus::split_lines(text)) {
        if (line.kind != sus::LineKind::Data) continue;
        const sus::ChannelMatch ch = sus::match_channel(line.name);
        const bool ascii_measure = ch.measure.size() == 3 && sus::is_ascii(ch.measure);
        const int64_t m = ascii_measure ? std::stoll(std::string(ch.measure)) : 0;
        for (const sus::SusStep& step : sus::split_steps(line.value)) {
            const Fraction bar = Fraction::from_int(m) + step.position;
            const int32_t lane = sus::digit36(ch.lane), type = sus::digit36(step.first), width = sus::digit36(step.second);
            switch (ch.channel) {
                case sus::Channel::Tap: s.notes.push_back(make_tap(bar, lane, width, type)); break;
                case sus::Channel::Directional: s.notes.push_back(make_directional(bar, lane, width, type)); break;
                case sus::Channel::Slide:
                case sus::Channel::Guide:
                    s.notes.push_back(make_slide(bar, lane, width, type, sus::digit36(ch.slide), ch.channel == sus::Channel::Guide));
                    break;
                default: break;
            }
        }
    }
    assemble(s);
    return s;
}

// Notes, links, the active list and the marker events of the two readings agree.
void expect_same_notes(const Score& got, const Score& want, const std::string& text) {
    ASSERT_EQ(got.notes.size(), want.notes.size()) << text;
    for (size_t i = 0; i < got.notes.size(); ++i) {
        const Note& a = got.notes[i];
        const Note& b = want.notes[i];
        ASSERT_TRUE(a.bar == b.bar && a.lane == b.lane && a.width == b.width && a.note_type == b.note_type &&
                    a.kind.index() == b.kind.index())
            << "note " << i << " " << a.bar.to_string() << " vs " << b.bar.to_string() << "\n" << text;
        ASSERT_EQ(a.tap(), b.tap()) << "note " << i << "\n" << text;
        if (const Slide* sa = a.slide()) {
            const Slide* sb = b.slide();
            ASSERT_TRUE(sa->directional == sb->directional && sa->next == sb->next && sa->head == sb->head &&
                        sa->channel == sb->channel && sa->is_guide == sb->is_guide)
                << "note " << i << "\n" << text;
        }
    }
    ASSERT_EQ(got.active_notes, want.active_notes) << text;
    std::vector<Event> markers;
    for (const Event& e : got.events) {
        if (e.text) markers.push_back(e);
    }
    ASSERT_EQ(markers, want.events) << text;
}

// A random chart text: note lines mostly measure after measure, sometimes going back, with the
// odd forms that leave the plain path (leading or inner white space, CR LF, non-ASCII values
// and names, lane characters that are no word characters, long values) and many notes
// sharing a bar, lane and width so that merges and the order among equal bars matter.
std::string random_chart(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[rng() % options.size()]);
    };
    std::string text;
    int measure = 0;
    const int lines = 1 + static_cast<int>(rng() % 60);
    for (int l = 0; l < lines; ++l) {
        if (rng() % 4 == 0) measure = rng() % 8 == 0 ? static_cast<int>(rng() % 1000) : measure + 1;
        if (rng() % 10 == 0) measure = static_cast<int>(rng() % 6);
        const int m = measure % 1000;
        std::string name = {static_cast<char>('0' + m / 100), static_cast<char>('0' + m / 10 % 10),
                            static_cast<char>('0' + m % 10)};
        const std::string kind = pick({"1", "1", "5", "3", "9", "0", "8"});
        name += kind;
        name += pick({"2", "3", "3", "4", "d", "0", "f", "A", "-", "\xC3\xA9"});
        if (kind == "3" || kind == "9") name += pick({"0", "1", "1", "z", "_"});
        if (rng() % 40 == 0) name = "\xD9\xA3" + name.substr(1);  // an Arabic-Indic digit
        const size_t length = rng() % 8 == 0 ? 65 + rng() % 80 : rng() % 40;
        std::string value;
        for (size_t i = 0; i < length; ++i) {
            value += rng() % 3 == 0 ? pick({"1", "2", "3", "5", "a", "Z", " ", "0"}) : "0";
        }
        if (rng() % 30 == 0) value += "\xC3\xA9";
        std::string line = (rng() % 20 == 0 ? " #" : "#") + name + pick({":", ":", ": ", ":\t", " "}) + value;
        line += pick({"", "", "", " ", "\t "});
        text += line + (rng() % 10 == 0 ? "\r\n" : "\n");
    }
    return text;
}

TEST(SusFastPaths, PlainNoteLinesReadAsTheLiteralReading) {
    std::vector<std::string> fixed = {
        "",
        "#00012:1111\n#00012:2222\n#00052:1111\n#000321:1212\n#000921:1010",
        // Measures out of order, a lone step, equal bars across lines.
        "#00512:10\n#00013:0010\n#00012:1000\n#00515:13\n#005321:12\n",
        // Values of 64 and 66 characters (table and gcd positions), odd lengths.
        "#00012:" + std::string(62, '0') + "11\n#00013:" + std::string(64, '0') + "11\n#00014:10102\n",
        // Non-ASCII text right after plain values, within the words read from their start.
        "#00012:1111\n\xE6\x97\xA5#00013:22\xC3\xA9\n#00014:3030\n" + std::string(80, '#') + "\n",
    };
    // Every printable ASCII character as a type and a width.
    std::string printable;
    for (char c = '!'; c <= '~'; ++c) printable += c;
    for (size_t at = 0; at < printable.size(); at += 32) {
        fixed.push_back("#00112:" + printable.substr(at, 32) + "\n#00113:" + printable.substr(at + 1, 32) + "\n");
    }
    for (const std::string& text : fixed) expect_same_notes(read_sus(text), literal_notes(text), text);
    std::mt19937 rng(20261213);
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_chart(rng);
        expect_same_notes(read_sus(text), literal_notes(text), text);
    }
}

TEST(SusFastPaths, LongValuesKeepTheirNotes) {
    // A value of 70,000 characters leaves the plain path but its positions still fit the
    // records; one of 140,002 has positions whose denominators pass 16 bits, which send every
    // note to the general list. The notes read before and after take their places either way.
    for (const size_t length : {size_t{70000}, size_t{140002}}) {
        std::string long_value(length, '0');
        long_value.replace(2, 2, "12");
        long_value.replace(length - 2, 2, "13");
        const std::string text = "#00112:1010\n#00013:" + long_value + "\n#00012:1100\n#000321:1010\n";
        const Score got = read_sus(text);
        expect_same_notes(got, literal_notes(text), "value of " + std::to_string(length));
        EXPECT_EQ(got.notes.size(), 7u) << length;
    }
}

}  // namespace

// The chart JSON reader takes what it needs in one pass over the text, without the document's
// tree. Two properties tie it to the tree: a document reads exactly as the document that the
// tree describes with only the last of each repeated key kept (members in any order), and a
// malformed text fails with the tree parser's own message.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/checked.h"
#include "readers/chart_json.h"
#include "text/json.h"

using namespace tavlora;

namespace {

// ---- Random chart-like documents, with the odd shapes a one-pass reader can get wrong ----

class DocumentMaker {
public:
    explicit DocumentMaker(uint64_t seed) : rng_(seed) {}

    std::string document() {
        std::vector<Member> members;
        if (chance(70)) members.push_back({"chart", [this] { return chance(80) ? container() : scalar(); }});
        if (chance(40)) members.push_back({"NoteList", [this] { return notes(); }});
        if (chance(30)) members.push_back({"MusicScoreEventDataList", [this] { return events(); }});
        if (chance(40)) members.push_back({"userCustomMusicScoreInfoJson", [this] { return info(); }});
        for (const char* key : {"title", "musicDifficultyType", "playLevel", "musicId"}) {
            if (chance(40)) members.push_back({key, [this] { return scalar(); }});
        }
        if (chance(20)) members.push_back({"other", [this] { return container(); }});
        return object(members);
    }

private:
    // A key and the maker of its value.
    struct Member {
        std::string key;
        std::function<std::string()> value;
    };

    bool chance(int percent) { return pick(100) < percent; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // The key, now and then with an escape that decodes to the same text, and white space.
    std::string member_text(const std::string& key, const std::string& value) {
        std::string written = key;
        if (chance(15)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(key[0]));
            written = escaped + key.substr(1);
        }
        return space() + "\"" + written + "\"" + space() + ":" + space() + value;
    }

    // White space is empty four times in five, otherwise a space or a newline, tab and space; it
    // goes around keys, colons and closing braces.
    std::string space() { return chance(20) ? (chance(50) ? " " : "\n\t ") : ""; }

    // Members in the given order; now and then a key is also written earlier, with a value of
    // its own, which the later one must replace.
    std::string object(const std::vector<Member>& members) {
        // The early copy goes at a random place among the texts already written, possibly first,
        // but always before the copy pushed after it. For example, texts [a, b] and key "title"
        // with pick(3) giving 1 become [a, title, b, title], and the second title's value must
        // win.
        std::vector<std::string> texts;
        for (const Member& m : members) {
            if (chance(15)) {
                const size_t at = static_cast<size_t>(pick(static_cast<int>(texts.size()) + 1));
                // m.value() is called again for each copy, so the two copies of a key usually
                // carry different values.
                texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at), member_text(m.key, m.value()));
            }
            texts.push_back(member_text(m.key, m.value()));
        }
        std::string out = "{";
        // Commas go only between members, so an empty member list gives "{", optional white space
        // and "}".
        for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + texts[i];
        return out + space() + "}";
    }

    std::string array(const std::vector<std::string>& items) {
        std::string out = "[";
        // White space may precede each item but never the closing bracket.
        for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + space() + items[i];
        return out + "]";
    }

    std::string container() {
        std::vector<Member> members;
        // The lists inside a container are a scalar one time in ten, so the reader meets list keys
        // whose values are not arrays.
        if (chance(80)) members.push_back({"NoteList", [this] { return chance(90) ? notes() : scalar(); }});
        if (chance(60)) {
            members.push_back({"MusicScoreEventDataList", [this] { return chance(90) ? events() : scalar(); }});
        }
        if (chance(20)) members.push_back({"title", [this] { return scalar(); }});
        return object(members);
    }

    // Integers in a small range, so that ids repeat and chains meet, written in every form the
    // integer reading knows, and values of other types.
    std::string integer(int low, int high) {
        // v lies in [low, high], both ends included.
        const int v = low + pick(high - low + 1);
        // Cases 0 to 3 each come one time in twelve and plain digits eight times in twelve. The
        // rest are a quoted number, a number with ".0", null or true, or the number wrapped in an
        // array or object.
        switch (pick(12)) {
            case 0: return "\"" + std::to_string(v) + "\"";
            case 1: return std::to_string(v) + ".0";
            case 2: return chance(50) ? "null" : "true";
            case 3: return chance(50) ? "[" + std::to_string(v) + "]" : "{\"v\":" + std::to_string(v) + "}";
            default: return std::to_string(v);
        }
    }

    std::string flag() {
        // The flag values mix JSON booleans, 0 and 1, quoted spellings of varied case, another
        // word and null.
        static const char* const kFlags[] = {"true", "false", "1", "0", "\"1\"", "\"true\"", "\"True\"", "\"no\"", "null"};
        return kFlags[pick(9)];
    }

    std::string scalar() {
        // The scalars include a number too large for 64-bit integers, a string with an escaped
        // non-ASCII character and an escaped quote, empty containers, and a string holding an
        // object's text.
        static const char* const kScalars[] = {"\"Song\"", "12", "-3", "2.50", "1e21", "true", "null", "\"\\u00e9\\\"\"",
                                               "[]", "{}", "\"{\\\"title\\\":\\\"Inner\\\"}\"", "0.1"};
        return kScalars[pick(12)];
    }

    std::string info() {
        // An info value is a real object, a string whose content is a JSON object, a string whose
        // content is cut short, or a plain scalar.
        switch (pick(4)) {
            case 0: return object({{"title", [this] { return scalar(); }}, {"x", [this] { return scalar(); }}});
            case 1: return "\"{\\\"title\\\": \\\"Embedded\\\", \\\"x\\\": [1]}\"";
            case 2: return "\"{\\\"title\\\": 5\"";  // embedded text that does not parse
            default: return scalar();
        }
    }

    std::string note() {
        // One note in twenty is not an object at all.
        if (chance(5)) return scalar();
        std::vector<Member> members;
        if (chance(90)) members.push_back({"id", [this] { return integer(1, 12); }});
        if (chance(85)) members.push_back({"ticks", [this] { return integer(-480, 4 * 1920); }});
        for (const char* key : {"laneStart", "laneEnd"}) {
            if (chance(85)) members.push_back({key, [this] { return integer(-1, 12); }});
        }
        if (chance(85)) {
            // Sixty percent of categories are one of the digits 0, 3, 4 or 8 written bare; the
            // rest take any integer form from 0 to 14.
            members.push_back({"category", [this] { return chance(60) ? std::string(1, "0348"[pick(4)]) : integer(0, 14); }});
        }
        for (const char* key : {"type", "noteBaseType", "direction", "noteLineType"}) {
            if (chance(85)) members.push_back({key, [this] { return integer(0, 14); }});
        }
        if (chance(60)) {
            members.push_back({"previousConnectionId", [this] { return chance(50) ? "-1" : integer(-1, 12); }});
        }
        if (chance(60)) members.push_back({"nextConnectionId", [this] { return integer(-1, 12); }});
        // Both capitalisations of the connection flags are written, each present or absent on its
        // own.
        for (const char* key : {"IsConnectedFirst", "isConnectedFirst", "IsConnectedLast", "isConnectedLast", "isSkip"}) {
            if (chance(30)) members.push_back({key, [this] { return flag(); }});
        }
        if (chance(10)) members.push_back({"extra", [this] { return container(); }});
        // Shuffling with the same engine keeps member order a function of the seed while letting
        // fields come in any order.
        std::shuffle(members.begin(), members.end(), rng_);
        return object(members);
    }

    std::string notes() {
        std::vector<std::string> items;
        // A list holds 0 to 13 notes, and an empty one is written "[]".
        for (int n = pick(14); n > 0; --n) items.push_back(note());
        return array(items);
    }

    std::string event() {
        if (chance(5)) return scalar();
        std::vector<Member> members;
        if (chance(85)) members.push_back({"ticks", [this] { return integer(0, 4 * 1920); }});
        if (chance(60)) members.push_back({"id", [this] { return integer(0, 5); }});
        if (chance(90)) {
            // Event types are mostly 0 or 3, and otherwise any integer form from 0 to 6.
            members.push_back({"eventType", [this] { return chance(80) ? (chance(50) ? "0" : "3") : integer(0, 6); }});
        }
        if (chance(90)) {
            members.push_back({"changeValue", [this] {
                                   // Change values mix plain numbers, a fraction in a string, a
                                   // non-numeric string, null, an array and a numeric string.
                                   static const char* const kValues[] = {"120",  "3",    "\"3/2\"", "2.5", "\"x\"",
                                                                         "null", "6", "[4]",     "\"150\""};
                                   return std::string(kValues[pick(9)]);
                               }});
        }
        std::shuffle(members.begin(), members.end(), rng_);
        return object(members);
    }

    std::string events() {
        std::vector<std::string> items;
        // An event list holds 0 to 5 events.
        for (int n = pick(6); n > 0; --n) items.push_back(event());
        return array(items);
    }

    std::mt19937_64 rng_;
};

// ---- The document a tree describes, written back with each key once ----

void write_text(std::string_view s, std::string& out) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Members are written last first, and a key already written is dropped: the last of each
// repeated key stays, and the order of the others is turned round.
void write_canonical(const json::Value& v, std::string& out) {
    // Each kind is written so that parsing it again gives the same kind and value.
    switch (v.kind()) {
        case json::Kind::Null: out += "null"; break;
        case json::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case json::Kind::U64: out += std::to_string(v.as_u64()); break;
        case json::Kind::I64: out += std::to_string(v.as_i64()); break;
        case json::Kind::F64: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_f64());
            std::string text(buf, r.ptr);
            // to_chars writes the shortest text that reads back to the same double, but 2.0 comes
            // out as "2", which would parse as an integer. Appending ".0" keeps it a double, while
            // a form such as "1e+21" already has an 'e' and stays as it is.
            if (text.find_first_of(".e") == std::string::npos) text += ".0";  // stays a double
            out += text;
            break;
        }
        case json::Kind::String: write_text(v.string(), out); break;
        case json::Kind::Array: {
            out += '[';
            bool first = true;
            for (const json::Value& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_canonical(item, out);
            }
            out += ']';
            break;
        }
        case json::Kind::Object: {
            out += '{';
            std::set<std::string> written;
            const json::Object& members = v.as_object();
            // Walking from the end means the first time a key is met is its last occurrence, and
            // any earlier copy fails the insert and is skipped. For example, members a:1, b:2, a:3
            // are written {"a":3,"b":2}.
            for (auto it = members.rbegin(); it != members.rend(); ++it) {
                if (!written.insert(it->key).second) continue;
                // The set holds exactly one key after the first member is written, so a comma
                // precedes every later member.
                if (written.size() > 1) out += ',';
                write_text(it->key, out);
                out += ':';
                write_canonical(it->value, out);
            }
            out += '}';
            break;
        }
    }
}

std::string notes_text(const Score& s) {
    std::string out;
    for (const Note& n : s.notes) {
        // Taps are tested first, then directional notes, and every other note counts as a slide.
        out += n.is_tap() ? "tap " : n.is_directional() ? "dir " : "slide ";
        out += n.bar.to_string() + " l" + std::to_string(n.lane) + " w" + std::to_string(n.width) + " t" +
               std::to_string(n.note_type);
        // The channel and guide mark are written only for notes with a slide.
        if (const Slide* sl = n.slide()) out += " c" + std::to_string(sl->channel) + (sl->is_guide ? " guide" : "");
        out += "\n";
    }
    return out;
}

// Everything a read gives: the score, the error or the internal failure.
std::string outcome(const std::string& text) {
    // Every result becomes one string, so two texts are compared with a single equality.
    try {
        auto result = read_chart_json(text);
        if (const ScoreJsonError* e = std::get_if<ScoreJsonError>(&result)) {
            // Errors carry a prefix naming their kind, so a JSON error and an object error with
            // the same text still differ.
            return std::string(e->kind == ScoreJsonError::Kind::Json ? "json: " : "object: ") + e->text;
        }
        const Score& s = std::get<Score>(result);
        std::string out = notes_text(s);
        for (const Event& e : s.events) {
            out += "event " + e.bar.to_string() + (e.bpm ? " bpm " + e.bpm->to_string() : "") +
                   (e.bar_length ? " len " + e.bar_length->to_string() : "") + (e.text ? " " + *e.text : "") + "\n";
        }
        // Each of the four metadata fields is written between angle brackets when set and as
        // "absent" otherwise, so an empty value differs from a missing one.
        for (auto field : {&Meta::title, &Meta::difficulty, &Meta::playlevel, &Meta::songid}) {
            out += (s.meta.*field ? "<" + *(s.meta.*field) + ">" : "absent") + "\n";
        }
        return out;
    } catch (const InternalFailure& f) {
        return std::string("failure: ") + f.what();
    }
}

TEST(ChartJsonOnePass, ReadsAsTheTreeWithTheLastOfEachKey) {
    int with_slides = 0, with_taps = 0;
    for (uint64_t seed = 1; seed <= 1500; ++seed) {
        // Each seed gives a well-formed document, so the tree parse must succeed, and the message
        // shows the text and the parser's error otherwise.
        const std::string text = DocumentMaker(seed).document();
        auto tree = json::parse(text);
        const json::Value* root = std::get_if<json::Value>(&tree);
        ASSERT_NE(root, nullptr) << text << "\n" << std::get<json::Error>(tree).text;
        std::string canonical;
        // The canonical text turns member order round and drops earlier copies of keys, so
        // agreement shows the reader depends on neither.
        write_canonical(*root, canonical);
        const std::string got = outcome(text);
        ASSERT_EQ(got, outcome(canonical)) << "document: " << text << "\ncanonical: " << canonical;
        // These counts make sure the comparisons were not mostly between empty scores.
        if (got.find("slide") != std::string::npos) ++with_slides;
        if (got.find("tap") != std::string::npos) ++with_taps;
    }
    // Many documents give taps, and slides.
    EXPECT_GT(with_slides, 200);
    EXPECT_GT(with_taps, 500);
}

TEST(ChartJsonOnePass, MalformedTextFailsWithTheTreeParsersMessage) {
    // A separate engine picks the edit position and byte, so the mutation does not disturb the
    // documents made from each seed.
    std::mt19937_64 rng(77);
    // The inserted byte is drawn from characters that matter to JSON syntax, plus a space, a
    // letter and digits.
    const std::string bytes = "{}[],:\"\\ x0-.e\n1";
    int malformed = 0;
    for (uint64_t seed = 1; seed <= 1500; ++seed) {
        std::string text = DocumentMaker(seed).document();
        // A non-empty text keeps the upper bound text.size() - 1 of the distribution valid.
        if (text.empty()) continue;
        const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
        // The seed modulo 3 chooses among cutting the text at the position, deleting the byte
        // there and inserting a byte there; cutting at 0 leaves an empty text.
        switch (seed % 3) {
            case 0: text.resize(at); break;
            case 1: text.erase(at, 1); break;
            default: text.insert(at, 1, bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng)]);
        }
        auto tree = json::parse(text);
        const std::string got = outcome(text);
        // Where the tree parser rejects the text, the reader must fail with the same message after
        // the "json: " prefix.
        if (const json::Error* e = std::get_if<json::Error>(&tree)) {
            ++malformed;
            EXPECT_EQ(got, "json: " + e->text) << text;
        } else if (!std::get<json::Value>(tree).is_object()) {
            // A text that parses but whose root is not an object must give exactly this object
            // error.
            EXPECT_EQ(got, "object: expected a JSON object") << text;
        } else {
            // Otherwise the reader may succeed or fail with an object error, but rfind from
            // position 0 checks that the outcome never starts with "json: ".
            EXPECT_EQ(got.rfind("json: ", 0), std::string::npos) << text;
        }
    }
    // At least 800 of the 1500 edited texts must be malformed, so the message check above runs
    // often.
    EXPECT_GT(malformed, 800);
}

// The (ticks, id) order agrees with a plain stable sort, for keys drawn from few values (many
// ties), from the whole 64-bit range and from around its ends.
TEST(ChartJsonOrder, AgreesWithAStableSort) {
    using chart_json_detail::Ordered;
    std::mt19937_64 rng(11);
    const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, -256, -1, 0, 1, 255, 256, INT64_MAX - 1, INT64_MAX};
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 0 to 199, the empty vector included.
        const size_t size = static_cast<size_t>(rng() % 200);
        auto key = [&]() -> int64_t {
            switch (round % 3) {
                // The first kind of round draws keys from -480, 0, 480, 960 and 1440, giving many
                // ties. The second draws from the whole range, and the third from the extremes
                // listed above.
                case 0: return static_cast<int64_t>(rng() % 5) * 480 - 480;
                case 1: return static_cast<int64_t>(rng());
                default: return extremes[rng() % std::size(extremes)];
            }
        };
        std::vector<Ordered> order;
        // The braced list is evaluated left to right, so ticks is drawn before id. The index
        // records each element's first place.
        for (size_t i = 0; i < size; ++i) order.push_back(Ordered{key(), key(), static_cast<uint32_t>(i)});
        std::vector<Ordered> expected = order;
        // stable_sort keeps elements with equal ticks and id in their first order, so matching
        // indices place by place check stability as well as order.
        std::stable_sort(expected.begin(), expected.end(), [](const Ordered& a, const Ordered& b) {
            return a.ticks != b.ticks ? a.ticks < b.ticks : a.id < b.id;
        });
        // The sort works in place on the vector it is given.
        chart_json_detail::sort_by_ticks_and_id(order);
        ASSERT_EQ(order.size(), expected.size());
        for (size_t i = 0; i < size; ++i) {
            ASSERT_EQ(order[i].index, expected[i].index) << "round " << round << " place " << i;
        }
    }
}

}  // namespace

// Small helpers for the drawing tests: chart builders, element pickers and an XML
// well-formedness checker.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/assemble.h"
#include "core/score.h"
#include "drawing/options.h"
#include "score_test_util.h"

namespace tavlora::drawing_test {

// The score builders serve the drawing tests under this namespace too.
using namespace score_test;

inline size_t count(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    // The search resumes past each match, so matches do not overlap: "aa" occurs twice in "aaaa".
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// substr clamps to the size of s, so a prefix longer than s compares unequal.
inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
inline bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Opening tags "<tag ...>" or "<tag .../>" in document order.
inline std::vector<std::string> elements(std::string_view svg, std::string_view tag) {
    std::vector<std::string> out;
    // The trailing space keeps "<g" from matching "<gradient", but it also leaves out tags with no
    // attributes, such as "<g>".
    const std::string open = "<" + std::string(tag) + " ";
    for (size_t at = svg.find(open); at != std::string_view::npos; at = svg.find(open, at + 1)) {
        // The match runs to the first '>', so a self-closing tag keeps its "/>".
        size_t close = svg.find('>', at);
        out.emplace_back(svg.substr(at, close - at + 1));
    }
    return out;
}

inline std::vector<std::string> elements_matching(std::string_view svg, std::string_view tag,
                                                  std::string_view fragment) {
    std::vector<std::string> out;
    // The vector from elements is a temporary that lives through the loop, so its strings can be
    // moved out.
    for (std::string& e : elements(svg, tag)) {
        if (e.find(fragment) != std::string::npos) out.push_back(std::move(e));
    }
    return out;
}

inline std::vector<std::string> elements_with_class(std::string_view svg, std::string_view tag,
                                                    std::string_view cls) {
    // Only an exact class value matches: class="a b" is not found for cls "a".
    return elements_matching(svg, tag, "class=\"" + std::string(cls) + "\"");
}

// The raw (escaped) value of an attribute of one element, "" when absent.
inline std::string attr(std::string_view element, std::string_view name) {
    // The leading space keeps name "x" from matching inside "dx=\"". Entities in the value are
    // left as written.
    const std::string key = " " + std::string(name) + "=\"";
    size_t at = element.find(key);
    if (at == std::string_view::npos) return "";
    at += key.size();
    return std::string(element.substr(at, element.find('"', at) - at));
}

// Raw contents of the text elements of a class.
inline std::vector<std::string> texts_with_class(std::string_view svg, std::string_view cls) {
    std::vector<std::string> out;
    // The marker ends in '>', so only elements whose class is the last attribute and that are not
    // self-closing are found.
    const std::string marker = "class=\"" + std::string(cls) + "\">";
    for (size_t at = svg.find(marker); at != std::string_view::npos; at = svg.find(marker, at + 1)) {
        size_t begin = at + marker.size();
        // rfind finds the '<' of the tag holding the marker; tags other than text are skipped.
        if (svg.substr(svg.rfind('<', at), 6) != "<text ") continue;
        // Contents run to the first "</text>", so any nested markup comes back raw.
        out.emplace_back(svg.substr(begin, svg.find("</text>", begin) - begin));
    }
    return out;
}

inline std::string image_element(std::string_view name, std::string_view x, std::string_view y, std::string_view w,
                                  std::string_view h) {
    // Builds the exact text expected in the output, attributes in the order href, x, y, width,
    // height.
    return "<image href=\"" + std::string(drawing::kDefaultNoteHost) + "/" + std::string(name) + ".png\" x=\"" +
           std::string(x) + "\" y=\"" + std::string(y) + "\" width=\"" + std::string(w) + "\" height=\"" +
           std::string(h) + "\"/>";
}

// Plain taps on every whole bar from 0 to last; no events (120 BPM, 4/4).
inline Score chart_with_notes_up_to(int64_t last) {
    Score s;
    // The second argument cycles through 2 to 13, so bar 12 gets 2 again.
    for (int64_t b = 0; b <= last; ++b) s.notes.push_back(make_tap(F(b), 2 + static_cast<int32_t>(b % 12), 1, 1));
    assemble(s);
    return s;
}

// Every note kind and code, every event kind, markers and awkward texts.
inline Score everything_chart() {
    Score s;
    // The metadata mixes bytes below 0x20 other than tab, LF and CR, which xml_char rejects, with
    // characters that must be escaped in XML text and attributes.
    s.meta.title = std::string("T\x01tle <&> \"q\" \xEF\xBF\xBF");
    s.meta.artist = "Art\x1F";
    s.meta.difficulty = "expert\x02";
    // The literal is split because "\x0B9" would read as one hex escape taking in the 9.
    s.meta.playlevel = "2\x0B" "9";
    s.meta.jacket = "j.png?a=<1>&b=\"2\"";
    s.events = {bpm_event(F(0), F(120)),       bar_length_event(F(0), F(4)),   section_event(F(0), "Intro"),
                speed_event(F(2), 1.5),        text_event(F(5, 2), "A \x02 & <B>"), bpm_event(F(9, 2), F(291, 2)),
                speed_event(F(16, 3), 0.75),   bar_length_event(F(6), F(3)),   section_event(F(7), "Verse \"1\" & <2>")};
    // No builder sets sentence_length, so this event is filled in directly.
    Event sentence;
    sentence.bar = F(1);
    sentence.sentence_length = 8;
    s.events.push_back(sentence);

    // Taps of every code, flicks of every code alone and on taps.
    for (int32_t code = 0; code <= 8; ++code) s.notes.push_back(make_tap(F(code, 4), 2 + code, 2, code));
    for (int32_t code = 0; code <= 6; ++code) {
        Fraction bar = F(8 + code, 4);
        s.notes.push_back(make_directional(bar, 2 + code, 3, code));
        s.notes.push_back(make_directional(bar + F(1, 8), 3 + code, 2, code));
        // The tap's code alternates by parity: even codes give 2, odd codes give 5.
        s.notes.push_back(make_tap(bar + F(1, 8), 3 + code, 2, code % 2 == 0 ? 2 : 5));
    }
    // A slide: start with a curve flick, relays ridden and ending segments, an invisible relay,
    // a code 0 point, a trace relay, and an end with a diagonal flick on a critical tap.
    const int32_t ch = 4;
    s.notes.push_back(make_slide(F(4), 3, 3, 1, ch, false));
    s.notes.push_back(make_directional(F(4), 3, 3, 2));
    s.notes.push_back(make_slide(F(17, 4), 4, 3, 3, ch, false));
    s.notes.push_back(make_tap(F(17, 4), 4, 3, 1));
    s.notes.push_back(make_slide(F(9, 2), 6, 2, 3, ch, false));
    s.notes.push_back(make_directional(F(9, 2), 6, 2, 5));
    s.notes.push_back(make_slide(F(19, 4), 7, 2, 5, ch, false));
    s.notes.push_back(make_slide(F(5), 8, 2, 0, ch, false));
    s.notes.push_back(make_slide(F(21, 4), 8, 3, 3, ch, false));
    s.notes.push_back(make_tap(F(21, 4), 8, 3, 6));
    s.notes.push_back(make_slide(F(13, 2), 9, 3, 2, ch, false));
    s.notes.push_back(make_directional(F(13, 2), 9, 3, 4));
    s.notes.push_back(make_tap(F(13, 2), 9, 3, 2));
    // A slide that crosses several columns, and a hidden end.
    s.notes.push_back(make_slide(F(1), 10, 2, 1, 7, false));
    s.notes.push_back(make_slide(F(11), 11, 2, 2, 7, false));
    s.notes.push_back(make_tap(F(11), 11, 2, 7));
    // Guides: a critical start, a relay with a flick, an end with a flick.
    s.notes.push_back(make_slide(F(7), 2, 4, 1, 2, true));
    s.notes.push_back(make_tap(F(7), 2, 4, 2));
    s.notes.push_back(make_slide(F(15, 2), 3, 4, 3, 2, true));
    s.notes.push_back(make_directional(F(15, 2), 3, 4, 6));
    s.notes.push_back(make_slide(F(8), 5, 4, 2, 2, true));
    s.notes.push_back(make_directional(F(8), 5, 4, 3));
    s.notes.push_back(make_tap(F(8), 5, 4, 5));
    s.notes.push_back(make_slide(F(9), 2, 2, 1, 3, true));
    s.notes.push_back(make_slide(F(10), 2, 2, 2, 3, true));
    // Markers: skills, fever chance and super fever.
    s.notes.push_back(make_tap(F(2), 0, 1, 1));
    s.notes.push_back(make_tap(F(3), 15, 1, 1));
    s.notes.push_back(make_tap(F(7, 2), 15, 1, 2));
    s.notes.push_back(make_tap(F(9), 0, 1, 1));
    s.notes.push_back(make_tap(F(12), 4, 1, 1));
    // assemble runs once, after every note and event is in place.
    assemble(s);
    return s;
}

namespace detail {

// Only ASCII name characters are accepted, so a non-ASCII tag or attribute name fails.
inline bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
inline bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The Char production of XML 1.0: the only controls allowed are tab, LF and CR, and U+FFFE, U+FFFF
// and surrogates are excluded.
inline bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Single forward pass: i is the cursor into s, and error holds the first failure with the byte
// offset where it was met.
struct Checker {
    std::string_view s;
    size_t i = 0;
    std::string error;

    bool fail(const std::string& what) {
        error = what + " at byte " + std::to_string(i);
        return false;
    }

    bool name(std::string& out) {
        size_t from = i;
        if (i >= s.size() || !name_start(s[i])) return fail("expected a name");
        while (i < s.size() && name_char(s[i])) ++i;
        out.assign(s.substr(from, i - from));
        return true;
    }

    // Character data or an attribute value up to one of `stops`: valid UTF-8, XML characters
    // only, and every '&' starting a known or numeric reference.
    bool chars(std::string_view stops) {
        while (i < s.size() && stops.find(s[i]) == std::string_view::npos) {
            if (s[i] == '&') {
                // A reference runs to the next ';'. "&#x4A;" gives ref "#x4A" with hex digits "4A"
                // and passes; "&#;" has a ref of size 1 and fails, as does "&#x;" with no digits.
                size_t semi = s.find(';', i);
                if (semi == std::string_view::npos) return fail("unterminated reference");
                std::string_view ref = s.substr(i + 1, semi - i - 1);
                bool ok = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
                if (!ok && ref.size() > 1 && ref[0] == '#') {
                    bool hex = ref[1] == 'x';
                    std::string_view digits = ref.substr(hex ? 2 : 1);
                    ok = !digits.empty();
                    for (char c : digits) {
                        ok = ok && ((c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))));
                    }
                }
                if (!ok) return fail("bad reference &" + std::string(ref) + ";");
                i = semi + 1;
                continue;
            }
            std::string_view rest = s.substr(i);
            char32_t c = 0;
            size_t len = 0;
            // An ASCII byte always decodes, so only non-ASCII bytes can fail here.
            if (!decode(rest, c, len)) return fail("malformed UTF-8");
            if (!xml_char(c)) return fail("character not allowed in XML");
            i += len;
        }
        return true;
    }

    static bool decode(std::string_view t, char32_t& c, size_t& len) {
        unsigned char b = static_cast<unsigned char>(t[0]);
        if (b < 0x80) {
            c = b;
            len = 1;
            return true;
        }
        // Leads 0x80 to 0xC1 give length 0: stray continuation bytes and overlong two-byte forms.
        len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (len == 0 || len > 4 || t.size() < len) return false;
        c = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(t[k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        // The minimum per length rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and
        // fails.
        const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        return c >= min[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }

    bool run() {
        std::vector<std::string> open;
        bool root_done = false;
        while (i < s.size()) {
            if (s[i] != '<') {
                // Any byte outside the root fails, white space included, so a newline before or
                // after the root element is an error.
                if (open.empty()) return fail("text outside the root element");
                if (!chars("<")) return false;
                continue;
            }
            ++i;
            // A declaration, comment or doctype also fails below, since '?' and '!' cannot start a
            // name.
            if (i < s.size() && s[i] == '/') {
                ++i;
                std::string n;
                if (!name(n)) return false;
                if (i >= s.size() || s[i] != '>') return fail("bad end tag");
                ++i;
                if (open.empty() || open.back() != n) return fail("mismatched end tag </" + n + ">");
                open.pop_back();
                if (open.empty()) root_done = true;
                continue;
            }
            // Once the root has closed, any further start tag fails.
            if (root_done) return fail("second root element");
            std::string n;
            if (!name(n)) return false;
            std::set<std::string> seen;
            while (true) {
                if (i >= s.size()) return fail("unterminated tag");
                if (s[i] == '>' || s.substr(i, 2) == "/>") break;
                // Exactly one space must come before each attribute; a tab or newline there fails.
                if (s[i] != ' ') return fail("expected a space before an attribute");
                ++i;
                std::string a;
                if (!name(a)) return false;
                if (!seen.insert(a).second) return fail("repeated attribute " + a);
                if (s.substr(i, 2) != "=\"") return fail("attribute value not quoted");
                i += 2;
                if (!chars("\"<")) return false;
                // chars stops at '"', '<' or the end; only a closing quote lets the attribute
                // through.
                if (i >= s.size() || s[i] != '"') return fail("'<' in an attribute value");
                ++i;
            }
            // The loop broke on '>' or at the start of "/>", so s[i] is '>' or '/'.
            if (s[i] == '>') {
                ++i;
                open.push_back(n);
            } else {
                i += 2;
                // A self-closing tag with nothing open is the whole root.
                if (open.empty()) root_done = true;
            }
        }
        if (!open.empty()) return fail("unclosed <" + open.back() + ">");
        if (!root_done) return fail("no root element");
        return true;
    }
};

}  // namespace detail

// Balanced tags, one root, quoted and unrepeated attributes, known entities, valid UTF-8 and
// no characters that XML 1.0 forbids. (The subset of XML that the renderer writes.)
inline bool well_formed(std::string_view text, std::string* error) {
    detail::Checker c{text, 0, {}};
    bool ok = c.run();
    // On success, error stays empty.
    if (error != nullptr) *error = c.error;
    return ok;
}

}  // namespace tavlora::drawing_test

// What must hold for every value the fuzz targets get back. A broken check prints what
// broke and aborts, which libFuzzer reports as a crash with the input saved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/score.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/page.h"
#include "drawing_test_util.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace tavlora::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "\n==== invariant broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                 \
    do {                                                                 \
        if (!(cond)) ::tavlora::fuzz::broken(#cond, __FILE__, __LINE__); \
    } while (0)

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. Every text that
// reaches the library from Python or from a score file is valid in this sense, so checks
// on the text that comes back (XML, lyric words) only apply to such inputs.
inline bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (len == 0 || b > 0xF4 || i + len > s.size()) return false;
        char32_t c = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < min[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The model's own reading of a marker, kept apart from the library's.
inline bool outside_lanes(const Note& n) { return n.lane < 2 || n.lane > 13; }

inline bool same_place(const Note& a, const Note& b) { return a.bar == b.bar && a.lane == b.lane && a.width == b.width; }

inline bool same_note(const Note& a, const Note& b) {
    if (!same_place(a, b) || a.note_type != b.note_type || a.kind.index() != b.kind.index()) return false;
    if (const Directional* d = a.directional()) return d->tap == b.directional()->tap;
    if (const Slide* s = a.slide()) {
        const Slide* t = b.slide();
        return s->tap == t->tap && s->directional == t->directional && s->next == t->next && s->head == t->head &&
               s->channel == t->channel && s->is_guide == t->is_guide;
    }
    return true;
}

// Field by field, a NaN speed matching a NaN speed.
inline bool same_event(const Event& a, const Event& b) {
    const bool nan_a = a.speed && *a.speed != *a.speed;
    const bool nan_b = b.speed && *b.speed != *b.speed;
    if (nan_a || nan_b) {
        if (!(nan_a && nan_b)) return false;
        Event x = a, y = b;
        x.speed = y.speed = 0.0;
        return x == y;
    }
    return a == b;
}

// Notes, active list, events and metadata; the caches are not compared.
inline bool same_content(const Score& a, const Score& b) {
    if (!(a.meta == b.meta) || a.events.size() != b.events.size() || a.active_notes != b.active_notes ||
        a.notes.size() != b.notes.size()) {
        return false;
    }
    for (size_t i = 0; i < a.events.size(); ++i) {
        if (!same_event(a.events[i], b.events[i])) return false;
    }
    for (size_t i = 0; i < a.notes.size(); ++i) {
        if (!same_note(a.notes[i], b.notes[i])) return false;
    }
    return true;
}

// The assembled form: sorted notes, links of the right kind and exactly where the merge and
// chain rules put them, the active list, marker events, sorted and de-duplicated events,
// empty caches.
inline void check_assembled(const Score& s) {
    const std::vector<Note>& notes = s.notes;
    const size_t n = notes.size();
    FUZZ_CHECK(n <= UINT32_MAX);
    for (size_t i = 1; i < n; ++i) FUZZ_CHECK(notes[i - 1].bar <= notes[i].bar);

    // Notes at one (bar, lane, width), by kind, in index order: the merge acts within these.
    struct Place {
        std::vector<uint32_t> taps, flicks, slides;
    };
    std::map<std::tuple<Fraction, int32_t, int32_t>, Place> places;
    for (uint32_t i = 0; i < n; ++i) {
        const Note& x = notes[i];
        if (outside_lanes(x)) continue;
        Place& p = places[{x.bar, x.lane, x.width}];
        (x.is_tap() ? p.taps : x.is_directional() ? p.flicks : p.slides).push_back(i);
    }

    for (uint32_t i = 0; i < n; ++i) {
        const Note& x = notes[i];
        if (outside_lanes(x)) {
            FUZZ_CHECK(!x.tap());
            if (const Slide* sl = x.slide()) FUZZ_CHECK(!sl->directional && !sl->next && !sl->head);
            continue;
        }
        const Place& p = places.at({x.bar, x.lane, x.width});
        const NoteIndex last_tap = p.taps.empty() ? NoteIndex() : NoteIndex(p.taps.back());
        if (const Directional* d = x.directional()) {
            // The first flick of a place takes every tap there and names the last.
            FUZZ_CHECK(d->tap == (i == p.flicks.front() ? last_tap : NoteIndex()));
        } else if (const Slide* sl = x.slide()) {
            if (i == p.slides.front()) {
                // The first slide point takes the rest: the taps (directly, or through the
                // first flick that took them) and every flick, naming the last.
                FUZZ_CHECK(sl->tap == last_tap);
                FUZZ_CHECK(sl->directional == (p.flicks.empty() ? NoteIndex() : NoteIndex(p.flicks.back())));
            } else {
                FUZZ_CHECK(!sl->tap && !sl->directional);
            }
        }
        if (NoteIndex t = x.tap()) {
            FUZZ_CHECK(*t < n && notes[*t].is_tap() && same_place(notes[*t], x));
        }
        if (const Slide* sl = x.slide(); sl && sl->directional) {
            FUZZ_CHECK(*sl->directional < n && notes[*sl->directional].is_directional());
            FUZZ_CHECK(same_place(notes[*sl->directional], x));
        }
    }

    // Chains: each slide (or guide) point of a channel links to the next point of that channel
    // and kind unless it is an end point, and shares the head of the point that links to it.
    std::map<std::pair<int32_t, bool>, uint32_t> previous;
    for (uint32_t i = 0; i < n; ++i) {
        const Slide* sl = notes[i].slide();
        if (sl == nullptr || outside_lanes(notes[i])) continue;
        FUZZ_CHECK(sl->head.has_value() && *sl->head <= i);
        const auto key = std::make_pair(sl->channel, sl->is_guide);
        auto found = previous.find(key);
        const Slide* before = found == previous.end() ? nullptr : notes[found->second].slide();
        if (before != nullptr && notes[found->second].note_type != 2) {
            FUZZ_CHECK(before->next == i);
            FUZZ_CHECK(*sl->head == *before->head);
        } else {
            FUZZ_CHECK(*sl->head == i);
        }
        if (before != nullptr && notes[found->second].note_type == 2) FUZZ_CHECK(!before->next);
        previous[key] = i;
    }
    for (const auto& [key, last] : previous) FUZZ_CHECK(!notes[last].slide()->next);
    for (uint32_t i = 0; i < n; ++i) {
        const Slide* sl = notes[i].slide();
        if (sl == nullptr) continue;
        for (NoteIndex link : {sl->next, sl->head}) {
            if (!link) continue;
            FUZZ_CHECK(*link < n);
            const Slide* other = notes[*link].slide();
            FUZZ_CHECK(other != nullptr && other->channel == sl->channel && other->is_guide == sl->is_guide);
        }
        if (sl->next) FUZZ_CHECK(*sl->next > i);
    }

    // Active: every note but the markers and the notes merged into another.
    std::vector<uint32_t> active;
    for (uint32_t i = 0; i < n; ++i) {
        const Note& x = notes[i];
        if (outside_lanes(x)) continue;
        const Place& p = places.at({x.bar, x.lane, x.width});
        if (x.is_tap() && (!p.flicks.empty() || !p.slides.empty())) continue;
        if (x.is_directional() && !p.slides.empty()) continue;
        active.push_back(i);
    }
    FUZZ_CHECK(s.active_notes == active);

    const std::vector<Event>& events = s.events;
    for (size_t i = 1; i < events.size(); ++i) {
        FUZZ_CHECK(events[i - 1].bar <= events[i].bar);
        FUZZ_CHECK(!(events[i - 1] == events[i]));
    }
    for (const Note& x : notes) {
        if (!outside_lanes(x)) continue;
        Event marker;
        marker.bar = x.bar;
        marker.text = x.lane == 0 ? "SKILL" : x.note_type == 1 ? "FEVER CHANCE!" : "SUPER FEVER!!";
        bool found = false;
        for (const Event& e : events) found = found || e == marker;
        FUZZ_CHECK(found);
    }
}

// A JSON syntax error ends in " at line L column C", naming a line of the text and a
// column at most one past the end of that line (columns count bytes from 1).
inline void check_json_error(std::string_view text, std::string_view message) {
    const std::string_view at_line = " at line ", column = " column ";
    const size_t l = message.rfind(at_line);
    const size_t c = message.rfind(column);
    FUZZ_CHECK(l != std::string_view::npos && c != std::string_view::npos && l > 0 && c > l);
    auto number = [](std::string_view digits) {
        uint64_t v = 0;
        FUZZ_CHECK(!digits.empty() && digits.size() < 19);
        for (char ch : digits) {
            FUZZ_CHECK(ch >= '0' && ch <= '9');
            v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        return v;
    };
    const uint64_t line = number(message.substr(l + at_line.size(), c - l - at_line.size()));
    const uint64_t col = number(message.substr(c + column.size()));
    FUZZ_CHECK(line >= 1);
    size_t start = 0;
    for (uint64_t k = 1; k < line; ++k) {
        const size_t lf = text.find('\n', start);
        FUZZ_CHECK(lf != std::string_view::npos);
        start = lf + 1;
    }
    const size_t lf = text.find('\n', start);
    const size_t length = (lf == std::string_view::npos ? text.size() : lf) - start;
    FUZZ_CHECK(col <= length + 1);
}

// The words of a lyric document as its lines give them: the same rules written as a scan
// for the first colon, to compare against the parser. Text must be valid UTF-8.
inline std::vector<LyricWord> expected_lyric_words(std::string_view text) {
    std::vector<LyricWord> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = unicode::trim(text.substr(pos, end - pos));
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') {
            continue;
        }
        std::string_view digits = line.substr(0, colon);
        bool all_digits = true;
        bool ascii = true;
        for (size_t i = 0; i < digits.size() && all_digits;) {
            ascii = ascii && static_cast<unsigned char>(digits[i]) < 0x80;
            all_digits = unicode::is_decimal_digit(utf8::next(digits, i));
        }
        if (!all_digits) continue;
        int64_t bar = 0;
        for (char c : digits) {
            if (!ascii || __builtin_mul_overflow(bar, 10, &bar) || __builtin_add_overflow(bar, c - '0', &bar)) {
                bar = 0;
                break;
            }
        }
        std::string_view words = line.substr(colon + 2);
        std::vector<std::string_view> slots;
        size_t from = 0;
        for (size_t slash; (slash = words.find('/', from)) != std::string_view::npos; from = slash + 1) {
            slots.push_back(words.substr(from, slash - from));
        }
        slots.push_back(words.substr(from));
        const int64_t count = static_cast<int64_t>(slots.size());
        for (int64_t k = 0; k < count; ++k) {
            if (slots[k].empty()) continue;
            out.push_back(LyricWord{std::string(slots[k]), Fraction::from_int(bar) + Fraction::make(k, count)});
        }
    }
    return out;
}

// The fuzzing budget of a drawing: every input must finish well inside the 10 s timeout
// under the sanitizers, several renderings included. The drawing's own bounds (100,000 bars,
// 10,000 beat lines per bar, 256 MiB of SVG) sit far above that, so charts between the two
// are skipped rather than reported as timeouts. Charts beyond kMaxBars are left to the
// drawing, which refuses them at once.
inline bool beyond_fuzz_budget(const Score& score) {
    int64_t bars = 0;
    try {
        bars = drawing::bar_count(score);
    } catch (const drawing::DrawingLimitExceeded&) {
        return false;
    }
    if (bars > 2000) return true;
    for (const Event& e : score.events) {
        if (e.bar_length && e.bar_length->to_float() > 10000) return true;
    }
    const Timeline probe(score.events);
    double beat_lines = 0;
    for (int64_t b = 0; b <= bars; ++b) {
        const Event& state = event_at(probe, Fraction::from_int(b));
        if (state.bar_length) beat_lines += state.bar_length->to_float();
    }
    return beat_lines > 50000;
}

// Well-formed XML (the subset the renderer writes) that is one svg element.
inline void check_svg(std::string_view svg) {
    std::string error;
    if (!drawing_test::well_formed(svg, &error)) {
        std::fprintf(stderr, "\n==== SVG not well-formed: %s\n", error.c_str());
        broken("well-formed SVG", __FILE__, __LINE__);
    }
    FUZZ_CHECK(drawing_test::starts_with(svg, "<svg "));
    FUZZ_CHECK(drawing_test::ends_with(svg, "</svg>"));
}

}  // namespace tavlora::fuzz

// What a note's code and links mean: the one place that reads note codes. The assembly, the
// readers that write codes, the drawing (painters and size estimate alike), the layout and the
// chart facts all ask here, so a new code or kind is taught to the system once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/score.h"

namespace tavlora {

// ---- Codes (Note::note_type) ----
//
// Each kind reads its own codes; a code not named here reads as the plain form of its kind.
namespace note_code {

// Tap. The critical form of each look is the code after its plain one.
inline constexpr int32_t kTap = 1;
inline constexpr int32_t kCriticalTap = 2;
inline constexpr int32_t kTrace = 5;
inline constexpr int32_t kCriticalTrace = 6;
inline constexpr int32_t kHidden = 7;
inline constexpr int32_t kCriticalHidden = 8;

// Directional: a flick, or (merged into a slide point) the shape of the curve leaving it. The
// curve codes draw no arrow: 2 eases the curve out of the point, 5 and 6 into the next anchor.
inline constexpr int32_t kFlickUp = 1;
inline constexpr int32_t kFlickUpLeft = 3;
inline constexpr int32_t kFlickUpRight = 4;
inline constexpr int32_t kCurveOut = 2;
inline constexpr int32_t kCurveIn = 5;
inline constexpr int32_t kCurveInOther = 6;  // read as kCurveIn

// Slide and guide point.
inline constexpr int32_t kPointOnCurve = 0;  // rides on the curve, never an anchor
inline constexpr int32_t kStart = 1;
inline constexpr int32_t kEnd = 2;
inline constexpr int32_t kRelay = 3;          // marked by a tick
inline constexpr int32_t kHiddenRelay = 5;    // no mark

// A note outside the playable lanes (a marker): a fever marker is "FEVER CHANCE!" with this
// code, "SUPER FEVER!!" with any other.
inline constexpr int32_t kFeverChance = 1;

}  // namespace note_code

// How a tap looks. Its code: the look's plain code, or the code after it when critical.
enum class TapLook : uint8_t { plain, trace, hidden };
inline int32_t tap_code(TapLook look, bool critical) {
    const int32_t plain = look == TapLook::trace    ? note_code::kTrace
                          : look == TapLook::hidden ? note_code::kHidden
                                                    : note_code::kTap;
    return critical ? plain + 1 : plain;
}

// ---- Markers and chains ----

// A note whose lane lies outside the playable lanes 2..13 is a marker event, not a note.
inline constexpr int32_t kFirstLane = 2;
inline constexpr int32_t kLastLane = 13;
inline bool is_marker(const Note& note) { return note.lane < kFirstLane || note.lane > kLastLane; }
// "SKILL", "FEVER CHANCE!" or "SUPER FEVER!!".
std::string_view marker_text(const Note& note);

// A slide or guide point that ends its chain: it is linked to no later point.
inline bool ends_chain(const Note& point) { return point.note_type == note_code::kEnd; }
// A point from which a slide or guide body is drawn.
inline bool starts_body(const Note& point) { return point.is_slide() && point.note_type == note_code::kStart; }
// A relay point that gets a mark on its slide's curve.
inline bool has_relay_mark(const Note& point) { return point.note_type == note_code::kRelay; }
// A slide point that rides on the curve of its segment instead of ending it: code 0, or a
// relay with a tap and no flick. Such points neither shape a body nor place it.
inline bool rides_on_curve(const Note& point) {
    const Slide* s = point.slide();
    return s != nullptr && (point.note_type == note_code::kPointOnCurve ||
                            (point.note_type == note_code::kRelay && s->tap && !s->directional));
}

// How a slide point's merged flick bends the segment leaving the point: `out` moves the
// curve's first control points to mid-height, `in` its second ones.
struct CurveBend {
    bool out = false;
    bool in = false;
};
CurveBend curve_of(const Note* directional);

// ---- What a note is and what it draws ----

// "long", "short" or "none".
std::string_view mark_name(MarkClass mark);

// The arrow of a flick.
enum class FlickDirection : uint8_t { none, up, up_left, up_right };
// "up", "up_left", "up_right"; empty for none.
std::string_view direction_name(FlickDirection direction);

// The note image a head is drawn with (notes_0 .. notes_6).
enum class HeadImage : uint8_t { critical, slide, tap, flick, trace, critical_trace, trace_flick };
// The diamond drawn under the head of a trace note.
enum class TraceDiamond : uint8_t { none, long_note, flick, critical };

struct NoteHead {
    bool drawn = false;  // hidden taps and points carrying one draw nothing
    HeadImage image = HeadImage::tap;
    TraceDiamond diamond = TraceDiamond::none;
};

// The head of a note: a tap, a flick or a slide or guide point.
NoteHead head_of(const Note& note, const std::vector<Note>& notes);
// The arrow of a flick or of a point carrying one; none for curve codes and hidden points.
FlickDirection arrow_of(const Note& note, const std::vector<Note>& notes);

// What an active note draws besides its tick mark: a slide or guide body with its relay
// marks, a flick arrow, and a head, its own or (for a guide point) its tap's. Only parts that
// draw something are set.
struct NoteParts {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t body = kNone;  // the note whose head is drawn
    bool slide = false;
    FlickDirection arrow = FlickDirection::none;
};
NoteParts parts_of(const std::vector<Note>& notes, uint32_t index);

// What an active note is (what it draws is parts_of).
struct NoteClass {
    // The kind of a note by its record and code (a slide or guide point by its own code,
    // whatever its place in the chain), in the order of kNoteKindNames.
    enum class Kind : uint8_t {
        tap,
        flick,
        trace,
        hidden,
        slide_start,
        slide_relay,
        slide_end,
        guide_start,
        guide_point,
        guide_end,
    };

    Kind kind = Kind::tap;
    bool critical = false;
    bool trace = false;
    bool hidden = false;  // a hidden tap, or a point carrying one
    MarkClass mark = MarkClass::long_mark;
};
inline constexpr size_t kNoteKindCount = 10;
inline constexpr std::string_view kNoteKindNames[kNoteKindCount] = {
    "tap",         "flick",     "trace",       "hidden",      "slide_start",
    "slide_relay", "slide_end", "guide_start", "guide_point", "guide_end",
};
inline std::string_view kind_name(NoteClass::Kind kind) { return kNoteKindNames[static_cast<size_t>(kind)]; }

NoteClass classify(const std::vector<Note>& notes, uint32_t index);

}  // namespace tavlora

// The score model: the one in-memory form of a chart, whatever it was read from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/fraction.h"

namespace tavlora {

struct Meta {
    std::optional<std::string> title, subtitle, artist, genre, designer, difficulty, playlevel, songid, wave,
        waveoffset, jacket, background, movie;
    std::optional<double> movieoffset, basebpm;

    friend bool operator==(const Meta&, const Meta&) = default;
};

// Every metadata field, once. The name is the field's name everywhere: the SUS command (compared
// in lower case), the rebase document's "meta" key and the Python property. A field holds either
// text or a number: exactly one of the two members is set.
struct MetaField {
    std::string_view name;
    std::optional<std::string> Meta::*text = nullptr;
    std::optional<double> Meta::*number = nullptr;
};

inline constexpr MetaField kMetaFields[] = {
    {"title", &Meta::title},
    {"subtitle", &Meta::subtitle},
    {"artist", &Meta::artist},
    {"genre", &Meta::genre},
    {"designer", &Meta::designer},
    {"difficulty", &Meta::difficulty},
    {"playlevel", &Meta::playlevel},
    {"songid", &Meta::songid},
    {"wave", &Meta::wave},
    {"waveoffset", &Meta::waveoffset},
    {"jacket", &Meta::jacket},
    {"background", &Meta::background},
    {"movie", &Meta::movie},
    {"movieoffset", nullptr, &Meta::movieoffset},
    {"basebpm", nullptr, &Meta::basebpm},
};

// The field of that exact name, or null.
const MetaField* find_meta_field(std::string_view name);

// Texts of the marker events that the assembly derives from notes outside the playable lanes.
inline constexpr std::string_view kSkillMarker = "SKILL";
inline constexpr std::string_view kFeverChanceMarker = "FEVER CHANCE!";
inline constexpr std::string_view kSuperFeverMarker = "SUPER FEVER!!";

struct Event {
    Fraction bar;
    std::optional<Fraction> bpm;
    std::optional<Fraction> bar_length;
    std::optional<int32_t> sentence_length;
    std::optional<double> speed;
    std::optional<std::string> section;
    std::optional<std::string> text;

    // Field-by-field equality; numbers compare exactly.
    friend bool operator==(const Event&, const Event&) = default;
};

// A link to another note by its index, or none: an optional index in four bytes (a slide point
// carries four links, and a chart's notes are its largest part in memory). No note list
// reaches the index UINT32_MAX, which stands for none.
class NoteIndex {
public:
    constexpr NoteIndex() = default;
    constexpr NoteIndex(std::nullopt_t) {}
    constexpr NoteIndex(uint32_t index) : index_(index) {}

    constexpr bool has_value() const { return index_ != kNone; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr uint32_t operator*() const { return index_; }
    constexpr uint32_t value_or(uint32_t fallback) const { return has_value() ? index_ : fallback; }
    constexpr void reset() { index_ = kNone; }

    friend constexpr bool operator==(NoteIndex, NoteIndex) = default;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t index_ = kNone;
};

struct Tap {};
struct Directional {
    NoteIndex tap;
};
struct Slide {
    NoteIndex tap;
    NoteIndex directional;
    NoteIndex next;
    NoteIndex head;
    int32_t channel = 0;
    bool is_guide = false;
};

// A note: shared fields plus the kind with its links (indexes into Score::notes).
struct Note {
    Fraction bar;
    int32_t lane = 0;
    int32_t width = 0;
    int32_t note_type = 0;
    std::variant<Tap, Directional, Slide> kind;

    bool is_tap() const { return std::holds_alternative<Tap>(kind); }
    bool is_directional() const { return std::holds_alternative<Directional>(kind); }
    bool is_slide() const { return std::holds_alternative<Slide>(kind); }
    const Directional* directional() const { return std::get_if<Directional>(&kind); }
    Directional* directional() { return std::get_if<Directional>(&kind); }
    const Slide* slide() const { return std::get_if<Slide>(&kind); }
    Slide* slide() { return std::get_if<Slide>(&kind); }
    // The merged tap of a directional or slide point.
    NoteIndex tap() const;
};

static_assert(std::is_trivially_copyable_v<Note>, "notes are sorted and moved as plain bytes");

// Inline: the readers make every note through them.
inline Note make_tap(Fraction bar, int32_t lane, int32_t width, int32_t note_type) {
    return Note{bar, lane, width, note_type, Tap{}};
}

inline Note make_directional(Fraction bar, int32_t lane, int32_t width, int32_t note_type) {
    return Note{bar, lane, width, note_type, Directional{}};
}

inline Note make_slide(Fraction bar, int32_t lane, int32_t width, int32_t note_type, int32_t channel, bool is_guide) {
    Slide s;
    s.channel = channel;
    s.is_guide = is_guide;
    return Note{bar, lane, width, note_type, s};
}

struct Score {
    Meta meta;
    std::vector<Note> notes;
    std::vector<uint32_t> active_notes;
    std::vector<Event> events;
};

// The preferred event's present, non-empty fields win; bar comes from the preferred one.
Event overlay(const Event& preferred, const Event& fallback);
Meta overlay(const Meta& preferred, const Meta& fallback);

// The note predicates. They read note codes, so they live with the classification of a note
// (core/note_kind.h), which builds on them.
bool is_critical(const Note& note, const std::vector<Note>& notes);
bool has_trace(const Note* tap, const Note* directional, const std::vector<Note>& notes);

enum class MarkClass { long_mark, short_mark, no_mark };
MarkClass mark_class(const Note& note, const std::vector<Note>& notes);

}  // namespace tavlora

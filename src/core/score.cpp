#include "core/score.h"

#include <initializer_list>

namespace tavlora {

NoteIndex Note::tap() const {
    if (const Directional* d = directional()) return d->tap;
    if (const Slide* s = slide()) return s->tap;
    return std::nullopt;
}

namespace {

template <typename T, typename Empty>
std::optional<T> prefer(const std::optional<T>& preferred, const std::optional<T>& fallback, Empty is_empty) {
    if (preferred && !is_empty(*preferred)) return preferred;
    return fallback;
}

bool zero_fraction(const Fraction& f) { return f.is_zero(); }
bool zero_int(int32_t v) { return v == 0; }
bool zero_double(double v) { return v == 0.0; }
bool empty_text(const std::string& s) { return s.empty(); }

}  // namespace

Event overlay(const Event& preferred, const Event& fallback) {
    Event r;
    r.bar = preferred.bar;
    r.bpm = prefer(preferred.bpm, fallback.bpm, zero_fraction);
    r.bar_length = prefer(preferred.bar_length, fallback.bar_length, zero_fraction);
    r.sentence_length = prefer(preferred.sentence_length, fallback.sentence_length, zero_int);
    r.speed = prefer(preferred.speed, fallback.speed, zero_double);
    r.section = prefer(preferred.section, fallback.section, empty_text);
    r.text = prefer(preferred.text, fallback.text, empty_text);
    return r;
}

Meta overlay(const Meta& preferred, const Meta& fallback) {
    Meta r;
    for (const MetaField& f : kMetaFields) {
        if (f.text != nullptr) {
            r.*f.text = prefer(preferred.*f.text, fallback.*f.text, empty_text);
        } else {
            r.*f.number = prefer(preferred.*f.number, fallback.*f.number, zero_double);
        }
    }
    return r;
}

const MetaField* find_meta_field(std::string_view name) {
    for (const MetaField& f : kMetaFields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// ---- Note predicates ----

namespace {

// Links never leave the list after assembly; a broken one is a programming error.
const Note* linked(const NoteIndex& index, const std::vector<Note>& notes) {
    if (!index) return nullptr;
    if (*index >= notes.size()) fail("note link out of range");
    return &notes[*index];
}

bool code_in(const Note* note, std::initializer_list<int32_t> codes) {
    if (note == nullptr) return false;
    for (int32_t c : codes) {
        if (note->note_type == c) return true;
    }
    return false;
}

bool critical_tap(const Note* tap) { return code_in(tap, {2, 6, 8}); }
bool trace_tap(const Note* tap) { return code_in(tap, {5, 6}); }

// The merged tap of a directional note (or nothing).
const Note* tap_of(const Note* note, const std::vector<Note>& notes) {
    if (note == nullptr) return nullptr;
    return linked(note->tap(), notes);
}

}  // namespace

bool is_critical(const Note& note, const std::vector<Note>& notes) {
    if (note.is_tap()) return critical_tap(&note);
    if (const Directional* d = note.directional()) return critical_tap(linked(d->tap, notes));
    const Slide* s = note.slide();
    if (critical_tap(linked(s->tap, notes))) return true;
    if (critical_tap(tap_of(linked(s->directional, notes), notes))) return true;
    const Note* head = linked(s->head, notes);
    if (head == nullptr || !head->is_slide()) return false;
    const Slide* h = head->slide();
    return critical_tap(linked(h->tap, notes)) || critical_tap(tap_of(linked(h->directional, notes), notes));
}

bool has_trace(const Note* tap, const Note* directional, const std::vector<Note>& notes) {
    return trace_tap(tap) || trace_tap(tap_of(directional, notes));
}

MarkClass mark_class(const Note& note, const std::vector<Note>& notes) {
    if (note.is_tap()) {
        if (code_in(&note, {5, 6})) return MarkClass::short_mark;
        if (code_in(&note, {7, 8})) return MarkClass::no_mark;
        return MarkClass::long_mark;
    }
    if (const Directional* d = note.directional()) {
        return trace_tap(linked(d->tap, notes)) ? MarkClass::short_mark : MarkClass::long_mark;
    }
    const Slide* s = note.slide();
    const Note* tap = linked(s->tap, notes);
    const Note* directional = linked(s->directional, notes);
    if (code_in(tap, {7, 8})) return MarkClass::no_mark;
    if (!s->is_guide) {
        if (note.note_type == 5) return MarkClass::no_mark;
        if (has_trace(tap, directional, notes)) return MarkClass::short_mark;
        if (note.note_type == 3) return MarkClass::short_mark;
        return MarkClass::long_mark;
    }
    if (tap != nullptr && !trace_tap(tap)) return MarkClass::long_mark;
    if (directional == nullptr) return tap != nullptr ? MarkClass::short_mark : MarkClass::no_mark;
    return trace_tap(tap_of(directional, notes)) ? MarkClass::short_mark : MarkClass::long_mark;
}

}  // namespace tavlora

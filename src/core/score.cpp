/*
 * Gives a note its tap link and merges two events or two metadata records field by field. For each
 * optional field the preferred record's value is kept when it is present and not empty by that
 * field's test: a zero fraction, a zero int, 0.0 or an empty string count as empty. Otherwise the
 * fallback's value is taken as it is, even if that too is absent or empty. Metadata merging walks
 * kMetaFields, a table of member pointers, and find_meta_field searches the same table by name.
 */
#include "core/score.h"

namespace tavlora {

NoteIndex Note::tap() const {
    // A plain tap has no tap link of its own and gives nothing.
    if (const Directional* d = directional()) return d->tap;
    if (const Slide* s = slide()) return s->tap;
    return std::nullopt;
}

namespace {

template <typename T, typename Empty>
std::optional<T> prefer(const std::optional<T>& preferred, const std::optional<T>& fallback, Empty is_empty) {
    // Example: a preferred bpm of 0 with a fallback of 120 gives 120, and absent in both gives
    // absent.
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
    // The bar always comes from the preferred event and never falls back.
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
        // An entry with a text member is merged as a string, any other through its number member
        // as a double.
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
        // The first entry with that name wins, and nullptr comes back when none matches.
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace tavlora

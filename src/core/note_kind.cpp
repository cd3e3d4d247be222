/*
 * Answers what a note is and what it draws, using its own code and the codes of the taps and
 * flicks linked to it by index into the same note list. The private helpers turn a link into a
 * pointer, failing on an index past the list, and test a tap's code for critical, trace or hidden.
 * The public predicates combine these. classify and parts_of bounds-check the index they are
 * given, then call is_critical, is_trace, is_hidden, mark_class, head_of and arrow_of, which read
 * only the vector passed in. Nothing is cached between calls.
 */
#include "core/note_kind.h"

namespace tavlora {

namespace {

// Links never leave the list after assembly; a broken one is a programming error.
const Note* linked(const NoteIndex& index, const std::vector<Note>& notes) {
    // An empty link gives nullptr, and every tap test below reads nullptr as false, so callers can
    // pass an unresolved link straight through.
    if (!index) return nullptr;
    if (*index >= notes.size()) fail("note link out of range");
    return &notes[*index];
}

// Both the plain and the critical form of each tap look count here, so a critical trace or a
// critical hidden tap is also critical.
bool critical_tap(const Note* tap) {
    if (tap == nullptr) return false;
    const int32_t c = tap->note_type;
    return c == note_code::kCriticalTap || c == note_code::kCriticalTrace || c == note_code::kCriticalHidden;
}

bool trace_tap(const Note* tap) {
    return tap != nullptr && (tap->note_type == note_code::kTrace || tap->note_type == note_code::kCriticalTrace);
}

bool hidden_tap(const Note* tap) {
    return tap != nullptr && (tap->note_type == note_code::kHidden || tap->note_type == note_code::kCriticalHidden);
}

// The merged tap of a directional note or slide point (or nothing).
const Note* tap_of(const Note* note, const std::vector<Note>& notes) {
    // Note::tap gives a directional's or slide's tap link and nothing for a plain tap, so a tap
    // passed here yields nullptr.
    if (note == nullptr) return nullptr;
    return linked(note->tap(), notes);
}

bool is_curve_code(int32_t code) {
    return code == note_code::kCurveOut || code == note_code::kCurveIn || code == note_code::kCurveInOther;
}

// Whether the note is a trace note: a trace tap, a flick over one, a point carrying one.
bool is_trace(const Note& note, const std::vector<Note>& notes) {
    // A note that is neither a tap nor a directional is read as a slide point. It is a trace when
    // its own tap, or the tap of its merged flick, is a trace tap.
    if (note.is_tap()) return trace_tap(&note);
    if (const Directional* d = note.directional()) return trace_tap(linked(d->tap, notes));
    const Slide& s = *note.slide();
    return has_trace(linked(s.tap, notes), linked(s.directional, notes), notes);
}

// Whether the note is a hidden tap or a point carrying one.
bool is_hidden(const Note& note, const std::vector<Note>& notes) {
    if (note.is_tap()) return hidden_tap(&note);
    // A directional note is never hidden here, even when it is merged over a hidden tap.
    if (const Slide* s = note.slide()) return hidden_tap(linked(s->tap, notes));
    return false;
}

}  // namespace

std::string_view marker_text(const Note& note) {
    // Lane 0 is the skill marker. Every other marker lane is a fever marker, told apart only by
    // code kFeverChance against any other code.
    if (note.lane == 0) return kSkillMarker;
    return note.note_type == note_code::kFeverChance ? kFeverChanceMarker : kSuperFeverMarker;
}

CurveBend curve_of(const Note* directional) {
    CurveBend bend;
    if (directional == nullptr) return bend;
    const int32_t c = directional->note_type;
    // Flick codes 1, 3 and 4 set neither flag, and both curve-in codes set `in`, so kCurveInOther
    // bends exactly like kCurveIn.
    bend.out = c == note_code::kCurveOut;
    bend.in = c == note_code::kCurveIn || c == note_code::kCurveInOther;
    return bend;
}

std::string_view mark_name(MarkClass mark) {
    switch (mark) {
        case MarkClass::long_mark: return "long";
        case MarkClass::short_mark: return "short";
        case MarkClass::no_mark: return "none";
    }
    // Reached only for a value outside the enumerators.
    return "none";
}

std::string_view direction_name(FlickDirection direction) {
    switch (direction) {
        case FlickDirection::up: return "up";
        case FlickDirection::up_left: return "up_left";
        case FlickDirection::up_right: return "up_right";
        case FlickDirection::none: break;
    }
    // none, or an out-of-range value, gives an empty view.
    return {};
}

// ---- The predicates of the score model ----

bool is_critical(const Note& note, const std::vector<Note>& notes) {
    // A slide point is critical when it carries a critical tap, or when it is merged with a flick
    // over one. Failing that, its chain head is checked the same way, so a relay or end under a
    // critical start is critical. Only the head itself is checked, not the head's own head.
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
        if (trace_tap(&note)) return MarkClass::short_mark;
        if (hidden_tap(&note)) return MarkClass::no_mark;
        return MarkClass::long_mark;
    }
    // A flick has no hidden case: only a trace tap under it shortens its mark.
    if (const Directional* d = note.directional()) {
        return trace_tap(linked(d->tap, notes)) ? MarkClass::short_mark : MarkClass::long_mark;
    }
    const Slide* s = note.slide();
    const Note* tap = linked(s->tap, notes);
    const Note* directional = linked(s->directional, notes);
    // A hidden tap silences any point, guide or not, before the other rules run.
    if (hidden_tap(tap)) return MarkClass::no_mark;
    if (!s->is_guide) {
        // For slide points the order matters: hidden relay (code 5) wins over trace, and trace and
        // relay (code 3) both give short.
        if (note.note_type == note_code::kHiddenRelay) return MarkClass::no_mark;
        if (has_trace(tap, directional, notes)) return MarkClass::short_mark;
        if (note.note_type == note_code::kRelay) return MarkClass::short_mark;
        return MarkClass::long_mark;
    }
    // Guide points, traced: a plain tap gives long. With no tap and no flick the result is none,
    // and with a trace tap and no flick it is short. A flick's tap decides otherwise: a trace tap
    // gives short, anything else long.
    if (tap != nullptr && !trace_tap(tap)) return MarkClass::long_mark;
    if (directional == nullptr) return tap != nullptr ? MarkClass::short_mark : MarkClass::no_mark;
    return trace_tap(tap_of(directional, notes)) ? MarkClass::short_mark : MarkClass::long_mark;
}

// ---- What a note draws ----

NoteHead head_of(const Note& note, const std::vector<Note>& notes) {
    NoteHead head;
    // Checked first, so a hidden note keeps drawn false and the default image and diamond.
    if (is_hidden(note, notes)) return head;
    head.drawn = true;
    const bool critical = is_critical(note, notes);
    // Trace wins over flick and slide for the image, and critical picks the critical trace form. A
    // critical flick over a trace tap therefore draws critical_trace.
    if (is_trace(note, notes)) {
        head.diamond = critical                ? TraceDiamond::critical
                       : note.is_directional() ? TraceDiamond::flick
                                               : TraceDiamond::long_note;
        head.image = critical                ? HeadImage::critical_trace
                     : note.is_directional() ? HeadImage::trace_flick
                                             : HeadImage::trace;
    } else if (critical) {
        head.image = HeadImage::critical;
    } else if (note.is_directional()) {
        head.image = HeadImage::flick;
    } else if (const Slide* s = note.slide()) {
        // An end point carrying a flick is drawn as the flick.
        head.image = ends_chain(note) && s->directional ? HeadImage::flick : HeadImage::slide;
    } else {
        head.image = HeadImage::tap;
    }
    return head;
}

FlickDirection arrow_of(const Note& note, const std::vector<Note>& notes) {
    const Note* flick = nullptr;
    if (note.is_directional()) {
        flick = &note;
    } else if (const Slide* s = note.slide()) {
        // A point over a hidden tap shows no arrow even when it carries a flick.
        if (hidden_tap(linked(s->tap, notes))) return FlickDirection::none;
        flick = linked(s->directional, notes);
    }
    // Curve codes 2, 5 and 6 only shape the curve. The default branch maps kFlickUp, and any code
    // not named, to up.
    if (flick == nullptr || is_curve_code(flick->note_type)) return FlickDirection::none;
    switch (flick->note_type) {
        case note_code::kFlickUpLeft: return FlickDirection::up_left;
        case note_code::kFlickUpRight: return FlickDirection::up_right;
        default: return FlickDirection::up;
    }
}

NoteParts parts_of(const std::vector<Note>& notes, uint32_t index) {
    if (index >= notes.size()) fail("note link out of range");
    const Note& note = notes[index];
    NoteParts parts;
    // body is set only when that note's head is drawn, so a hidden head leaves it kNone.
    const auto head = [&](uint32_t i) {
        if (head_of(notes[i], notes).drawn) parts.body = i;
    };
    if (note.is_tap()) {
        head(index);
        return parts;
    }
    if (note.is_directional()) {
        parts.arrow = arrow_of(note, notes);
        head(index);
        return parts;
    }
    const Slide& s = *note.slide();
    // A relay point of a slide sets nothing, so it draws only its tick mark.
    if (!s.is_guide) {
        // Of a slide's points only its starts and ends are drawn; only an end shows a flick.
        if (starts_body(note)) {
            parts.slide = true;
            head(index);
        } else if (ends_chain(note)) {
            parts.arrow = arrow_of(note, notes);
            head(index);
        }
        return parts;
    }
    // A guide point shows its tap's head, and a flick only over a tap.
    parts.slide = starts_body(note);
    // The head drawn is the tap's, so body holds the tap's index, not the guide point's. The index
    // is checked here because the lambda indexes directly. A guide point without a tap shows no
    // arrow.
    if (s.tap) {
        if (*s.tap >= notes.size()) fail("note link out of range");
        head(*s.tap);
        parts.arrow = arrow_of(note, notes);
    }
    return parts;
}

NoteClass classify(const std::vector<Note>& notes, uint32_t index) {
    if (index >= notes.size()) fail("note link out of range");
    const Note& note = notes[index];
    NoteClass c;
    if (note.is_tap()) {
        // Hidden is tested before trace, so a hidden tap is never classed as trace by kind.
        c.kind = hidden_tap(&note) ? NoteClass::Kind::hidden : trace_tap(&note) ? NoteClass::Kind::trace : NoteClass::Kind::tap;
    } else if (note.is_directional()) {
        c.kind = NoteClass::Kind::flick;
    } else {
        const bool guide = note.slide()->is_guide;
        // The kind comes from the point's own code, not its place in the chain.
        if (starts_body(note)) {
            c.kind = guide ? NoteClass::Kind::guide_start : NoteClass::Kind::slide_start;
        } else if (ends_chain(note)) {
            c.kind = guide ? NoteClass::Kind::guide_end : NoteClass::Kind::slide_end;
        } else {
            c.kind = guide ? NoteClass::Kind::guide_point : NoteClass::Kind::slide_relay;
        }
    }
    // The flags are worked out apart from the kind. A flick over a trace tap, for example, has
    // kind flick with trace true.
    c.critical = is_critical(note, notes);
    c.trace = is_trace(note, notes);
    c.hidden = is_hidden(note, notes);
    c.mark = mark_class(note, notes);
    return c;
}

}  // namespace tavlora

#include "documents/rebase.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/assemble.h"
#include "core/timing.h"
#include "text/json.h"
#include "text/number_text.h"

namespace tavlora {

namespace {

// A metadata number as text: its shortest round-trip digits without an exponent (120 -> "120",
// 0.5 -> "0.5", 1e21 -> "1000000000000000000000"). JSON numbers are finite.
std::string positional_text(double value) {
    std::string out;
    number_text::append_positional(out, value);
    return out;
}

// basebpm and movieoffset: a fraction text as numerator / denominator. A text that does
// not read, a zero denominator included, leaves the field absent.
std::optional<double> read_meta_number(const std::string& text) {
    std::optional<Fraction> value;
    try {
        value = Fraction::parse(text);
    } catch (const InternalFailure&) {
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    return value->to_float();
}

void set_meta_field(Meta& meta, const std::string& key, const std::string& text) {
    const MetaField* f = find_meta_field(key);
    if (f == nullptr) return;
    if (f->text != nullptr) {
        meta.*f->text = text;
    } else {
        meta.*f->number = read_meta_number(text);
    }
}

Meta read_meta(const json::Value& value) {
    Meta meta;
    if (!value.is_object()) return meta;
    // Ascending key order; a repeated key counts once, with its last value.
    std::map<std::string, const json::Value*> entries;
    for (const json::Member& m : value.as_object()) entries[m.key] = &m.value;
    for (const auto& [key, v] : entries) {
        if (v->is_string()) {
            set_meta_field(meta, key, v->string());
        } else if (v->is_number()) {
            set_meta_field(meta, key, positional_text(v->as_double()));
        }
    }
    return meta;
}

std::optional<Fraction> number_field(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return Fraction::from_float(v->as_double());
}

std::optional<std::string> string_field(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->string();
}

Event read_event(const json::Value& value) {
    Event e;
    if (!value.is_object()) return e;
    e.bar = number_field(value, "bar").value_or(Fraction());
    e.bpm = number_field(value, "bpm");
    e.bar_length = number_field(value, "barLength");
    if (const json::Value* v = value.find("sentenceLength")) {
        if (std::optional<int64_t> n = v->to_i64())
            e.sentence_length = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*n)));
    }
    e.section = string_field(value, "section");
    e.text = string_field(value, "text");
    return e;
}

Note fresh_copy(const Note& source, Fraction bar) {
    if (const Slide* s = source.slide())
        return make_slide(bar, source.lane, source.width, source.note_type, s->channel, s->is_guide);
    if (source.is_directional()) return make_directional(bar, source.lane, source.width, source.note_type);
    return make_tap(bar, source.lane, source.width, source.note_type);
}

bool by_bar_notes(const Note& a, const Note& b) { return a.bar < b.bar; }

}  // namespace

std::variant<Rebase, std::string> read_rebase(std::string_view text) {
    std::variant<json::Value, json::Error> parsed = json::parse(text);
    if (const json::Error* err = std::get_if<json::Error>(&parsed)) return err->text;
    const json::Value& root = std::get<json::Value>(parsed);

    Rebase rebase;
    if (!root.is_object()) return rebase;
    if (const json::Value* v = root.find("offset"); v != nullptr && v->is_number()) rebase.offset = v->as_double();
    if (const json::Value* v = root.find("events"); v != nullptr && v->is_array()) {
        rebase.events.reserve(v->as_array().size());
        for (const json::Value& element : v->as_array()) rebase.events.push_back(read_event(element));
    }
    if (const json::Value* v = root.find("meta")) rebase.meta = read_meta(*v);
    return rebase;
}

Score apply_rebase(const Rebase& rebase, const Score& score, const Timeline& timeline) {
    Score result;
    result.meta = overlay(score.meta, rebase.meta);
    result.events = rebase.events;

    // Notes and carried events are found over the rebase's events, in its order, by binary
    // search instead of a walk per note. With no events there, the walk starts from the
    // default timing at bar 0, as if a default event led the list; else the first carried
    // event's bar would count as time 0 and `{}` would move every marker after it.
    BarByTime walk;
    if (rebase.events.empty()) walk.append(initial_state());
    for (const Event& e : rebase.events) walk.append(e);

    // Every note is timed on the old score and placed under the rebase's own events. Both
    // steps depend on the bar alone, and notes share bars (merged notes always do), so each
    // bar is placed once.
    std::unordered_map<Fraction, Fraction, FractionHash> placed;
    placed.reserve(score.notes.size());
    auto new_bar = [&](const Note& note) {
        auto [it, fresh] = placed.try_emplace(note.bar);
        if (fresh) it->second = walk.at(get_time_as_float(timeline, note.bar) - rebase.offset);
        return it->second;
    };
    auto append = [&](uint32_t index) {
        const Note& source = score.notes[index];
        result.notes.push_back(fresh_copy(source, new_bar(source)));
    };

    result.notes.reserve(score.notes.size());
    for (uint32_t index : score.active_notes) {
        const Note& note = score.notes[index];
        if (const Slide* s = note.slide()) {
            append(index);
            if (s->tap) append(*s->tap);
            if (s->directional) {
                append(*s->directional);
                const NoteIndex flick_tap = score.notes[*s->directional].tap();
                if (flick_tap && flick_tap != s->tap) append(*flick_tap);
            }
        } else if (const Directional* d = note.directional()) {
            append(index);
            if (d->tap) append(*d->tap);
        } else {
            append(index);
        }
    }

    // Speed changes and markers move along; each is placed over the events carried so far.
    for (const Event& e : score.events) {
        if (!e.speed && !e.text) continue;
        Event carried = e;
        carried.bar = walk.at(get_time_as_float(timeline, e.bar) - rebase.offset);
        walk.append(carried);
        result.events.push_back(std::move(carried));
    }

    sort_events_by_bar(result.events);
    std::stable_sort(result.notes.begin(), result.notes.end(), by_bar_notes);
    assemble(result);
    return result;
}

Score apply_rebase(const Rebase& rebase, const Score& score) { return apply_rebase(rebase, score, timeline_of(score)); }

}  // namespace tavlora

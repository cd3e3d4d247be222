// The Score, Meta and Event classes.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/facts.h"
#include "core/timing.h"
#include "python/classes.h"
#include "readers/chart_json.h"
#include "readers/open.h"
#include "readers/sus_reader.h"

namespace tavlora::py {

namespace {

using ScoreBox = Box<ScoreValue>;
using MetaBox = Box<Meta>;
using EventBox = Box<Event>;

// ---- Meta ----

// The closure is the field's entry in kMetaFields.
PyObject* meta_field(PyObject* self, void* closure) {
    // closure points at one kMetaFields entry. An entry with a text member yields a str or None;
    // otherwise its number member yields a float or None.
    return guarded([&] {
        SharedBorrow borrow(MetaBox::of(self)->borrow);
        const auto& f = *static_cast<const MetaField*>(closure);
        const Meta& meta = MetaBox::of(self)->value();
        return (f.text != nullptr ? optional_str(meta.*f.text) : optional_float(meta.*f.number)).release();
    });
}

// One read-only property per kMetaFields entry, in table order: the setter is null and the closure
// is the entry itself. The const_cast only fits the void* closure slot; meta_field reads the entry
// and never writes it.
ClassDecl meta_class() {
    ClassDecl decl{"Meta", "", {}, {}, {}};
    for (const MetaField& f : kMetaFields) {
        // The names are literals, so their views end in a NUL.
        decl.properties.push_back({f.name.data(), meta_field, nullptr, const_cast<MetaField*>(&f)});
    }
    return decl;
}

// ---- Event ----

template <typename Get>
PyObject* event_property(PyObject* self, Get&& get) {
    // Holds a shared borrow while get builds its Ref from the Event, then hands that reference to
    // the caller.
    return guarded([&] {
        SharedBorrow borrow(EventBox::of(self)->borrow);
        return get(EventBox::of(self)->value()).release();
    });
}

PyObject* event_bar(PyObject* self, void*) {
    return event_property(self, [](const Event& e) { return new_fraction(e.bar); });
}
PyObject* event_bpm(PyObject* self, void*) {
    // bpm and bar_length come out as a Fraction or, when unset, None, through optional_fraction.
    return event_property(self, [](const Event& e) { return optional_fraction(e.bpm); });
}
PyObject* event_bar_length(PyObject* self, void*) {
    return event_property(self, [](const Event& e) { return optional_fraction(e.bar_length); });
}
PyObject* event_sentence_length(PyObject* self, void*) {
    return event_property(self, [](const Event& e) {
        // An unset sentence_length gives None; a set one gives a Python int.
        return e.sentence_length ? new_int(*e.sentence_length) : Ref::new_reference(Py_None);
    });
}
PyObject* event_speed(PyObject* self, void*) {
    return event_property(self, [](const Event& e) { return optional_float(e.speed); });
}
PyObject* event_section(PyObject* self, void*) {
    return event_property(self, [](const Event& e) { return optional_str(e.section); });
}
PyObject* event_text(PyObject* self, void*) {
    return event_property(self, [](const Event& e) { return optional_str(e.text); });
}

// Seven read-only properties, no methods and no extra slots.
ClassDecl event_class() {
    return ClassDecl{"Event", "Lightweight event view exposed to Python", {},
                     {
                         {"bar", event_bar},
                         {"bpm", event_bpm},
                         {"bar_length", event_bar_length},
                         {"sentence_length", event_sentence_length},
                         {"speed", event_speed},
                         {"section", event_section},
                         {"text", event_text},
                     },
                     {}};
}

// ---- Score factories ----

const Signature kOpen{"Score", "open", CallKind::Static, {{"path"}},
                      "Open and parse a score file (.sus or Tavlora custom chart JSON)"};
const Signature kOpenSus{"Score", "open_sus", CallKind::Static, {{"path"}}, "Open and parse a .sus file"};
const Signature kOpenJson{"Score", "open_json", CallKind::Static, {{"path"}},
                          "Open and parse Tavlora custom chart JSON"};
const Signature kFromStr{"Score", "from_str", CallKind::Static, {{"content"}}, "Parse from .sus string content"};
const Signature kFromJson{"Score", "from_json", CallKind::Static, {{"value"}},
                          "Parse from Tavlora custom chart JSON string, dict, or file-like object"};
const Signature kFromDict{"Score", "from_dict", CallKind::Static, {{"dict"}}, "Load from a Python dict"};
const Signature kLoad{"Score", "load", CallKind::Static, {{"value"}},
                      "Load from .sus string content, JSON string content, dict, or file-like object"};

// Shared by the three open factories: an IoError becomes an OSError prefixed with the factory's
// own message, e.g. "Failed to open SUS score: " followed by the reader's text; a Score is moved
// into a new Score object.
Ref opened(std::variant<Score, IoError> result, const char* prefix) {
    if (auto* error = std::get_if<IoError>(&result)) raise_os_error(prefix + error->text);
    return new_score(std::move(std::get<Score>(result)));
}

// A ScoreJsonError becomes a ValueError whose message starts with "Invalid score JSON: ".
Ref from_chart_json(std::string_view text) {
    auto result = read_chart_json(text);
    if (auto* error = std::get_if<ScoreJsonError>(&result)) raise_value_error("Invalid score JSON: " + error->text);
    return new_score(std::move(std::get<Score>(result)));
}

PyObject* score_open(PyObject*, const Args& a) {
    std::string path = to_text(a["path"]);
    // open_score picks the reader by format detection, while open_sus and open_json each use a
    // single reader.
    return opened(open_score(path), "Failed to open score: ").release();
}

PyObject* score_open_sus(PyObject*, const Args& a) {
    std::string path = to_text(a["path"]);
    return opened(open_sus(path), "Failed to open SUS score: ").release();
}

PyObject* score_open_json(PyObject*, const Args& a) {
    std::string path = to_text(a["path"]);
    return opened(open_json(path), "Failed to open JSON score: ").release();
}

// The readers work on the str's own UTF-8 form: no copy of the chart is made.
PyObject* score_from_str(PyObject*, const Args& a) {
    const Arg content = a["content"];
    // Only a str is viewed in place; any other value is converted with to_text into a string that
    // lives until read_sus returns.
    if (PyUnicode_Check(content.value)) return new_score(read_sus(str_view(content.value))).release();
    return new_score(read_sus(to_text(content))).release();
}

// from_json(value) and from_dict(dict): one routine under two parameter names.
PyObject* score_from_json(PyObject*, const Args& a) {
    // a.at(0) reads the sole parameter by position, which lets the same function serve both the
    // value and dict names. source keeps the text alive while the chart is read.
    const SourceText source = read_json_source_in_place(a.at(0).value);
    return from_chart_json(source.text()).release();
}

PyObject* score_load(PyObject*, const Args& a) {
    const Arg value = a["value"];
    const SourceText source = read_json_source_in_place(value.value);
    // A dict always takes the JSON reader. Other inputs go by choose_format on their text, and
    // anything not judged JSON is read as SUS.
    if (PyDict_Check(value.value) || choose_format(source.text()) == ScoreFormat::json) {
        return from_chart_json(source.text()).release();
    }
    return new_score(read_sus(source.text())).release();
}

const Signature kFormatOf{"Score", "format_of", CallKind::Static, {{"text"}, {"path", "None"}},
                          "Get the reader that Score.load picks for a text, or Score.open for a file of that path: "
                          "\"json\" or \"sus\""};

PyObject* score_format_of(PyObject*, const Args& a) {
    const Arg text = a["text"];
    // owned is declared before view and lives as long as view does: for a non-str text, view
    // points into owned, which the assignment inside the conditional fills.
    std::string owned;  // a str is read in place
    const std::string_view view = PyUnicode_Check(text.value) ? str_view(text.value) : (owned = to_text(text));
    const std::optional<std::string> path = to_optional_text(a["path"]);
    // With a path, choose_format is also given that path; without one it judges by the text alone.
    const ScoreFormat format = path ? choose_format(view, *path) : choose_format(view);
    return new_str(format_name(format)).release();
}

// ---- Score instance members ----

Score& score_of(PyObject* self) { return ScoreBox::of(self)->value().score; }
const Timeline& timing_of(PyObject* self) { return ScoreBox::of(self)->value().timing(); }
BorrowFlag& flag_of(PyObject* self) { return ScoreBox::of(self)->borrow; }

// Returns a new Meta object made from the score's meta while a shared borrow is held.
PyObject* score_meta(PyObject* self, void*) {
    return guarded([&] {
        SharedBorrow borrow(flag_of(self));
        return new_meta(score_of(self).meta).release();
    });
}

// The parameter order must stay the same as the fields array in score_set_meta, since values are
// matched to fields by position.
const Signature kSetMeta{"Score",
                         "set_meta",
                         CallKind::Method,
                         {{"title", "None"},
                          {"artist", "None"},
                          {"difficulty", "None"},
                          {"playlevel", "None"},
                          {"jacket", "None"},
                          {"songid", "None"},
                          {"subtitle", "None"}},
                         "Set metadata fields (keyword args, all optional)"};

PyObject* score_set_meta(PyObject* self, const Args& a) {
    // The borrow is exclusive because meta is written.
    ExclusiveBorrow borrow(flag_of(self));
    std::optional<std::string> Meta::*const fields[] = {&Meta::title,    &Meta::artist, &Meta::difficulty,
                                                         &Meta::playlevel, &Meta::jacket, &Meta::songid,
                                                         &Meta::subtitle};
    std::optional<std::string> values[7];
    // All seven values are converted before any field is written, so a conversion that fails
    // leaves meta unchanged.
    for (size_t i = 0; i < 7; ++i) values[i] = to_optional_text(a.at(i));
    Meta& meta = score_of(self).meta;
    for (size_t i = 0; i < 7; ++i) {
        // A field whose converted value is empty keeps its old text, so this call can set a field
        // but never clears one.
        if (values[i]) meta.*fields[i] = std::move(values[i]);
    }
    Py_RETURN_NONE;
}

const Signature kNoteCount{"Score", "note_count", CallKind::Method, {}, "Get the number of active notes"};
const Signature kEventCount{"Score", "event_count", CallKind::Method, {}, "Get the number of events"};
const Signature kTitle{"Score", "title", CallKind::Method, {}, "Get the title"};
const Signature kArtist{"Score", "artist", CallKind::Method, {}, "Get the artist"};
const Signature kDifficulty{"Score", "difficulty", CallKind::Method, {}, "Get the difficulty"};
const Signature kPlaylevel{"Score", "playlevel", CallKind::Method, {}, "Get the play level"};
const Signature kEvents{"Score", "events", CallKind::Method, {}, "Get all events as a list of Event objects"};

PyObject* score_note_count(PyObject* self) {
    SharedBorrow borrow(flag_of(self));
    // Returns another reference to the int made once in new_score, rather than a new int.
    return Ref(ScoreBox::of(self)->value().note_count_int).release();
}

PyObject* score_event_count(PyObject* self) {
    SharedBorrow borrow(flag_of(self));
    return Ref(ScoreBox::of(self)->value().event_count_int).release();
}

// One instantiation per Meta text field; an unset field gives None.
template <std::optional<std::string> Meta::*Field>
PyObject* score_meta_text(PyObject* self) {
    SharedBorrow borrow(flag_of(self));
    return optional_str(score_of(self).meta.*Field).release();
}

PyObject* score_events(PyObject* self) {
    SharedBorrow borrow(flag_of(self));
    const std::vector<Event>& events = score_of(self).events;
    // The list is made at full length, and each slot is filled with PyList_SET_ITEM, which takes
    // over the new Event's reference.
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(events.size())));
    for (size_t i = 0; i < events.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_event(events[i]).release());
    }
    return list.release();
}

const Signature kGetTime{"Score", "get_time", CallKind::Method, {{"bar"}}};
const Signature kGetEvent{"Score", "get_event", CallKind::Method, {{"bar"}}};
const Signature kGetTimeDelta{"Score", "get_time_delta", CallKind::Method, {{"bar_from"}, {"bar_to"}}};
const Signature kGetBarByTime{"Score", "get_bar_by_time", CallKind::Method, {{"time"}}};

// The bar argument goes through to_fraction, and the time found on the score's timeline is
// returned as a Fraction.
PyObject* score_get_time(PyObject* self, const Arg& bar_arg) {
    ExclusiveBorrow borrow(flag_of(self));
    Fraction bar = to_fraction(bar_arg);
    return new_fraction(get_time(timing_of(self), bar)).release();
}

PyObject* score_get_event(PyObject* self, const Arg& bar_arg) {
    ExclusiveBorrow borrow(flag_of(self));
    Fraction bar = to_fraction(bar_arg);
    return new_event(get_event(timing_of(self), bar)).release();
}

PyObject* score_get_time_delta(PyObject* self, const Args& a) {
    ExclusiveBorrow borrow(flag_of(self));
    Fraction from = to_fraction(a["bar_from"]);
    Fraction to = to_fraction(a["bar_to"]);
    return new_fraction(get_time_delta(timing_of(self), from, to)).release();
}

PyObject* score_get_bar_by_time(PyObject* self, const Arg& time_arg) {
    ExclusiveBorrow borrow(flag_of(self));
    double time = to_real(time_arg);
    // The bar comes from the ScoreValue's bars_by_time() lookup at the converted time.
    return new_fraction(ScoreBox::of(self)->value().bars_by_time().at(time)).release();
}

// ---- notes() and facts() ----

const Signature kNotes{"Score", "notes", CallKind::Method, {},
                       "Get the active notes in score order as read-only records"};
const Signature kNoteColumns{"Score", "note_columns", CallKind::Method, {{"fields"}},
                             "Get the named fields of the active notes in score order, as a dict of one list per field"};
const Signature kFacts{"Score", "facts", CallKind::Method, {},
                       "Get the facts of the chart as a dict: notes by kind, times, tempo, speed changes, markers, "
                       "peak and notes per second"};

// A record of Score.notes(): native values, turned into Python objects only when a field is
// read, so that listing a long chart makes one small object per note.
struct NoteRecord {
    Fraction bar;
    double time = 0;
    int32_t lane = 0, width = 0;
    // chain is kNoChain for a note outside any chain; note_field_value then shows both chain and
    // place as None.
    uint32_t chain = NoteFacts::kNoChain, place = 0;
    NoteClass cls;
    FlickDirection direction = FlickDirection::none;
};
using NoteRecordBox = Box<NoteRecord>;

enum class NoteField { bar, time, lane, width, kind, critical, trace, hidden, mark, direction, chain, place };

// The fields in order; the closure of each property is its entry.
struct NoteFieldDecl {
    const char* name;
    NoteField field;
};
// This order sets the property order, the fields of the repr and the names note_columns accepts.
// bar must stay first, because note_repr writes no separator before it.
constexpr NoteFieldDecl kNoteFields[] = {
    {"bar", NoteField::bar},
    {"time", NoteField::time},
    {"lane", NoteField::lane},
    {"width", NoteField::width},
    {"kind", NoteField::kind},
    {"critical", NoteField::critical},
    {"trace", NoteField::trace},
    {"hidden", NoteField::hidden},
    {"mark", NoteField::mark},
    {"direction", NoteField::direction},
    {"chain", NoteField::chain},
    {"place", NoteField::place},
};

// Each field gives a new object, or a new reference to None. Example: a record with chain kNoChain
// and place 3 gives None for both chain and place.
Ref note_field_value(const NoteRecord& n, NoteField field) {
    const bool in_chain = n.chain != NoteFacts::kNoChain;
    switch (field) {
        case NoteField::bar: return new_fraction(n.bar);
        case NoteField::time: return new_float(n.time);
        case NoteField::lane: return new_int(n.lane);
        case NoteField::width: return new_int(n.width);
        case NoteField::kind: return new_str(kind_name(n.cls.kind));
        case NoteField::critical: return new_bool(n.cls.critical);
        case NoteField::trace: return new_bool(n.cls.trace);
        case NoteField::hidden: return new_bool(n.cls.hidden);
        case NoteField::mark: return new_str(mark_name(n.cls.mark));
        case NoteField::direction:
            if (n.direction == FlickDirection::none) return Ref::new_reference(Py_None);
            return new_str(direction_name(n.direction));
        case NoteField::chain: return in_chain ? new_int(n.chain) : Ref::new_reference(Py_None);
        case NoteField::place: return in_chain ? new_int(n.place) : Ref::new_reference(Py_None);
    }
    // Reached only for a field value outside the enum, and yields None.
    return Ref::new_reference(Py_None);
}

PyObject* note_field(PyObject* self, void* closure) {
    return guarded([&] {
        SharedBorrow borrow(NoteRecordBox::of(self)->borrow);
        return note_field_value(NoteRecordBox::of(self)->value(), static_cast<const NoteFieldDecl*>(closure)->field)
            .release();
    });
}

// ScoreNote(bar=..., time=..., ...), each field as its repr.
PyObject* note_repr(PyObject* self) {
    // Each value is built by note_field_value and passed through PyObject_Repr, so each part of
    // the text matches the repr of what the property returns.
    return guarded([&] {
        SharedBorrow borrow(NoteRecordBox::of(self)->borrow);
        const NoteRecord& n = NoteRecordBox::of(self)->value();
        std::string text = "ScoreNote(";
        for (const NoteFieldDecl& f : kNoteFields) {
            if (f.field != NoteField::bar) text.append(", ");
            text.append(f.name).push_back('=');
            Ref value = note_field_value(n, f.field);
            Ref shown = check(PyObject_Repr(value.get()));
            text.append(str_view(shown.get()));
        }
        text.push_back(')');
        return new_str(text).release();
    });
}

// Twelve read-only properties, one per kNoteFields entry with that entry as closure, plus the repr
// slot; no methods.
ClassDecl note_record_class() {
    ClassDecl decl{"ScoreNote", "An active note of a Score, as Score.notes() lists it (read-only)", {}, {},
                   {{Py_tp_repr, reinterpret_cast<void*>(note_repr)}}};
    for (const NoteFieldDecl& f : kNoteFields) {
        decl.properties.push_back({f.name, note_field, nullptr, const_cast<NoteFieldDecl*>(&f)});
    }
    return decl;
}

// Calls each(k, record) for the active notes in score order, after size(n).
template <typename Size, typename Each>
void walk_notes(PyObject* self, Size&& size, Each&& each) {
    // The exclusive borrow is held across size, the walk and every each call.
    ExclusiveBorrow borrow(flag_of(self));
    ScoreValue& value = ScoreBox::of(self)->value();
    const Score& score = value.score;
    NoteWalk walk(score, value.timing());
    // size runs once, before any each. k then runs from 0 to walk.size() - 1 with one next() per
    // step, so each fills exactly the slots that size made room for.
    size(walk.size());
    for (size_t k = 0; k < walk.size(); ++k) {
        const NoteFacts f = walk.next();
        const Note& note = score.notes[f.index];
        // The record takes bar, lane and width from the note at f.index; time, chain, place and
        // class from the facts; and the direction from the arrow that parts_of gives for that
        // index.
        each(static_cast<Py_ssize_t>(k), NoteRecord{note.bar, f.time, note.lane, note.width, f.chain, f.place, f.cls,
                                                    parts_of(score.notes, f.index).arrow});
    }
}

PyObject* score_notes(PyObject* self) {
    PyTypeObject* type = class_of(ClassId::ScoreNote);
    Ref list;
    // Each record becomes its own ScoreNote object, and its reference goes into list slot k.
    walk_notes(
        self, [&](size_t n) { list = check(PyList_New(static_cast<Py_ssize_t>(n))); },
        [&](Py_ssize_t k, const NoteRecord& record) { PyList_SET_ITEM(list.get(), k, wrap(type, record).release()); });
    return list.release();
}

// The fields of notes() without an object per note: a long chart's notes read field by field
// cost several times more. A name field's few texts are made once each.
PyObject* score_note_columns(PyObject* self, const Args& a) {
    std::vector<const NoteFieldDecl*> fields;
    // Names are checked before the walk starts, and an unknown one raises ValueError naming it. A
    // name given twice yields two lists, and the dict keeps the later one.
    for (const std::string& name : to_text_list(a["fields"])) {
        const NoteFieldDecl* found = nullptr;
        for (const NoteFieldDecl& f : kNoteFields) {
            if (name == f.name) found = &f;
        }
        if (found == nullptr) raise(PyExc_ValueError, "unknown note field: " + name);
        fields.push_back(found);
    }
    std::vector<Ref> lists(fields.size());
    // The text of a name field (kind, mark, direction) by the record's value, made once.
    std::map<std::pair<NoteField, int>, Ref> texts;
    // Returns a new reference to the cached object for (field, key), building it from n on first
    // use. Example: in a kind column, 5000 notes of one kind share one str object that holds 5000
    // references.
    auto text = [&](NoteField field, int key, const NoteRecord& n) -> PyObject* {
        Ref& t = texts[{field, key}];
        if (!t) t = note_field_value(n, field);
        return Ref::new_reference(t.get()).release();
    };
    walk_notes(
        self,
        [&](size_t n) {
            // One list per requested field, each sized for every active note.
            for (Ref& list : lists) list = check(PyList_New(static_cast<Py_ssize_t>(n)));
        },
        [&](Py_ssize_t k, const NoteRecord& n) {
            for (size_t j = 0; j < fields.size(); ++j) {
                const NoteField field = fields[j]->field;
                PyObject* v = nullptr;
                switch (field) {
                    case NoteField::kind: v = text(field, static_cast<int>(n.cls.kind), n); break;
                    case NoteField::mark: v = text(field, static_cast<int>(n.cls.mark), n); break;
                    case NoteField::direction: v = text(field, static_cast<int>(n.direction), n); break;
                    // Every other field gets a fresh object per note from note_field_value.
                    default: v = note_field_value(n, field).release();
                }
                // PyList_SET_ITEM takes over v's reference.
                PyList_SET_ITEM(lists[j].get(), k, v);
            }
        });
    Ref out = check(PyDict_New());
    // The dict gets its own reference to each list; the Refs in lists drop theirs when the
    // function returns.
    for (size_t j = 0; j < fields.size(); ++j) set_item(out.get(), fields[j]->name, Ref::new_reference(lists[j].get()));
    return out.release();
}

// Times are finite: bars and tempos are 64-bit fractions. Numbers read from a chart as
// doubles (speeds) may not be, and come out as None then.
Ref optional_time(const std::optional<double>& t) { return t ? new_float(*t) : Ref::new_reference(Py_None); }

// {"bar": Fraction, "time": float, key: value}
template <typename Change>
Ref timed_dict(const Change& c, const char* key, Ref value) {
    Ref d = check(PyDict_New());
    set_item(d.get(), "bar", new_fraction(c.bar));
    set_item(d.get(), "time", new_float(c.time));
    set_item(d.get(), key, std::move(value));
    return d;
}

PyObject* score_facts(PyObject* self) {
    ExclusiveBorrow borrow(flag_of(self));
    ScoreValue& value = ScoreBox::of(self)->value();
    // chart_facts works from the score and its timeline, read under the exclusive borrow that is
    // held until the dict is built.
    const ChartFacts f = chart_facts(value.score, value.timing());
    Ref out = check(PyDict_New());
    PyObject* d = out.get();
    set_item(d, "note_count", new_int(static_cast<int64_t>(f.note_count)));
    Ref kinds = check(PyDict_New());
    // kinds has one entry per note kind, keyed by kNoteKindNames in index order, so every kind
    // appears even when its count is 0.
    for (size_t k = 0; k < kNoteKindCount; ++k) {
        set_item(kinds.get(), kNoteKindNames[k].data(), new_int(static_cast<int64_t>(f.kinds[k])));
    }
    set_item(d, "kinds", std::move(kinds));
    set_item(d, "critical", new_int(static_cast<int64_t>(f.critical)));
    set_item(d, "hit_notes", new_int(static_cast<int64_t>(f.hit_notes)));
    set_item(d, "first_note", optional_time(f.first_note));
    set_item(d, "last_note", optional_time(f.last_note));
    set_item(d, "duration", optional_time(f.last_note));
    set_item(d, "bpm_changes", new_list(f.bpm_changes, [](const ChartFacts::TempoChange& c) {
                 return timed_dict(c, "bpm", new_fraction(c.bpm));
             }));
    // bpm_range is a (low, high) tuple of Fractions; PyTuple_SET_ITEM takes over each reference.
    Ref range = check(PyTuple_New(2));
    PyTuple_SET_ITEM(range.get(), 0, new_fraction(f.bpm_low).release());
    PyTuple_SET_ITEM(range.get(), 1, new_fraction(f.bpm_high).release());
    set_item(d, "bpm_range", std::move(range));
    set_item(d, "speed_changes", new_list(f.speed_changes, [](const ChartFacts::SpeedChange& c) {
                 return timed_dict(c, "speed", finite_float(c.speed));
             }));
    set_item(d, "markers", new_list(f.markers, [](const ChartFacts::Marker& c) {
                 return timed_dict(c, "text", new_str(c.text));
             }));
    // Without a peak the key is still present, with the value None.
    if (f.peak) {
        Ref peak = check(PyDict_New());
        set_item(peak.get(), "notes", new_int(static_cast<int64_t>(f.peak->notes)));
        set_item(peak.get(), "at", new_float(f.peak->at));
        set_item(d, "peak", std::move(peak));
    } else {
        set_item(d, "peak", Ref::new_reference(Py_None));
    }
    // density holds the start, bin_seconds and one count per bin, as a list of ints.
    Ref density = check(PyDict_New());
    set_item(density.get(), "start", new_float(f.density_start));
    set_item(density.get(), "bin_seconds", new_float(f.bin_seconds));
    set_item(density.get(), "counts", new_list(f.density, [](uint32_t n) { return new_int(n); }));
    set_item(d, "density", std::move(density));
    return out.release();
}

ClassDecl score_class() {
    // from_json and from_dict both bind score_from_json. The only property is meta, and there are
    // no extra slots.
    return ClassDecl{
        "Score",
        "Python wrapper for Score",
        {
            method<kOpen, score_open>(),
            method<kOpenSus, score_open_sus>(),
            method<kOpenJson, score_open_json>(),
            method<kFromStr, score_from_str>(),
            method<kFromJson, score_from_json>(),
            method<kFromDict, score_from_json>(),
            method<kLoad, score_load>(),
            method<kSetMeta, score_set_meta>(),
            method_noargs<kNoteCount, score_note_count>(),
            method_noargs<kEventCount, score_event_count>(),
            method_noargs<kTitle, score_meta_text<&Meta::title>>(),
            method_noargs<kArtist, score_meta_text<&Meta::artist>>(),
            method_noargs<kDifficulty, score_meta_text<&Meta::difficulty>>(),
            method_noargs<kPlaylevel, score_meta_text<&Meta::playlevel>>(),
            method_noargs<kEvents, score_events>(),
            method_one_arg<kGetTime, score_get_time>(),
            method_one_arg<kGetEvent, score_get_event>(),
            method<kGetTimeDelta, score_get_time_delta>(),
            method_one_arg<kGetBarByTime, score_get_bar_by_time>(),
            method<kFormatOf, score_format_of>(),
            method_noargs<kNotes, score_notes>(),
            method<kNoteColumns, score_note_columns>(),
            method_noargs<kFacts, score_facts>(),
        },
        {{"meta", score_meta}},
        {},
    };
}

}  // namespace

// Each create_ function builds its spec on the first call only and makes a new type object from it
// on every call.
PyTypeObject* create_meta_type() {
    static TypeSpec spec = box_type_spec<Meta>(meta_class());
    return spec.create();
}
PyTypeObject* create_event_type() {
    static TypeSpec spec = box_type_spec<Event>(event_class());
    return spec.create();
}
PyTypeObject* create_score_type() {
    static TypeSpec spec = box_type_spec<ScoreValue>(score_class());
    return spec.create();
}
PyTypeObject* create_note_record_type() {
    static TypeSpec spec = box_type_spec<NoteRecord>(note_record_class());
    return spec.create();
}

Ref new_meta(const Meta& meta) { return wrap(meta_type(), meta); }
Ref new_event(const Event& event) { return wrap(event_type(), event); }
// Both counts are turned into ints before the score is moved into the ScoreValue, since the
// moved-from score's vectors can no longer be relied on for sizes.
Ref new_score(Score score) {
    Ref note_count = new_int(static_cast<int64_t>(score.active_notes.size()));
    Ref event_count = new_int(static_cast<int64_t>(score.events.size()));
    return wrap(score_type(), ScoreValue{std::move(score), std::nullopt, std::nullopt, std::move(note_count),
                                         std::move(event_count)});
}

Box<ScoreValue>* score_box_of(PyObject* o, const char* arg) {
    return to_instance<ScoreValue>(o, ClassId::Score, "Score", arg);
}

}  // namespace tavlora::py

// The Lyric and Rebase classes.
#include "documents/lyric.h"
#include "documents/rebase.h"
#include "python/classes.h"

namespace tavlora::py {

namespace {

using LyricBox = Box<Lyric>;
using RebaseBox = Box<Rebase>;

// ---- Lyric ----

const Signature kLyricLoad{"Lyric", "load", CallKind::Static, {{"content"}},
                           "Load lyrics from a string or a file-like object"};
const Signature kWordCount{"Lyric", "word_count", CallKind::Method, {}, "Get the number of words"};

// The first parameter is unused because this is a static method. The text is read whole through
// read_text_source, then parsed, and the result is boxed as a new instance of the interpreter's
// Lyric class.
PyObject* lyric_load(PyObject*, const Args& a) {
    std::string text = read_text_source(a["content"]);
    return wrap(lyric_type(), parse_lyric(text)).release();
}

PyObject* lyric_word_count(PyObject* self) {
    // The shared borrow is held only while the word list is read.
    SharedBorrow borrow(LyricBox::of(self)->borrow);
    return new_int(static_cast<int64_t>(LyricBox::of(self)->value().words.size())).release();
}

ClassDecl lyric_class() {
    return ClassDecl{"Lyric",
                     "Python wrapper for Lyric",
                     {method<kLyricLoad, lyric_load>(), method_noargs<kWordCount, lyric_word_count>()},
                     {},
                     {}};
}

// ---- Rebase ----

const Signature kRebaseLoad{"Rebase", "load", CallKind::Static, {{"value"}}};
const Signature kRebaseFromJson{"Rebase", "from_json", CallKind::Static, {{"json_str"}}, "Load from JSON string"};
const Signature kRebaseFromDict{"Rebase", "from_dict", CallKind::Static, {{"dict"}},
                                "Load from a Python dict (serialised to JSON internally)"};
const Signature kRebaseLoadFromDict{"Rebase", "load_from_dict", CallKind::Static, {{"dict"}}};
const Signature kApply{"Rebase", "apply", CallKind::Method, {{"score"}}, "Apply rebase to a score"};
const Signature kRebaseMethod{"Rebase", "rebase", CallKind::Method, {{"score"}}};
const Signature kCall{"Rebase", "__call__", CallKind::Method, {{"score"}}};

// Both ways in report a parse error as ValueError with the given prefix. For example, prefix
// "Invalid JSON: " and error "x" give "Invalid JSON: x".
PyObject* new_rebase_from(std::string_view text, const char* prefix) {
    return wrap(rebase_type(), read_rebase_or_raise(text, prefix)).release();
}

PyObject* rebase_load(PyObject*, const Args& a) {
    const Arg value = a["value"];
    // A dict is serialised with json.dumps and its errors get the dict prefix. Anything else goes
    // through read_text_source and is parsed as JSON text.
    if (PyDict_Check(value.value)) return new_rebase_from(json_dumps(value), "Invalid rebase dict: ");
    return new_rebase_from(read_text_source(value), "Invalid JSON: ");
}

// A value that is not a str is rejected by to_text, with the argument prefix.
PyObject* rebase_from_json(PyObject*, const Args& a) {
    return new_rebase_from(to_text(a["json_str"]), "Invalid JSON: ");
}

// json_dumps makes no type check, so any value json.dumps accepts gets through, not only a dict.
// load_from_dict also lands here.
PyObject* rebase_from_dict(PyObject*, const Args& a) {
    return new_rebase_from(json_dumps(a["dict"]), "Invalid rebase dict: ");
}

// The rebase is borrowed shared, and the score exclusively. The score's timing() may build its
// timeline, so s must be held exclusively while apply_rebase reads it. The result is wrapped by
// new_score as a new Score object.
PyObject* rebase_apply(PyObject* self, const Args& a) {
    SharedBorrow borrow(RebaseBox::of(self)->borrow);
    Box<ScoreValue>* score = score_box_of(a["score"]);
    ExclusiveBorrow score_borrow(score->borrow);
    ScoreValue& s = score->value();
    return new_score(apply_rebase(RebaseBox::of(self)->value(), s.score, s.timing())).release();
}

// A raw tp_call slot gets none of method<>'s wrapping. So it binds its arguments against kCall and
// runs under guarded itself, which makes rebase(score) act like rebase.apply(score).
PyObject* rebase_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return rebase_apply(self, bind(kCall, args, kwargs)); });
}

ClassDecl rebase_class() {
    return ClassDecl{"Rebase",
                     "Python wrapper for Rebase",
                     {
                         method<kRebaseLoad, rebase_load>(),
                         method<kRebaseFromJson, rebase_from_json>(),
                         method<kRebaseFromDict, rebase_from_dict>(),
                         method<kRebaseLoadFromDict, rebase_from_dict>(),
                         method<kApply, rebase_apply>(),
                         method<kRebaseMethod, rebase_apply>(),
                     },
                     {},
                     {{Py_tp_call, reinterpret_cast<void*>(rebase_call)}}};
}

}  // namespace

Rebase read_rebase_or_raise(std::string_view text, const char* prefix) {
    auto result = read_rebase(text);
    // read_rebase gives a Rebase or an error string. An error becomes ValueError
    // "{prefix}{error}", and raise_value_error throws, so the move below runs only for a Rebase.
    if (auto* error = std::get_if<std::string>(&result)) raise_value_error(prefix + *error);
    return std::move(std::get<Rebase>(result));
}

PyTypeObject* create_lyric_type() {
    // The spec is built once, on the first call. Each call then creates a new class from it, so
    // each interpreter gets a class of its own.
    static TypeSpec spec = box_type_spec<Lyric>(lyric_class());
    return spec.create();
}
PyTypeObject* create_rebase_type() {
    static TypeSpec spec = box_type_spec<Rebase>(rebase_class());
    return spec.create();
}

// The class is looked up by ClassId::Lyric. "Lyric" and arg are the names to_instance is given for
// its error.
Box<Lyric>* lyric_box_of(PyObject* o, const char* arg) { return to_instance<Lyric>(o, ClassId::Lyric, "Lyric", arg); }

}  // namespace tavlora::py

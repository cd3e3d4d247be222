// The machinery shared by the module's classes: instance layout, type creation from a
// declaration, and the accessors each class file provides to the others.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fraction.h"
#include "core/score.h"
#include "core/timing.h"
#include "documents/lyric.h"
#include "drawing/options.h"
#include "python/binding.h"
#include "python/borrow.h"
#include "python/arguments.h"
#include "python/convert.h"
#include "python/state.h"

namespace tavlora {
struct Rebase;
}

namespace tavlora::py {

// An instance: the object header, its borrow counter and the one native value it owns.
template <typename T>
struct Box {
    PyObject ob_base;
    BorrowFlag borrow;
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
    static Box* of(PyObject* o) { return reinterpret_cast<Box*>(o); }
};

struct MethodDecl {
    const Signature* sig;
    PyCFunction fn;
    int flags;  // METH_FASTCALL | METH_KEYWORDS [| METH_STATIC], or METH_NOARGS
};

struct PropertyDecl {
    const char* name;
    getter get;
    setter set = nullptr;
    void* closure = nullptr;  // handed to get and set
};

struct ClassDecl {
    const char* name;
    const char* doc;
    std::vector<MethodDecl> methods;
    std::vector<PropertyDecl> properties;
    std::vector<PyType_Slot> slots;  // tp_new, tp_str, nb_float, tp_call, ...
};

template <typename T>
void dealloc_box(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    Box<T>::of(o)->value().~T();
    Box<T>::of(o)->borrow.~BorrowFlag();
    type->tp_free(o);
    Py_DECREF(type);
}
// A released Fraction keeps its memory for the next one (py_fraction.cpp).
template <>
void dealloc_box<Fraction>(PyObject* o);

// A class's type spec and the tables it points to, built once per process from its declaration.
// Every interpreter creates its own class from it; the tables hold no Python objects.
class TypeSpec {
public:
    TypeSpec(const ClassDecl& decl, size_t basicsize, destructor dealloc);
    TypeSpec(const TypeSpec&) = delete;
    TypeSpec& operator=(const TypeSpec&) = delete;

    // A new class "builtins.{name}" (a new reference) that cannot be subclassed and has no
    // __dict__. Without a tp_new slot the class cannot be instantiated from Python.
    PyTypeObject* create();

private:
    std::string name_;
    std::vector<PyMethodDef> methods_;
    std::vector<PyGetSetDef> properties_;
    std::vector<PyType_Slot> slots_;
    PyType_Spec spec_;
};

template <typename T>
TypeSpec box_type_spec(const ClassDecl& decl) {
    return TypeSpec(decl, sizeof(Box<T>), dealloc_box<T>);
}

// Constructs the fields of a box in an initialised object of its class (a new reference).
template <typename T>
Ref fill_box(PyObject* raw, T value) {
    Ref o = check(raw);
    Box<T>* box = Box<T>::of(o.get());
    new (&box->borrow) BorrowFlag(0);
    new (box->storage) T(std::move(value));
    return o;
}

// A new instance of `type` that owns `value`.
template <typename T>
Ref wrap(PyTypeObject* type, T value) {
    // Our classes are not collected by the cycle collector, and every field of a box is
    // constructed by fill_box, so the object needs neither zeroing nor the generic allocator's
    // bookkeeping; dealloc_box frees it with the matching tp_free.
    PyObject* raw = nullptr;
    if (PyType_IS_GC(type)) {
        raw = type->tp_alloc(type, 0);
    } else if ((raw = static_cast<PyObject*>(PyObject_Malloc(static_cast<size_t>(type->tp_basicsize)))) == nullptr) {
        PyErr_NoMemory();
    } else {
        PyObject_Init(raw, type);
    }
    return fill_box(raw, std::move(value));
}

// The instance behind `o` when it is of the class `id`, else null.
template <typename T>
Box<T>* box_if(PyObject* o, ClassId id) {
    return is_instance(o, id) ? Box<T>::of(o) : nullptr;
}

// A standard conversion to an instance of a module class (prefixed TypeError otherwise).
template <typename T>
Box<T>* to_instance(PyObject* o, ClassId id, const char* class_name, const char* arg) {
    if (Box<T>* b = box_if<T>(o, id)) return b;
    raise_not_instance(o, class_name, arg);
}

// Method entry points built from a body. The body receives the receiver (null for a static
// method) and the bound arguments; it finds the classes it needs through the interpreter's
// cache (class_of, new_fraction, ...), as any code may.
using MethodBody = PyObject* (*)(PyObject* self, const Args& args);
using NoArgsBody = PyObject* (*)(PyObject* self);
using OneArgBody = PyObject* (*)(PyObject* self, const Arg& arg);

template <const Signature& Sig, MethodBody Body>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args bound = bind(Sig, args, nargs, kwnames);
        return Body(self, bound);
    });
}

// Instance methods of one parameter, the small calls made in loops. The usual call, one
// positional argument, needs no binding; any other form goes through the binder, which raises
// its errors as for every method.
template <const Signature& Sig, OneArgBody Body>
PyObject* fastcall_one(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (kwnames == nullptr && PyVectorcall_NARGS(nargs) == 1) return Body(self, Arg{args[0], Sig.params[0].name});
        const Args bound = bind(Sig, args, nargs, kwnames);
        return Body(self, bound.at(0));
    });
}

template <NoArgsBody Body>
PyObject* noargs(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* { return Body(self); });
}

template <const Signature& Sig, MethodBody Body>
MethodDecl method() {
    int flags = METH_FASTCALL | METH_KEYWORDS;
    if (Sig.kind == CallKind::Static) flags |= METH_STATIC;
    return MethodDecl{&Sig, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fastcall<Sig, Body>)),
                      flags};
}

template <const Signature& Sig, OneArgBody Body>
MethodDecl method_one_arg() {
    return MethodDecl{&Sig, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fastcall_one<Sig, Body>)),
                      METH_FASTCALL | METH_KEYWORDS};
}

template <const Signature& Sig, NoArgsBody Body>
MethodDecl method_noargs() {
    return MethodDecl{&Sig, noargs<Body>, METH_NOARGS};
}

// ---- Accessors provided by the class files ----

// The classes of the calling interpreter (state.h).
inline PyTypeObject* meta_type() { return class_of(ClassId::Meta); }
inline PyTypeObject* event_type() { return class_of(ClassId::Event); }
inline PyTypeObject* score_type() { return class_of(ClassId::Score); }
inline PyTypeObject* lyric_type() { return class_of(ClassId::Lyric); }
inline PyTypeObject* rebase_type() { return class_of(ClassId::Rebase); }

// Each builds its class for the interpreter's cache (a new reference).
PyTypeObject* create_fraction_type();
PyTypeObject* create_meta_type();
PyTypeObject* create_event_type();
PyTypeObject* create_score_type();
PyTypeObject* create_lyric_type();
PyTypeObject* create_rebase_type();
PyTypeObject* create_drawing_type();
// The record class of Score.notes(), which is registered under no name.
PyTypeObject* create_note_record_type();

// A new Fraction, in reused memory when there is some.
Ref new_fraction(const Fraction& f);
// The value of a Fraction (a copy, under a shared borrow), else nothing.
std::optional<Fraction> fraction_of(PyObject* o);
Ref optional_fraction(const std::optional<Fraction>& f);

// What a Python Score owns: the chart and the timeline of its events, built by the first
// query that needs it and kept with its caches. No method changes the events of a Score, so
// the timeline never goes stale (set_meta changes only the metadata). Querying fills the
// caches: callers hold the object's exclusive borrow.
struct ScoreValue {
    Score score;
    std::optional<Timeline> timeline;
    // get_bar_by_time over the events, answered by a search instead of the walk (same result).
    std::optional<BarByTime> bar_search;
    // note_count() and event_count() as int objects, made with the Python Score (new_score);
    // null in a copy held elsewhere.
    Ref note_count_int = {}, event_count_int = {};

    const Timeline& timing() {
        if (!timeline) build_timeline();
        return *timeline;
    }
    const BarByTime& bars_by_time() {
        if (!bar_search) build_bar_search();
        return *bar_search;
    }

private:
    // Out of line: the first query builds them, every later one only checks.
    [[gnu::noinline]] void build_timeline() { timeline.emplace(timeline_of(score)); }
    [[gnu::noinline]] void build_bar_search() { bar_search.emplace(score.events); }
};
// A Score instance is always a Box<ScoreValue>: a Box<Score> would have another layout, so it
// is left incomplete and any use of it fails to compile.
template <>
struct Box<Score>;

Ref new_meta(const Meta& meta);
Ref new_event(const Event& event);
Ref new_score(Score score);
// A `Score` argument (prefixed TypeError for anything else); the caller borrows it.
Box<ScoreValue>* score_box_of(PyObject* o, const char* arg);
inline Box<ScoreValue>* score_box_of(const Arg& a) { return score_box_of(a.value, a.name); }

Box<Lyric>* lyric_box_of(PyObject* o, const char* arg);
inline Box<Lyric>* lyric_box_of(const Arg& a) { return lyric_box_of(a.value, a.name); }
// Reads a rebase document; a JSON syntax error raises ValueError "{prefix}{error text}".
Rebase read_rebase_or_raise(std::string_view text, const char* prefix);

// The drawing arguments shared by Drawing(...) and the one-call converters, converted.
struct DrawingArguments {
    std::optional<std::string> note_host, style_sheet, generator, note_asset_extension;
    bool skill = false;
    PyObject* music_meta = nullptr;  // borrowed dict, read when the options are built
    std::optional<double> target_segment_seconds;
    std::optional<std::vector<std::string>> font_paths, font_dirs;
};
// Converts `skill` (at index `skill` of the bound arguments) and the six option parameters
// that follow it in every drawing signature: music_meta, target_segment_seconds, generator,
// note_asset_extension, font_paths, font_dirs.
void convert_drawing_arguments_from_skill(const Args& a, DrawingArguments& d);
// `head` followed by the parameters that convert_drawing_arguments_from_skill reads.
std::vector<Param> with_drawing_params_from_skill(std::vector<Param> head);
drawing::DrawingOptions build_options(DrawingArguments arguments);
// The SVG of a score as a str, written into the str as it is drawn.
Ref svg_str(const Score& score, const Timeline& timeline, const Lyric* lyric, const drawing::DrawingOptions& options);

}  // namespace tavlora::py

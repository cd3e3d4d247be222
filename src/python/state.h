// The classes of one interpreter, built on first use (the interpreter's first import of the
// module) and kept where the interpreter keeps its own data.
//
// Each interpreter has one cache: the seven classes, the internal-failure class (made on first
// need) and the memory of released Fractions. It lives in a capsule in the interpreter's dict,
// so every module object of the interpreter (a re-import makes another) uses the same classes,
// each subinterpreter has its own, and the capsule's destructor releases them when the
// interpreter clears its dict at finalisation. Any code finds the cache with
// interpreter_cache(); nothing is passed down or kept in instances.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "python/errors.h"

namespace tavlora::py {

// The module's classes: the seven it registers, then the record class of Score.notes(), which
// is registered under no name.
enum class ClassId : size_t { Fraction, Meta, Event, Score, Lyric, Rebase, Drawing, ScoreNote };
inline constexpr size_t kClassCount = 8;

// Memory of released Fraction instances, reused by the next ones: a timing query returns a
// new Fraction each time. Only the main interpreter's cache fills it, in builds with the
// interpreter lock (the lock guards it): a release there finds the cache without a lookup. The
// blocks come from that interpreter's allocator and go back to it with the cache.
struct FractionFreeList {
    static constexpr size_t kCapacity = 64;
    std::array<PyObject*, kCapacity> blocks{};
    size_t count = 0;
};

struct InterpreterCache {
    PyInterpreterState* interp = nullptr;
    std::array<PyTypeObject*, kClassCount> classes{};  // strong references
    std::atomic<PyObject*> internal_failure{nullptr};  // strong reference, made on first need
    FractionFreeList free_fractions;

    PyTypeObject* type(ClassId id) const { return classes[static_cast<size_t>(id)]; }
};

namespace detail {
// Where a cache is found without a dict lookup: an interpreter and its cache. An entry is
// filled cache first and cleared interpreter first, before the cache is released, and only an
// interpreter's own threads look for it, so a thread that finds its interpreter here may use
// the cache: it is released only when that interpreter finalises.
struct Entry {
    std::atomic<PyInterpreterState*> interp{nullptr};
    std::atomic<InterpreterCache*> cache{nullptr};

    InterpreterCache* find(PyInterpreterState* i) const noexcept {
        if (interp.load(std::memory_order_acquire) != i) return nullptr;
        return cache.load(std::memory_order_acquire);
    }
};

// The main interpreter's entry, and its classes again, for checks by class alone: an object is
// used only in the interpreter that made it, so a thread holding an instance of one of these
// classes runs in the main interpreter. They are kept apart from the cache so that comparing
// with one reads nothing that another interpreter may release.
inline Entry main_entry;
inline std::array<std::atomic<PyTypeObject*>, kClassCount> main_classes{};

// Another interpreter's cache: from the entries kept for subinterpreters, else from its dict.
// Null with a Python error set when there is none (its interpreter has released it).
InterpreterCache* find_other(PyInterpreterState* interp) noexcept;
}  // namespace detail

// The calling interpreter's cache; null with a Python error set when the interpreter has
// released it (a call made late in its finalisation).
inline InterpreterCache* find_interpreter_cache() noexcept {
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (InterpreterCache* cache = detail::main_entry.find(interp)) [[likely]] return cache;
    return detail::find_other(interp);
}

// The calling interpreter's cache for an import of the module, which is its first use: no other
// code of the module runs in an interpreter before the module is imported there. The first
// import builds the cache and publishes it in the interpreter's dict; every import makes it
// findable through the entries. Nothing else builds one, so a call made while the interpreter
// finalises, after it released its cache, cannot leave behind a cache that is never released.
InterpreterCache& import_interpreter_cache();

inline InterpreterCache& interpreter_cache() {
    InterpreterCache* cache = find_interpreter_cache();
    if (cache == nullptr) throw ErrorAlreadySet{};
    return *cache;
}

inline PyTypeObject* class_of(ClassId id) { return interpreter_cache().type(id); }

// Whether `type` is the main interpreter's class `id`: a comparison, no lookup.
inline bool is_main_class(PyTypeObject* type, ClassId id) noexcept {
    return type == detail::main_classes[static_cast<size_t>(id)].load(std::memory_order_acquire);
}

// Whether `o` is an instance of the calling interpreter's class `id`. The classes cannot be
// subclassed, so the type is compared; one of the main interpreter's is known without a lookup.
inline bool is_instance(PyObject* o, ClassId id) {
    PyTypeObject* type = Py_TYPE(o);
    return is_main_class(type, id) || type == class_of(id);
}

}  // namespace tavlora::py

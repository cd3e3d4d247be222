// The classes of one interpreter, built on first use and kept where the interpreter keeps its
// own data.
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

// The module's classes.
enum class ClassId : size_t { Fraction, Meta, Event, Score, Lyric, Rebase, Drawing };
inline constexpr size_t kClassCount = 7;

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
// The main interpreter's cache, found without a dict lookup. The interpreter and the classes are
// published after the cache and withdrawn before it is released, so a thread that sees its own
// interpreter here, or holds an instance of one of these classes (an object is used only in the
// interpreter that made it), may use the cache: the main interpreter releases it only when
// finalising. The classes are kept apart from the cache so that comparing with one reads
// nothing that another interpreter may release.
inline std::atomic<PyInterpreterState*> main_interp{nullptr};
inline std::atomic<InterpreterCache*> main_cache{nullptr};
inline std::array<std::atomic<PyTypeObject*>, kClassCount> main_classes{};

// The cache of `interp` from its dict, built and published there when there is none yet. Null
// with a Python error set when that fails.
InterpreterCache* find_or_build(PyInterpreterState* interp) noexcept;
}  // namespace detail

// The main interpreter's cache when the calling thread runs in it; null elsewhere.
inline InterpreterCache* main_cache_if_current() noexcept {
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (detail::main_interp.load(std::memory_order_acquire) != interp) return nullptr;
    return detail::main_cache.load(std::memory_order_acquire);
}

// The calling interpreter's cache; null with a Python error set when it cannot be built.
inline InterpreterCache* find_interpreter_cache() noexcept {
    if (InterpreterCache* cache = main_cache_if_current()) [[likely]] return cache;
    return detail::find_or_build(PyInterpreterState_Get());
}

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

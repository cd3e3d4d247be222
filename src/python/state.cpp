#include "python/state.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "python/module.h"

namespace tavlora::py {

namespace {

constexpr const char* kCapsuleName = "tavlora_scores_rs.InterpreterCache";

// The key in the interpreter's dict names this copy of the module by an address of its own:
// two builds loaded into one process (a benchmark may load an old one beside the new one) lay
// their instances out differently and must never share classes.
const std::string& cache_key() {
    static const std::string key = [] {
        std::string k = "tavlora_scores_rs.classes@";
        char digits[2 * sizeof(uintptr_t)];
        char* end =
            std::to_chars(digits, digits + sizeof(digits), reinterpret_cast<uintptr_t>(&kCapsuleName), 16).ptr;
        k.append(digits, static_cast<size_t>(end - digits));
        return k;
    }();
    return key;
}

// Releases a cache and everything it holds. The main interpreter's is withdrawn from the fast
// path first, so no later release puts memory into a list that is gone.
void release(InterpreterCache* cache) noexcept {
    if (detail::main_cache.load(std::memory_order_acquire) == cache) {
        detail::main_interp.store(nullptr, std::memory_order_release);
        for (auto& type : detail::main_classes) type.store(nullptr, std::memory_order_release);
        detail::main_cache.store(nullptr, std::memory_order_release);
    }
    FractionFreeList& free = cache->free_fractions;
    while (free.count > 0) PyObject_Free(free.blocks[--free.count]);
    for (PyTypeObject*& type : cache->classes) Py_CLEAR(type);
    Py_XDECREF(cache->internal_failure.exchange(nullptr, std::memory_order_acq_rel));
    delete cache;
}

struct Release {
    void operator()(InterpreterCache* cache) const noexcept { release(cache); }
};
using OwnedCache = std::unique_ptr<InterpreterCache, Release>;

// Runs when the interpreter clears its dict, or when a cache lost the race to be published.
void destroy_capsule(PyObject* capsule) {
    auto* cache = static_cast<InterpreterCache*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (cache != nullptr) release(cache);
}

OwnedCache build(PyInterpreterState* interp) {
    OwnedCache cache(new InterpreterCache);
    cache->interp = interp;
    for (const ClassRegistration& r : class_registrations()) {
        cache->classes[static_cast<size_t>(r.id)] = r.create();
    }
    return cache;
}

// Publishes `cache` under `key` unless another cache got there first (another thread, or a call
// made while this one was being built); the loser is released unseen, so that no waiting is
// needed. Returns the capsule that holds, borrowed from the dict.
PyObject* publish(PyObject* dict, PyObject* key, OwnedCache cache) {
    Ref capsule = check(PyCapsule_New(cache.get(), kCapsuleName, destroy_capsule));
    InterpreterCache* mine = cache.release();  // the capsule owns it now
    PyObject* held = PyDict_SetDefault(dict, key, capsule.get());
    if (held == nullptr) throw ErrorAlreadySet{};
    if (held == capsule.get() && mine->interp == PyInterpreterState_Main()) {
        detail::main_cache.store(mine, std::memory_order_release);
        for (size_t i = 0; i < kClassCount; ++i) detail::main_classes[i].store(mine->classes[i], std::memory_order_release);
        detail::main_interp.store(mine->interp, std::memory_order_release);
    }
    return held;
}

InterpreterCache* find_or_build_or_throw(PyInterpreterState* interp) {
    PyObject* dict = PyInterpreterState_GetDict(interp);  // borrowed
    if (dict == nullptr) raise(PyExc_SystemError, "tavlora_scores_rs: the interpreter keeps no dict for its classes");
    const std::string& name = cache_key();
    Ref key = check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    PyObject* held = PyDict_GetItemWithError(dict, key.get());  // borrowed; only finalisation removes it
    if (held == nullptr) {
        throw_if_error_set();
        held = publish(dict, key.get(), build(interp));
    }
    auto* cache = static_cast<InterpreterCache*>(PyCapsule_GetPointer(held, kCapsuleName));
    if (cache == nullptr) throw ErrorAlreadySet{};
    return cache;
}

}  // namespace

namespace detail {

// Not through set_error_from_current_exception: its mapping of internal failures asks for the
// cache again.
InterpreterCache* find_or_build(PyInterpreterState* interp) noexcept {
    try {
        return find_or_build_or_throw(interp);
    } catch (const ErrorAlreadySet&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "tavlora_scores_rs: the module's classes could not be built");
    }
    return nullptr;
}

}  // namespace detail

PyObject* internal_failure_type() {
    InterpreterCache* cache = find_interpreter_cache();
    if (cache == nullptr) return nullptr;
    // Threads may race to create it: one that loses drops its class and uses the winner's.
    PyObject* type = cache->internal_failure.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    PyObject* created = PyErr_NewExceptionWithDoc(
        "tavlora_scores_rs.InternalFailure",
        "A violated internal precondition (zero denominator, arithmetic overflow, ...).", PyExc_BaseException,
        nullptr);
    if (created == nullptr) return nullptr;
    if (cache->internal_failure.compare_exchange_strong(type, created, std::memory_order_acq_rel)) return created;
    Py_DECREF(created);
    return type;
}

}  // namespace tavlora::py

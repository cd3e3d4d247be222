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

// Entries for subinterpreters, taken in turn by their imports and freed when they release their
// caches. While all are taken, another interpreter finds its cache in its dict on every call.
std::array<detail::Entry, 32> other_entries;

// The key in the interpreter's dict names this copy of the module by an address of its own:
// two builds loaded into one process (a benchmark may load an old one beside the new one) lay
// their instances out differently and must never share classes.
Ref cache_key() {
    static const std::string key = [] {
        std::string k = "tavlora_scores_rs.classes@";
        char digits[2 * sizeof(uintptr_t)];
        char* end =
            std::to_chars(digits, digits + sizeof(digits), reinterpret_cast<uintptr_t>(&kCapsuleName), 16).ptr;
        k.append(digits, static_cast<size_t>(end - digits));
        return k;
    }();
    return check(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
}

// Makes a published cache findable without its dict (again, after a re-import: no new entry).
void enter(InterpreterCache* cache) noexcept {
    if (cache->interp == PyInterpreterState_Main()) {
        detail::main_entry.cache.store(cache, std::memory_order_release);
        for (size_t i = 0; i < kClassCount; ++i) {
            detail::main_classes[i].store(cache->classes[i], std::memory_order_release);
        }
        detail::main_entry.interp.store(cache->interp, std::memory_order_release);
        return;
    }
    for (const detail::Entry& e : other_entries) {
        if (e.find(cache->interp) == cache) return;
    }
    for (detail::Entry& e : other_entries) {
        InterpreterCache* free = nullptr;
        if (e.cache.compare_exchange_strong(free, cache, std::memory_order_acq_rel)) {
            e.interp.store(cache->interp, std::memory_order_release);
            return;
        }
    }
}

void withdraw(InterpreterCache* cache) noexcept {
    if (detail::main_entry.cache.load(std::memory_order_acquire) == cache) {
        detail::main_entry.interp.store(nullptr, std::memory_order_release);
        for (auto& type : detail::main_classes) type.store(nullptr, std::memory_order_release);
        detail::main_entry.cache.store(nullptr, std::memory_order_release);
    }
    for (detail::Entry& e : other_entries) {
        if (e.cache.load(std::memory_order_acquire) == cache) {
            e.interp.store(nullptr, std::memory_order_release);
            e.cache.store(nullptr, std::memory_order_release);
        }
    }
}

// Releases a cache and everything it holds. It is withdrawn first, so that no later release of
// a Fraction puts memory into a list that is gone.
void release(InterpreterCache* cache) noexcept {
    withdraw(cache);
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

// Publishes `cache` under `key` unless another cache got there first (two threads importing at
// once); the loser is released unseen, so that no waiting is needed. Returns the capsule that
// holds, borrowed from the dict.
PyObject* publish(PyObject* dict, PyObject* key, OwnedCache cache) {
    Ref capsule = check(PyCapsule_New(cache.get(), kCapsuleName, destroy_capsule));
    cache.release();  // the capsule owns it now
    PyObject* held = PyDict_SetDefault(dict, key, capsule.get());
    if (held == nullptr) throw ErrorAlreadySet{};
    return held;
}

// The cache in the interpreter's dict; when there is none, built and published if `build_missing`,
// else SystemError.
InterpreterCache* cache_in_dict(PyInterpreterState* interp, bool build_missing) {
    PyObject* dict = PyInterpreterState_GetDict(interp);  // borrowed
    if (dict == nullptr) raise(PyExc_SystemError, "tavlora_scores_rs: the interpreter keeps no dict for its classes");
    Ref key = cache_key();
    PyObject* held = PyDict_GetItemWithError(dict, key.get());  // borrowed; only finalisation removes it
    if (held == nullptr) {
        throw_if_error_set();
        if (!build_missing) raise(PyExc_SystemError, "tavlora_scores_rs: this interpreter has released its classes");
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
InterpreterCache* find_other(PyInterpreterState* interp) noexcept {
    for (const Entry& e : other_entries) {
        if (InterpreterCache* cache = e.find(interp)) return cache;
    }
    try {
        return cache_in_dict(interp, false);
    } catch (const ErrorAlreadySet&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return nullptr;
}

}  // namespace detail

InterpreterCache& import_interpreter_cache() {
    InterpreterCache* cache = cache_in_dict(PyInterpreterState_Get(), true);
    enter(cache);
    return *cache;
}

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

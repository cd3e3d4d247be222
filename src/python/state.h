// Module state: the classes and the internal-failure class of one module object.
//
// Every module object (one per interpreter, and one more per re-import) builds its own classes,
// so no Python object is shared between interpreters. An entry point finds the state from what
// it is given (an instance's class, the class of a static method, the module of a function) and
// makes it current on its thread for the length of the call; the conversions and factories deep
// in the call (new_fraction, to_fraction, score_box_of, the mapping of internal failures) read
// the current state instead of taking it as a parameter.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "python/errors.h"

namespace tavlora::py {

// The module's classes.
enum class ClassId : size_t { Fraction, Meta, Event, Score, Lyric, Rebase, Drawing };
inline constexpr size_t kClassCount = 7;

// Memory of released Fraction instances, reused by the next ones: a timing query returns a
// new Fraction each time. Only builds with the interpreter lock use it (the lock guards it);
// the blocks come from the allocator of the state's own interpreter and go back to it when
// the state is cleared.
struct FractionFreeList {
    static constexpr size_t kCapacity = 64;
    std::array<PyObject*, kCapacity> blocks;
    size_t count;
};

// Python zero-fills the state when it creates the module; the execution step fills in the
// classes, and the internal-failure class follows on first need.
struct ModuleState {
    std::array<PyTypeObject*, kClassCount> classes;  // strong references
    PyObject* internal_failure;                      // strong reference; read and set atomically
    // The class of Score.notes()'s records, which is not a module attribute (strong reference).
    PyTypeObject* note_record;
    FractionFreeList free_fractions;

    // The class, or SystemError once the module has been cleared.
    PyTypeObject* type(ClassId id) const {
        PyTypeObject* t = classes[static_cast<size_t>(id)];
        if (t == nullptr) raise(PyExc_SystemError, "tavlora_scores_rs: the module's classes have been released");
        return t;
    }
};
static_assert(std::is_trivial_v<ModuleState>, "the interpreter hands the state over as zero-filled memory");

// The module's definition (module.cpp); classes find their module by it.
extern PyModuleDef module_def;

// The state of a module object of this module, of the module that made a class, and of the
// module that made an instance's class. Null with a Python error set when there is none.
ModuleState* module_state(PyObject* module);
// Our classes cannot be subclassed, so the type a method, getter or slot receives is one of
// ours, a heap type made with its module: its state is read directly rather than searched by
// definition, and the module is read from the type without PyType_GetModule's checks.
inline ModuleState* class_state(PyTypeObject* type) {
    PyObject* module = reinterpret_cast<PyHeapTypeObject*>(type)->ht_module;
    if (module == nullptr) return static_cast<ModuleState*>(PyType_GetModuleState(type));  // sets the error
    return static_cast<ModuleState*>(PyModule_GetState(module));
}
inline ModuleState* instance_state(PyObject* self) { return class_state(Py_TYPE(self)); }

namespace detail {
// Set only by CurrentState. Every call reads it, so it is inline rather than behind a call.
inline thread_local ModuleState* current_state = nullptr;
}  // namespace detail

// The state of the entry point running on this thread; SystemError outside one.
inline ModuleState& current_state() {
    if (detail::current_state == nullptr) raise(PyExc_SystemError, "tavlora_scores_rs: no module state on this thread");
    return *detail::current_state;
}

// Makes a state current on this thread for its lifetime, restoring the previous one after, so
// that a call nested through a Python callback (another module object, another interpreter)
// and the call around it each see their own.
class CurrentState {
public:
    // The slot's address is taken once: it stays fixed for the thread, and finding it again
    // after the call costs another TLS lookup. The empty asm hides where the pointer came from,
    // or the compiler would redo the lookup rather than keep the pointer.
    explicit CurrentState(ModuleState& state) noexcept : slot_(&detail::current_state) {
        asm("" : "+r"(slot_));
        saved_ = *slot_;
        *slot_ = &state;
    }
    ~CurrentState() { *slot_ = saved_; }
    CurrentState(const CurrentState&) = delete;
    CurrentState& operator=(const CurrentState&) = delete;

private:
    ModuleState** slot_;
    ModuleState* saved_;
};

// The outer shape of every entry point: fn runs with `state` current, and its exceptions are
// mapped while it still is. A null state (its lookup failed, an error is set) returns at once.
template <typename Fn>
PyObject* guarded(ModuleState* state, Fn&& fn) noexcept {
    if (state == nullptr) return nullptr;
    CurrentState current(*state);
    return guarded(fn);
}

template <typename Fn>
int guarded_int(ModuleState* state, Fn&& fn) noexcept {
    if (state == nullptr) return -1;
    CurrentState current(*state);
    return guarded_int(fn);
}

// m_traverse, m_clear and m_free of the module definition.
int traverse_state(PyObject* module, visitproc visit, void* arg);
int clear_state(PyObject* module);
void free_state(void* module);

}  // namespace tavlora::py

#include "python/state.h"

#include <atomic>

namespace tavlora::py {

namespace {

static_assert(alignof(PyObject*) >= std::atomic_ref<PyObject*>::required_alignment);

// Threads may race to create the failure class of one state; each reads and publishes it
// through this view.
std::atomic_ref<PyObject*> internal_failure_of(ModuleState& state) {
    return std::atomic_ref<PyObject*>(state.internal_failure);
}

}  // namespace

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

PyObject* internal_failure_type() {
    ModuleState* current = detail::current_state;
    if (current == nullptr) {
        PyErr_SetString(PyExc_SystemError, "tavlora_scores_rs: no module state on this thread");
        return nullptr;
    }
    // A thread that loses the race to publish its class drops it and uses the winner's.
    std::atomic_ref<PyObject*> cached = internal_failure_of(*current);
    PyObject* type = cached.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    PyObject* created = PyErr_NewExceptionWithDoc(
        "tavlora_scores_rs.InternalFailure",
        "A violated internal precondition (zero denominator, arithmetic overflow, ...).", PyExc_BaseException,
        nullptr);
    if (created == nullptr) return nullptr;
    if (cached.compare_exchange_strong(type, created, std::memory_order_acq_rel)) return created;
    Py_DECREF(created);
    return type;
}

int traverse_state(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = module_state(module);
    if (state == nullptr) return 0;
    for (PyTypeObject* type : state->classes) Py_VISIT(type);
    Py_VISIT(state->note_record);
    PyObject* failure = internal_failure_of(*state).load(std::memory_order_acquire);
    Py_VISIT(failure);
    return 0;
}

int clear_state(PyObject* module) {
    ModuleState* state = module_state(module);
    if (state == nullptr) return 0;
    for (PyTypeObject*& type : state->classes) Py_CLEAR(type);
    Py_CLEAR(state->note_record);
    // With the Fraction class gone from the state, released instances are no longer kept.
    FractionFreeList& free = state->free_fractions;
    while (free.count > 0) PyObject_Free(free.blocks[--free.count]);
    Py_XDECREF(internal_failure_of(*state).exchange(nullptr, std::memory_order_acq_rel));
    return 0;
}

void free_state(void* module) { clear_state(static_cast<PyObject*>(module)); }

}  // namespace tavlora::py

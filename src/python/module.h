// The module's registration table.
#pragma once

#include <array>
#include <span>

#include "python/ref.h"
#include "python/state.h"

namespace tavlora::py {

struct ClassRegistration {
    ClassId id;
    const char* name;  // null for a class that is not a module attribute
    PyTypeObject* (*create)();  // a new class (a new reference)
};

// The classes, in registration order; the module functions follow them.
const std::array<ClassRegistration, kClassCount>& class_registrations();
// The module functions, in registration order, each declared once in py_functions.cpp.
std::span<PyMethodDef> module_functions();

// A module function object bound to the module (the def must have static storage).
Ref new_function(PyObject* module, PyMethodDef* def);

}  // namespace tavlora::py

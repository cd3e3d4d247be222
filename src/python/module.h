// The module's registration table.
#pragma once

#include <span>
#include <vector>

#include "python/ref.h"

namespace tavlora::py {

struct Registration {
    const char* name;
    Ref (*make)(PyObject* module);
};

// The classes, in registration order; the module functions follow them.
const std::vector<Registration>& class_registrations();
// The module functions, in registration order, each declared once in py_functions.cpp.
std::span<PyMethodDef> module_functions();

// A module function object bound to the module (the def must have static storage).
Ref new_function(PyObject* module, PyMethodDef* def);

}  // namespace tavlora::py

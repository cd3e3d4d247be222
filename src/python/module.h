// The module's registration table.
#pragma once

#include <vector>

#include "python/ref.h"

namespace tavlora::py {

struct Registration {
    const char* name;
    Ref (*make)(PyObject* module);
};

const std::vector<Registration>& registrations();

// A module function object bound to the module (the def must have static storage).
Ref new_function(PyObject* module, PyMethodDef* def);

}  // namespace tavlora::py

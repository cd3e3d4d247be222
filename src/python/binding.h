// Declarative signatures and the argument binder.
//
// A callable is declared once (name, parameters with defaults, doc text); the binder, the
// doc string with its text signature and the binding error messages all come from it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "python/errors.h"

namespace tavlora::py {

struct Param {
    const char* name;
    const char* default_text = nullptr;  // shown in the text signature; nullptr = required
};

enum class CallKind { Method, Static, Function, Constructor };

struct Signature {
    const char* owner;  // class name, or nullptr for module functions
    const char* name;   // method or function name ("__new__", "__call__" for protocols)
    CallKind kind;
    std::vector<Param> params;
    const char* doc = "";

    // "{Class}.{method}()" or "{function}()", as binding errors name the callable.
    std::string display_name() const;
    // Doc string with the interpreter's text signature: "name($self, a, b=None)\n--\n\n{doc}".
    // The result lives as long as the program (method tables keep the pointer).
    const char* doc_string() const;
};

// The bound arguments: one borrowed slot per parameter, null when left out.
class Args {
public:
    static constexpr size_t kMax = 16;
    PyObject* operator[](size_t i) const { return slots_[i]; }
    bool given(size_t i) const { return slots_[i] != nullptr && slots_[i] != Py_None; }
    PyObject*& slot(size_t i) { return slots_[i]; }

private:
    std::array<PyObject*, kMax> slots_{};
};

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS).
Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Tuple and dict form (tp_new, tp_call).
Args bind(const Signature& sig, PyObject* args, PyObject* kwargs);

}  // namespace tavlora::py

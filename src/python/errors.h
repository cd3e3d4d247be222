// Python exceptions raised by the binding layer, and the mapping of native failures.
#pragma once

#include "python/ref.h"

#include <string>
#include <string_view>

namespace tavlora::py {

// Thrown from deep code when a Python exception is already set; the outermost wrapper
// turns it into a NULL return.
struct ErrorAlreadySet {};

// If a Python exception is set, throws ErrorAlreadySet.
inline void throw_if_error_set() {
    if (PyErr_Occurred()) throw ErrorAlreadySet{};
}
// Checks a new reference returned by the C API.
inline Ref check(PyObject* o) {
    if (o == nullptr) throw ErrorAlreadySet{};
    return Ref::steal(o);
}

[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }
[[noreturn]] inline void raise_os_error(std::string_view m) { raise(PyExc_IOError, m); }

// The message of PNG/JPEG requests.
extern const char* const kRasterMessage;

// The class of internal failures, derived directly from BaseException; created on first need,
// once per interpreter (state.cpp).
PyObject* internal_failure_type();

// Maps the C++ exception being handled to a Python exception. Call only inside a catch block.
void set_error_from_current_exception();

// The outer shape of every entry point: runs fn, turning any C++ exception into a set
// Python error and a null result.
template <typename Fn>
PyObject* guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <typename Fn>
int guarded_int(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace tavlora::py

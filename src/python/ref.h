// Owning and borrowed references to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tavlora::py {

// Who releases what:
// - `Ref` owns one reference and releases it when it goes away. A new reference from the C API
//   (PyUnicode_FromString, PyObject_GetAttr, ...) is taken over with Ref::steal; a borrowed
//   object that must outlive its lender gets its own reference with Ref::new_reference.
// - A plain `PyObject*` is borrowed: arguments of a call, PyTuple_GET_ITEM, PyDict_Next. It is
//   valid while its lender holds it and is never released here.
// - Returning to the interpreter hands the reference over with release().
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (may be null).
    static Ref steal(PyObject* o) { return Ref(o); }
    // A new reference of its own to a borrowed object (may be null).
    static Ref new_reference(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    // Hands the reference to the caller (a C API that steals, or a return value).
    PyObject* release() { return std::exchange(obj_, nullptr); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* o) : obj_(o) {}
    PyObject* obj_ = nullptr;
};

}  // namespace tavlora::py

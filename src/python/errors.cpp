/*
 * Turns native failures into Python exceptions. raise sets a Python error and throws
 * ErrorAlreadySet. guarded and guarded_int catch every C++ exception and call
 * set_error_from_current_exception, which maps the exception in flight to a Python exception
 * class. The entry point can then return null or -1 with an error set.
 */
#include "python/errors.h"

#include <new>
#include <stdexcept>

#include "base/checked.h"

namespace tavlora::py {

const char* const kRasterMessage =
    "PNG/JPEG output requires the `skia-image` feature; install `tavlora-scores-rs-skia-image` or "
    "build this module from source with pip (scikit-build-core and CMake) with its Python binding and "
    "the `skia-image` feature enabled; this build has no raster back end. PNG can be had today from the "
    "command line: `tavlora-chart --png`, with the `png` extra installed "
    "(`pip install 'tavlora-scores-rs[png]'`)";

// If the message str cannot be made, check throws with that error set instead. Either way the
// caller unwinds with an error in place.
void raise(PyObject* type, std::string_view message) {
    Ref text = check(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    PyErr_SetObject(type, text.get());
    throw ErrorAlreadySet{};
}

void set_error_from_current_exception() {
    try {
        // Rethrowing the exception being handled lets the catch clauses below sort it by type,
        // which is why this must be called inside a catch block.
        throw;
    } catch (const ErrorAlreadySet&) {
        // A null return must come with an exception set, so an ErrorAlreadySet thrown without one
        // becomes a SystemError here.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
    } catch (const LimitExceeded& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const InternalFailure& e) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, e.what());
    } catch (const std::bad_alloc&) {
        // Out of memory maps to Python's MemoryError rather than the internal failure class.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, e.what());
    } catch (...) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, "unknown internal failure");
    }
}

}  // namespace tavlora::py

// Declarative signatures and the argument binder.
//
// A callable is declared once (name, parameters with defaults, doc text); the binder, the
// doc string with its text signature and the binding error messages all come from it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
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
    // Doc string with the interpreter's text signature: "name($self, a, b=None)\n--\n\n{doc}";
    // a constructor's is the class's doc: "Class(a, b=None)\n--\n\n{doc}".
    // The result lives as long as the program (method tables keep the pointer).
    const char* doc_string() const;
};

// One bound argument: the object (borrowed; null when left out) and its parameter's name,
// which the conversions put in their error texts.
struct Arg {
    PyObject* value;
    const char* name;
    bool given() const { return value != nullptr && value != Py_None; }
};

// The bound arguments: one borrowed slot per parameter of the signature, null when left out.
class Args {
public:
    static constexpr size_t kMax = 16;
    // Only the signature's slots are set and copied: clearing all kMax of them took a
    // `rep stos` whose start-up cost outweighed the rest of a small call.
    explicit Args(const Signature& sig) : sig_(&sig) {
        for (size_t i = 0; i < size(); ++i) slots_[i] = nullptr;
    }
    Args(const Args& o) : sig_(o.sig_) {
        for (size_t i = 0; i < size(); ++i) slots_[i] = o.slots_[i];
    }
    Args& operator=(const Args& o) {
        sig_ = o.sig_;
        for (size_t i = 0; i < size(); ++i) slots_[i] = o.slots_[i];
        return *this;
    }
    // The argument of the named parameter. A name that the signature lacks is a bug in this
    // layer and raises SystemError.
    Arg operator[](std::string_view name) const;
    // Call sites name parameters with the same literals as their signatures, and the linker
    // merges equal literals, so the address usually matches without comparing the text.
    Arg operator[](const char* name) const {
        for (size_t i = 0; i < sig_->params.size(); ++i) {
            if (name == sig_->params[i].name) return Arg{slots_[i], name};
        }
        return (*this)[std::string_view(name)];
    }
    // The argument of parameter number i, for tables of parameters.
    Arg at(size_t i) const;
    PyObject*& slot(size_t i) { return slots_[i]; }

private:
    size_t size() const { return sig_->params.size() < kMax ? sig_->params.size() : kMax; }

    const Signature* sig_;
    std::array<PyObject*, kMax> slots_;  // the first size() are set
};

// Vectorcall form with keywords, or with parameters left out that have no default: the
// general binder, which also raises every binding error.
void bind_keywords(const Signature& sig, Args& out, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS). Inline, so that the arguments are bound
// in the caller's frame: the common call (positional arguments only, every parameter past
// them with a default) copies its pointers and nothing else.
inline Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nargs = PyVectorcall_NARGS(nargs);
    Args out(sig);
    const size_t n = sig.params.size();
    const size_t given = static_cast<size_t>(nargs);
    bool simple = kwnames == nullptr && given <= n && n <= Args::kMax;
    for (size_t i = given; simple && i < n; ++i) simple = sig.params[i].default_text != nullptr;
    if (simple) {
        for (size_t i = 0; i < given; ++i) out.slot(i) = args[i];
    } else {
        bind_keywords(sig, out, args, nargs, kwnames);
    }
    return out;
}
// Tuple and dict form (tp_new, tp_call).
Args bind(const Signature& sig, PyObject* args, PyObject* kwargs);

}  // namespace tavlora::py

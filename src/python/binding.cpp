/*
 * Binds the arguments of a Python call to a Signature's parameters, and builds the name and doc
 * texts Python shows for it. Positional arguments fill the first slots of Args in order. Then each
 * keyword, taken from a vectorcall names tuple or from a dict, fills the slot of the parameter
 * with that name. Binding errors are raised as TypeError in Python's own wording. A slot left null
 * means the argument was not given. Args later looks up its slots by name or by index, pairing
 * each value with its parameter's name for error texts.
 */
#include "python/binding.h"

#include <deque>
#include <mutex>
#include <string_view>

namespace tavlora::py {

namespace {

// Joins names as Python does: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Keywords come either as a vectorcall tuple of names with their values after the positional
// arguments, or as a dict; Keywords walks both without building a list.
class Keywords {
public:
    // Vectorcall passes keyword values right after the positional ones, so values must point
    // there; bind_keywords passes args + nargs. A null kwnames means there are no keywords.
    static Keywords of_vectorcall(PyObject* kwnames, PyObject* const* values) {
        Keywords k;
        k.kwnames_ = kwnames;
        k.values_ = values;
        return k;
    }
    static Keywords of_dict(PyObject* kwargs) {
        Keywords k;
        k.kwargs_ = kwargs;
        return k;
    }
    // Calls fn(name, value) for each keyword, in order.
    template <typename Fn>
    void each(Fn&& fn) const {
        // With neither source set, fn is never called. Dict entries come in the dict's insertion
        // order.
        if (kwnames_ != nullptr) {
            const Py_ssize_t n = PyTuple_GET_SIZE(kwnames_);
            for (Py_ssize_t i = 0; i < n; ++i) fn(PyTuple_GET_ITEM(kwnames_, i), values_[i]);
        } else if (kwargs_ != nullptr) {
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs_, &pos, &key, &value)) fn(key, value);
        }
    }

private:
    PyObject* kwnames_ = nullptr;
    PyObject* const* values_ = nullptr;
    PyObject* kwargs_ = nullptr;
};

// Example: with three parameters, one of them required, and four given, the message is "f() takes
// from 1 to 3 positional arguments but 4 were given".
[[noreturn]] void raise_too_many(const Signature& sig, size_t required, Py_ssize_t nargs) {
    const size_t n = sig.params.size();
    std::string m = sig.display_name() + " takes ";
    m += required == n ? std::to_string(n) : "from " + std::to_string(required) + " to " + std::to_string(n);
    m += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
    raise_type_error(m);
}

void bind_keyword(const Signature& sig, Args& out, PyObject* key, PyObject* value) {
    const size_t n = sig.params.size();
    Py_ssize_t len = 0;
    // A key that is not a str, or one whose UTF-8 form cannot be made, raises the same TypeError.
    // The failed conversion leaves a Python error set, which is cleared first.
    const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    if (k == nullptr) {
        PyErr_Clear();
        raise_type_error(sig.display_name() + " keywords must be strings");
    }
    std::string_view kv(k, static_cast<size_t>(len));
    size_t index = n;
    // Names are matched exactly and in order. index stays n when nothing matches.
    for (size_t i = 0; i < n; ++i) {
        if (kv == sig.params[i].name) {
            index = i;
            break;
        }
    }
    if (index == n) {
        raise_type_error(sig.display_name() + " got an unexpected keyword argument '" + std::string(kv) + "'");
    }
    // An already filled slot, set by position or by an earlier keyword, means the same parameter
    // was given twice.
    if (out.slot(index) != nullptr) {
        raise_type_error(sig.display_name() + " got multiple values for argument '" + std::string(kv) + "'");
    }
    out.slot(index) = value;
}

Args bind_impl(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, const Keywords& keywords) {
    const size_t n = sig.params.size();
    Args out(sig);
    // Checked before any slot is written, because Args holds at most kMax slots.
    if (n > Args::kMax) raise(PyExc_SystemError, "too many parameters");
    size_t required = 0;
    // A parameter without default text is required.
    for (const Param& p : sig.params) required += p.default_text == nullptr ? 1 : 0;
    if (static_cast<size_t>(nargs) > n) raise_too_many(sig, required, nargs);
    // Positional values go in first, so that bind_keyword catches a keyword naming a parameter
    // already given by position.
    for (Py_ssize_t i = 0; i < nargs; ++i) out.slot(static_cast<size_t>(i)) = args[i];
    keywords.each([&](PyObject* key, PyObject* value) { bind_keyword(sig, out, key, value); });
    // With no required parameters, nothing can be missing.
    if (required == 0) return out;
    std::vector<const char*> missing;
    // Every missing parameter is collected, giving for example "f() missing 2 required positional
    // arguments: 'a' and 'b'".
    for (size_t i = 0; i < n; ++i) {
        if (out.slot(i) == nullptr && sig.params[i].default_text == nullptr) missing.push_back(sig.params[i].name);
    }
    if (!missing.empty()) {
        raise_type_error(sig.display_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                         (missing.size() == 1 ? "argument: " : "arguments: ") + quoted_list(missing));
    }
    return out;
}

}  // namespace

// The name is matched linearly against the signature. A name the signature lacks raises
// SystemError, not TypeError.
Arg Args::operator[](std::string_view name) const {
    for (size_t i = 0; i < sig_->params.size(); ++i) {
        if (name == sig_->params[i].name) return Arg{slots_[i], sig_->params[i].name};
    }
    raise(PyExc_SystemError, sig_->display_name() + " has no parameter '" + std::string(name) + "'");
}

// An index past the last parameter raises SystemError.
Arg Args::at(size_t i) const {
    if (i >= sig_->params.size()) raise(PyExc_SystemError, sig_->display_name() + " has fewer parameters");
    return Arg{slots_[i], sig_->params[i].name};
}

// Written as owner.name() when there is an owner, and as name() otherwise.
std::string Signature::display_name() const {
    std::string out;
    if (owner != nullptr) {
        out += owner;
        out += '.';
    }
    out += name;
    out += "()";
    return out;
}

// Builds CPython's text-signature form: the name and parameter list, a line "--" and a blank line,
// then the doc text. Each call appends a new string to the static deque under the mutex. A deque
// does not move existing elements on push_back, so every pointer this returns stays valid while
// the program runs.
const char* Signature::doc_string() const {
    static std::mutex mutex;
    static std::deque<std::string> storage;
    // A constructor's signature is the class's: "Drawing(score=None, ...)".
    std::string text = kind == CallKind::Constructor ? owner : name;
    text += '(';
    bool first = true;
    // $self marks the bound instance in a text signature.
    if (kind == CallKind::Method) {
        text += "$self";
        first = false;
    }
    for (const Param& p : params) {
        if (!first) text += ", ";
        first = false;
        text += p.name;
        if (p.default_text != nullptr) {
            text += '=';
            text += p.default_text;
        }
    }
    text += ")\n--\n\n";
    text += doc;
    std::lock_guard<std::mutex> lock(mutex);
    storage.push_back(std::move(text));
    return storage.back().c_str();
}

void bind_keywords(const Signature& sig, Args& out, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Keyword values follow the nargs positional values in args. The result replaces out as a
    // whole.
    out = bind_impl(sig, args, nargs, Keywords::of_vectorcall(kwnames, args + nargs));
}

Args bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
    // A null args tuple counts as no positional arguments; otherwise items points at the tuple's
    // array of items.
    Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    PyObject* const* items = args != nullptr ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    return bind_impl(sig, items, nargs, Keywords::of_dict(kwargs));
}

}  // namespace tavlora::py

#include "python/binding.h"

#include <deque>
#include <mutex>
#include <string_view>

namespace tavlora::py {

namespace {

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

struct KeywordView {
    PyObject* const* names = nullptr;  // borrowed str objects
    PyObject* const* values = nullptr;
    Py_ssize_t count = 0;
};

Args bind_impl(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
               const std::vector<std::pair<PyObject*, PyObject*>>& keywords) {
    const size_t n = sig.params.size();
    Args out;
    if (n > Args::kMax) raise(PyExc_SystemError, "too many parameters");
    size_t required = 0;
    for (const Param& p : sig.params) required += p.default_text == nullptr ? 1 : 0;
    if (static_cast<size_t>(nargs) > n) {
        std::string m = sig.display_name() + " takes ";
        m += required == n ? std::to_string(n) : "from " + std::to_string(required) + " to " + std::to_string(n);
        m += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
        raise_type_error(m);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out.slot(static_cast<size_t>(i)) = args[i];
    for (const auto& [key, value] : keywords) {
        Py_ssize_t len = 0;
        const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
        if (k == nullptr) {
            PyErr_Clear();
            raise_type_error(sig.display_name() + " keywords must be strings");
        }
        std::string_view kv(k, static_cast<size_t>(len));
        size_t index = n;
        for (size_t i = 0; i < n; ++i) {
            if (kv == sig.params[i].name) {
                index = i;
                break;
            }
        }
        if (index == n) {
            raise_type_error(sig.display_name() + " got an unexpected keyword argument '" + std::string(kv) + "'");
        }
        if (out[index] != nullptr) {
            raise_type_error(sig.display_name() + " got multiple values for argument '" + std::string(kv) + "'");
        }
        out.slot(index) = value;
    }
    std::vector<const char*> missing;
    for (size_t i = 0; i < n; ++i) {
        if (out[i] == nullptr && sig.params[i].default_text == nullptr) missing.push_back(sig.params[i].name);
    }
    if (!missing.empty()) {
        raise_type_error(sig.display_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                         (missing.size() == 1 ? "argument: " : "arguments: ") + quoted_list(missing));
    }
    return out;
}

}  // namespace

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

const char* Signature::doc_string() const {
    static std::mutex mutex;
    static std::deque<std::string> storage;
    std::string text = name;
    text += '(';
    bool first = true;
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

Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    nargs = PyVectorcall_NARGS(nargs);
    std::vector<std::pair<PyObject*, PyObject*>> keywords;
    if (kwnames != nullptr) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        keywords.reserve(static_cast<size_t>(nk));
        for (Py_ssize_t i = 0; i < nk; ++i) keywords.emplace_back(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
    }
    return bind_impl(sig, args, nargs, keywords);
}

Args bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
    std::vector<std::pair<PyObject*, PyObject*>> keywords;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) keywords.emplace_back(key, value);
    }
    Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    PyObject* const* items = args != nullptr ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    return bind_impl(sig, items, nargs, keywords);
}

}  // namespace tavlora::py

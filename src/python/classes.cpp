#include "python/classes.h"

#include <deque>
#include <mutex>

namespace tavlora::py {

PyTypeObject* create_type(const ClassDecl& decl, size_t basicsize, destructor dealloc) {
    // Method and property tables must outlive the type; types live for the process.
    static std::mutex mutex;
    static std::deque<std::vector<PyMethodDef>> method_tables;
    static std::deque<std::vector<PyGetSetDef>> property_tables;
    static std::deque<std::string> names;

    std::vector<PyMethodDef> methods;
    for (const MethodDecl& m : decl.methods) methods.push_back({m.sig->name, m.fn, m.flags, m.sig->doc_string()});
    methods.push_back({nullptr, nullptr, 0, nullptr});
    std::vector<PyGetSetDef> properties;
    for (const PropertyDecl& p : decl.properties) {
        properties.push_back({p.name, p.get, p.set, nullptr, p.closure});
    }
    properties.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    std::vector<PyType_Slot> slots;
    PyMethodDef* method_ptr;
    PyGetSetDef* property_ptr;
    const char* full_name;
    {
        std::lock_guard<std::mutex> lock(mutex);
        method_tables.push_back(std::move(methods));
        property_tables.push_back(std::move(properties));
        names.push_back(std::string("builtins.") + decl.name);
        method_ptr = method_tables.back().data();
        property_ptr = property_tables.back().data();
        full_name = names.back().c_str();
    }
    slots.push_back({Py_tp_doc, const_cast<char*>(decl.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    slots.push_back({Py_tp_methods, method_ptr});
    slots.push_back({Py_tp_getset, property_ptr});
    for (const PyType_Slot& s : decl.slots) slots.push_back(s);
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    bool has_new = false;
    for (const PyType_Slot& s : decl.slots) has_new = has_new || s.slot == Py_tp_new;
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

    PyType_Spec spec{full_name, static_cast<int>(basicsize), 0, flags, slots.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw ErrorAlreadySet{};
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace tavlora::py

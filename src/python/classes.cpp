/*
 * Copies a class declaration's methods and properties into null-terminated tables, points the slot
 * list at them and fills the spec; create() then makes a class from that spec. The spec points
 * into name_ and the vectors, so a TypeSpec must outlive every class made from it.
 */
#include "python/classes.h"

namespace tavlora::py {

TypeSpec::TypeSpec(const ClassDecl& decl, size_t basicsize, destructor dealloc)
    : name_(std::string("builtins.") + decl.name) {
    for (const MethodDecl& m : decl.methods) methods_.push_back({m.sig->name, m.fn, m.flags, m.sig->doc_string()});
    // The interpreter reads each table up to an all-null entry.
    methods_.push_back({nullptr, nullptr, 0, nullptr});
    for (const PropertyDecl& p : decl.properties) {
        properties_.push_back({p.name, p.get, p.set, nullptr, p.closure});
    }
    properties_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    slots_.push_back({Py_tp_doc, const_cast<char*>(decl.doc)});
    slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    // Every table is already complete, so its data() pointer stays valid.
    slots_.push_back({Py_tp_methods, methods_.data()});
    slots_.push_back({Py_tp_getset, properties_.data()});
    for (const PyType_Slot& s : decl.slots) slots_.push_back(s);
    slots_.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    bool has_new = false;
    for (const PyType_Slot& s : decl.slots) has_new = has_new || s.slot == Py_tp_new;
    // Without tp_new, calling the class from Python raises TypeError.
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    spec_ = PyType_Spec{name_.c_str(), static_cast<int>(basicsize), 0, flags, slots_.data()};
}

PyTypeObject* TypeSpec::create() {
    // check raises when PyType_FromSpec fails; release hands the new reference to the caller.
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec_)).release());
}

}  // namespace tavlora::py

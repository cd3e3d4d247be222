// Module definition: multi-phase initialisation and the registration of its names.
#include "python/classes.h"
#include "python/module.h"

namespace tavlora::py {

namespace {

// Appends the name to __all__ (creating it on first use), then sets the attribute.
void register_name(PyObject* module, const char* name, Ref value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
        PyErr_Clear();
        all = check(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw ErrorAlreadySet{};
    }
    Ref text = check(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) throw ErrorAlreadySet{};
    if (PyObject_SetAttrString(module, name, value.get()) < 0) throw ErrorAlreadySet{};
}

Ref type_ref(PyTypeObject* type) { return Ref::new_reference(reinterpret_cast<PyObject*>(type)); }

int exec_module(PyObject* module) {
    return guarded_int([&] {
        for (const Registration& r : class_registrations()) {
            register_name(module, r.name, r.make(module));
        }
        for (PyMethodDef& def : module_functions()) {
            register_name(module, def.ml_name, new_function(module, &def));
        }
        return 0;
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "tavlora_scores_rs", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

Ref new_function(PyObject* module, PyMethodDef* def) {
    Ref name = check(PyModule_GetNameObject(module));
    return check(PyCMethod_New(def, module, name.get(), nullptr));
}

const std::vector<Registration>& class_registrations() {
    static const std::vector<Registration> table = {
        {"Fraction", [](PyObject*) { return type_ref(fraction_type()); }},
        {"Meta", [](PyObject*) { return type_ref(meta_type()); }},
        {"Event", [](PyObject*) { return type_ref(event_type()); }},
        {"Score", [](PyObject*) { return type_ref(score_type()); }},
        {"Lyric", [](PyObject*) { return type_ref(lyric_type()); }},
        {"Rebase", [](PyObject*) { return type_ref(rebase_type()); }},
        {"Drawing", [](PyObject*) { return type_ref(drawing_type()); }},
    };
    return table;
}

}  // namespace tavlora::py

PyMODINIT_FUNC PyInit_tavlora_scores_rs(void) { return PyModuleDef_Init(&tavlora::py::kModule); }

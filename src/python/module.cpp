// Module definition: multi-phase initialisation and the registration of its names.
#include "python/classes.h"
#include "python/module.h"

namespace tavlora::py {

namespace {

// Appends the name to __all__ (creating it on first use), then sets the attribute.
void register_name(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
        PyErr_Clear();
        all = check(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw ErrorAlreadySet{};
    }
    Ref text = check(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) throw ErrorAlreadySet{};
    if (PyObject_SetAttrString(module, name, value) < 0) throw ErrorAlreadySet{};
}

int exec_module(PyObject* module) {
    return guarded_int([&] {
        // The classes are the interpreter's: every module object of it registers the same ones.
        InterpreterCache& cache = import_interpreter_cache();
        for (const ClassRegistration& r : class_registrations()) {
            if (r.name != nullptr) register_name(module, r.name, reinterpret_cast<PyObject*>(cache.type(r.id)));
        }
        for (PyMethodDef& def : module_functions()) {
            register_name(module, def.ml_name, new_function(module, &def).get());
        }
        return 0;
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_multiple_interpreters
    // Each interpreter keeps classes of its own; nothing else the module keeps is a Python object.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavlora_scores_rs",
    "",
    0,  // no per-module state: the classes are kept per interpreter
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

Ref new_function(PyObject* module, PyMethodDef* def) {
    Ref name = check(PyModule_GetNameObject(module));
    return check(PyCMethod_New(def, module, name.get(), nullptr));
}

const std::array<ClassRegistration, kClassCount>& class_registrations() {
    static const std::array<ClassRegistration, kClassCount> table = {{
        {ClassId::Fraction, "Fraction", create_fraction_type},
        {ClassId::Meta, "Meta", create_meta_type},
        {ClassId::Event, "Event", create_event_type},
        {ClassId::Score, "Score", create_score_type},
        {ClassId::Lyric, "Lyric", create_lyric_type},
        {ClassId::Rebase, "Rebase", create_rebase_type},
        {ClassId::Drawing, "Drawing", create_drawing_type},
        {ClassId::ScoreNote, nullptr, create_note_record_type},
    }};
    return table;
}

}  // namespace tavlora::py

PyMODINIT_FUNC PyInit_tavlora_scores_rs(void) { return PyModuleDef_Init(&tavlora::py::module_def); }

// The Fraction class.
#include "python/classes.h"

#include <type_traits>

namespace tavlora::py {

namespace {

using FractionBox = Box<Fraction>;

const Signature kNew{"Fraction", "__new__", CallKind::Constructor, {{"numerator"}, {"denominator", "1"}}};
const Signature kLimitDenominator{"Fraction", "limit_denominator", CallKind::Method, {{"max_denominator"}}};

PyObject* fraction_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded(class_state(type), [&]() -> PyObject* {
        Args a = bind(kNew, args, kwargs);
        int64_t n = to_i64(a["numerator"]);
        int64_t d = a["denominator"].value != nullptr ? to_i64(a["denominator"]) : 1;
        return new_fraction(*class_state(type), Fraction::make(n, d)).release();
    });
}

Fraction value_of(PyObject* self) {
    SharedBorrow borrow(FractionBox::of(self)->borrow);
    return FractionBox::of(self)->value();
}

PyObject* get_numerator(PyObject* self, void*) {
    return guarded(instance_state(self), [&] { return new_int(value_of(self).numerator()).release(); });
}

PyObject* get_denominator(PyObject* self, void*) {
    return guarded(instance_state(self), [&] { return new_int(value_of(self).denominator()).release(); });
}

PyObject* limit_denominator(ModuleState& state, PyObject* self, const Arg& max_arg) {
    SharedBorrow borrow(FractionBox::of(self)->borrow);
    int64_t max = max_arg.value == Py_None ? 1000000 : to_i64(max_arg);
    return new_fraction(state, FractionBox::of(self)->value().limit_denominator(max)).release();
}

PyObject* fraction_float(PyObject* self) {
    return guarded(instance_state(self), [&] { return new_float(value_of(self).to_float()).release(); });
}

PyObject* fraction_str(PyObject* self) {
    return guarded(instance_state(self), [&] { return new_str(value_of(self).to_string()).release(); });
}

ModuleState* fraction_state(PyObject* self) { return FractionBox::of(self)->state; }

ClassDecl fraction_class() {
    return ClassDecl{
        "Fraction",
        kNew.doc_string(),
        {method_one_arg<kLimitDenominator, limit_denominator, fraction_state>()},
        {{"numerator", get_numerator}, {"denominator", get_denominator}},
        {
            {Py_tp_new, reinterpret_cast<void*>(fraction_new)},
            {Py_tp_str, reinterpret_cast<void*>(fraction_str)},
            {Py_tp_repr, reinterpret_cast<void*>(fraction_str)},
            {Py_nb_float, reinterpret_cast<void*>(fraction_float)},
        },
    };
}

}  // namespace

PyTypeObject* create_fraction_type(PyObject* module) {
    static TypeSpec spec = box_type_spec<Fraction>(fraction_class());
    return spec.create(module);
}

static_assert(std::is_trivially_destructible_v<Fraction> && std::is_trivially_destructible_v<BorrowFlag>,
              "a released Fraction needs no destructor run");

Ref new_fraction(ModuleState& state, const Fraction& f) {
    PyTypeObject* type = state.type(ClassId::Fraction);
    Ref o;
#ifndef Py_GIL_DISABLED
    FractionFreeList& free = state.free_fractions;
    if (free.count > 0) {
        PyObject* raw = free.blocks[--free.count];
        PyObject_Init(raw, type);
        o = fill_box(raw, f);
    }
#endif
    if (!o) o = wrap(type, f);
    FractionBox::of(o.get())->state = &state;  // the state of `type`'s module
    return o;
}

template <>
void dealloc_box<Fraction>(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
#ifndef Py_GIL_DISABLED
    // Kept only while the state still holds the class: a cleared state frees its list once.
    // The state outlives the instance: the class holds its module, and the module its state.
    ModuleState* state = FractionBox::of(o)->state;
    if (state != nullptr && state->classes[static_cast<size_t>(ClassId::Fraction)] == type) {
        FractionFreeList& free = state->free_fractions;
        if (free.count < FractionFreeList::kCapacity) {
            free.blocks[free.count++] = o;
            Py_DECREF(type);
            return;
        }
    }
#endif
    type->tp_free(o);
    Py_DECREF(type);
}

std::optional<Fraction> fraction_of(PyObject* o, ModuleState& state) {
    FractionBox* box = box_if<Fraction>(o, state.type(ClassId::Fraction));
    if (box == nullptr) return std::nullopt;
    SharedBorrow borrow(box->borrow);
    return box->value();
}

Ref optional_fraction(const std::optional<Fraction>& f) {
    if (!f) return Ref::new_reference(Py_None);
    return new_fraction(*f);
}

}  // namespace tavlora::py

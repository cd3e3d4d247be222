// The Fraction class.
#include "python/classes.h"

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
        return wrap(type, Fraction::make(n, d)).release();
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

PyObject* limit_denominator(PyObject* self, const Args& a) {
    SharedBorrow borrow(FractionBox::of(self)->borrow);
    const Arg max_arg = a["max_denominator"];
    int64_t max = max_arg.value == Py_None ? 1000000 : to_i64(max_arg);
    return new_fraction(FractionBox::of(self)->value().limit_denominator(max)).release();
}

PyObject* fraction_float(PyObject* self) {
    return guarded(instance_state(self), [&] { return new_float(value_of(self).to_float()).release(); });
}

PyObject* fraction_str(PyObject* self) {
    return guarded(instance_state(self), [&] { return new_str(value_of(self).to_string()).release(); });
}

ClassDecl fraction_class() {
    return ClassDecl{
        "Fraction",
        kNew.doc_string(),
        {method<kLimitDenominator, limit_denominator>()},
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

Ref new_fraction(const Fraction& f) { return wrap(fraction_type(), f); }

std::optional<Fraction> fraction_of(PyObject* o) {
    FractionBox* box = box_if<Fraction>(o, fraction_type());
    if (box == nullptr) return std::nullopt;
    SharedBorrow borrow(box->borrow);
    return box->value();
}

Ref optional_fraction(const std::optional<Fraction>& f) {
    if (!f) return Ref::new_reference(Py_None);
    return new_fraction(*f);
}

}  // namespace tavlora::py

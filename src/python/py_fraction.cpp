// The Fraction class.
#include "python/classes.h"

#include <type_traits>

namespace tavlora::py {

namespace {

using FractionBox = Box<Fraction>;

// An omitted denominator reaches fraction_new with no value bound and is taken as 1, matching the
// default shown here.
const Signature kNew{"Fraction", "__new__", CallKind::Constructor, {{"numerator"}, {"denominator", "1"}}};
const Signature kLimitDenominator{"Fraction", "limit_denominator", CallKind::Method, {{"max_denominator"}}};

// `type` is the interpreter's Fraction class: the class cannot be subclassed.
PyObject* fraction_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Args a = bind(kNew, args, kwargs);
        int64_t n = to_i64(a["numerator"]);
        int64_t d = a["denominator"].value != nullptr ? to_i64(a["denominator"]) : 1;
        // Fraction::make receives both 64-bit parts as converted; release hands the new reference
        // to the interpreter, which owns the result.
        return new_fraction(Fraction::make(n, d)).release();
    });
}

// Copies the Fraction out while a shared borrow of the box's flag is held, so callers work on a
// plain value and keep nothing inside the box once the borrow ends.
Fraction value_of(PyObject* self) {
    SharedBorrow borrow(FractionBox::of(self)->borrow);
    return FractionBox::of(self)->value();
}

PyObject* get_numerator(PyObject* self, void*) {
    return guarded([&] { return new_int(value_of(self).numerator()).release(); });
}

PyObject* get_denominator(PyObject* self, void*) {
    return guarded([&] { return new_int(value_of(self).denominator()).release(); });
}

// The borrow stays held across limit_denominator and the creation of the new object. A None
// argument selects 1000000 as the limit; any other value goes through to_i64.
PyObject* limit_denominator(PyObject* self, const Arg& max_arg) {
    SharedBorrow borrow(FractionBox::of(self)->borrow);
    int64_t max = max_arg.value == Py_None ? 1000000 : to_i64(max_arg);
    return new_fraction(FractionBox::of(self)->value().limit_denominator(max)).release();
}

PyObject* fraction_float(PyObject* self) {
    return guarded([&] { return new_float(value_of(self).to_float()).release(); });
}

PyObject* fraction_str(PyObject* self) {
    return guarded([&] { return new_str(value_of(self).to_string()).release(); });
}

// Both str() and repr() use fraction_str, and the nb_float slot makes float() of a Fraction return
// to_float()'s value. The two properties have getters only.
ClassDecl fraction_class() {
    return ClassDecl{
        "Fraction",
        kNew.doc_string(),
        {method_one_arg<kLimitDenominator, limit_denominator>()},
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

// The spec is built on the first call only; each call then creates a new type object from it.
PyTypeObject* create_fraction_type() {
    static TypeSpec spec = box_type_spec<Fraction>(fraction_class());
    return spec.create();
}

static_assert(std::is_trivially_destructible_v<Fraction> && std::is_trivially_destructible_v<BorrowFlag>,
              "a released Fraction needs no destructor run");

// Outside free-threaded builds, a block stored by dealloc_box is popped from the cache's list and
// refilled, with PyObject_Init setting its type and reference count again. With an empty list, or
// under Py_GIL_DISABLED, wrap allocates a new object.
Ref new_fraction(const Fraction& f) {
    InterpreterCache& cache = interpreter_cache();
    PyTypeObject* type = cache.type(ClassId::Fraction);
#ifndef Py_GIL_DISABLED
    FractionFreeList& free = cache.free_fractions;
    if (free.count > 0) {
        PyObject* raw = free.blocks[--free.count];
        PyObject_Init(raw, type);
        return fill_box(raw, f);
    }
#endif
    return wrap(type, f);
}

template <>
void dealloc_box<Fraction>(PyObject* o) {
    // The type is read first, since its reference is dropped last whichever path the block takes.
    PyTypeObject* type = Py_TYPE(o);
#ifndef Py_GIL_DISABLED
    // Kept only by the main interpreter's cache, which its class leads to without a lookup. A
    // cache being released is withdrawn first, so its list takes no block once emptied.
    InterpreterCache* cache =
        is_main_class(type, ClassId::Fraction) ? detail::main_entry.cache.load(std::memory_order_acquire) : nullptr;
    if (cache != nullptr) {
        FractionFreeList& free = cache->free_fractions;
        if (free.count < FractionFreeList::kCapacity) {
            free.blocks[free.count++] = o;
            // Instances of a heap type hold a reference to their type; storing the block ends this
            // instance, so that reference is dropped here just as after tp_free.
            Py_DECREF(type);
            return;
        }
    }
#endif
    type->tp_free(o);
    Py_DECREF(type);
}

// Returns nullopt when box_if finds no Fraction instance; otherwise a copy of the value taken
// under a shared borrow.
std::optional<Fraction> fraction_of(PyObject* o) {
    FractionBox* box = box_if<Fraction>(o, ClassId::Fraction);
    if (box == nullptr) return std::nullopt;
    SharedBorrow borrow(box->borrow);
    return box->value();
}

Ref optional_fraction(const std::optional<Fraction>& f) {
    if (!f) return Ref::new_reference(Py_None);
    return new_fraction(*f);
}

}  // namespace tavlora::py

#include "python/convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>

#include "python/classes.h"
#include "readers/open.h"
#include "text/utf8.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tavlora::py {

namespace {

// Drops the current error when it is an ordinary one (an Exception subclass); an interrupt,
// SystemExit or GeneratorExit raised by user code is passed on.
void clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw ErrorAlreadySet{};
    PyErr_Clear();
}

[[noreturn]] void raise_conversion(const char* name, std::string_view message) {
    try {
        raise_type_error(message);
    } catch (const ErrorAlreadySet&) {
        rethrow_with_argument_prefix(name);
    }
}

bool is_numpy_bool(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    std::string_view full = t->tp_name;
    return full == "numpy.bool_" || full == "numpy.bool";
}

// Text of a str or a TypeError naming the type, without prefix.
std::string text_or_type_error(PyObject* o) {
    if (!PyUnicode_Check(o)) {
        if (o == Py_None) raise_type_error("'None' is not an instance of 'str'");
        raise_type_error("'" + type_name(o) + "' object is not an instance of 'str'");
    }
    return std::string(str_view(o));
}

// Iterates a sequence (not a str), calling fn on each item; `size_hint` gets its length
// when the sequence tells it.
template <typename Fn, typename Hint>
void for_each_item(PyObject* o, Hint&& size_hint, Fn&& fn) {
    if (PyUnicode_Check(o)) raise_type_error("a str is not accepted as a list");
    if (!PySequence_Check(o)) raise_type_error("'" + type_name(o) + "' object is not an instance of 'Sequence'");
    Py_ssize_t size = PyObject_Size(o);
    if (size < 0) {
        clear_ordinary_error();
    } else {
        size_hint(static_cast<size_t>(size));
    }
    Ref iter = check(PyObject_GetIter(o));
    for (;;) {
#if PY_VERSION_HEX >= 0x030E0000
        PyObject* raw = nullptr;
        if (PyIter_NextItem(iter.get(), &raw) < 0) throw ErrorAlreadySet{};
        Ref next = Ref::steal(raw);
#else
        Ref next = Ref::steal(PyIter_Next(iter.get()));
#endif
        if (!next) {
            throw_if_error_set();
            break;
        }
        fn(next.get());
    }
}

template <typename T, typename Item>
std::vector<T> sequence_items(PyObject* o, Item&& item) {
    std::vector<T> out;
    for_each_item(
        o, [&](size_t size) { out.reserve(size); }, [&](PyObject* next) { out.push_back(item(next)); });
    return out;
}

Ref call_method_no_args(PyObject* o, const char* method) {
    Ref name = check(PyUnicode_InternFromString(method));
    PyObject* args[] = {o};
    return check(PyObject_VectorcallMethod(name.get(), args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Whether `o` has the attribute; AttributeError means no, any other error propagates.
bool has_attribute(PyObject* o, const char* attr) {
    PyObject* value = PyObject_GetAttrString(o, attr);
    if (value != nullptr) {
        Py_DECREF(value);
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return false;
    }
    throw ErrorAlreadySet{};
}

}  // namespace

std::string type_name(PyObject* o) {
    PyObject* name = PyType_GetQualName(Py_TYPE(o));
    if (name == nullptr) {
        PyErr_Clear();
        return Py_TYPE(o)->tp_name;
    }
    Ref owned = Ref::steal(name);
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name, &len);
    if (s == nullptr) {
        PyErr_Clear();
        return Py_TYPE(o)->tp_name;
    }
    return std::string(s, static_cast<size_t>(len));
}

void rethrow_with_argument_prefix(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw ErrorAlreadySet{};
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Ref cause = Ref::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    Ref text = Ref::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    std::string message = std::string("argument '") + name + "': ";
    if (text) {
        message += str_view(text.get());
    } else if (PyErr_Occurred()) {
        clear_ordinary_error();
    }
    Ref new_text = check(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    Ref error = check(PyObject_CallOneArg(PyExc_TypeError, new_text.get()));
    if (cause) PyException_SetCause(error.get(), cause.release());  // steals the cause
    PyErr_SetObject(PyExc_TypeError, error.get());
    throw ErrorAlreadySet{};
}

std::string_view str_view(PyObject* o) {
    // Every text that reaches the native code passes here; one beyond the input limit is
    // refused before its UTF-8 form is made (it has at least one byte per character).
    const Py_ssize_t length = PyUnicode_GET_LENGTH(o);
    if (length > static_cast<Py_ssize_t>(kMaxInputBytes)) raise_value_error(input_limit_text("text"));
    // An ASCII str is its own UTF-8 form: the same bytes that PyUnicode_AsUTF8AndSize returns.
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_IS_READY(o) && PyUnicode_IS_COMPACT_ASCII(o)) {
#else
    if (PyUnicode_IS_COMPACT_ASCII(o)) {
#endif
        return std::string_view(static_cast<const char*>(PyUnicode_DATA(o)), static_cast<size_t>(length));
    }
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (s == nullptr) throw ErrorAlreadySet{};
    if (static_cast<size_t>(len) > kMaxInputBytes) raise_value_error(input_limit_text("text"));
    return std::string_view(s, static_cast<size_t>(len));
}

Ref new_str(std::string_view text) {
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

namespace {

// The end of the ASCII run that starts at i.
size_t ascii_run_end(const unsigned char* s, size_t i, size_t n) {
    return i + utf8::ascii_prefix(std::string_view(reinterpret_cast<const char*>(s) + i, n - i));
}

uint32_t maxchar_class(uint32_t cp) { return cp <= 0x7F ? 0x7F : cp <= 0xFF ? 0xFF : cp <= 0xFFFF ? 0xFFFF : 0x10FFFF; }

}  // namespace

// ---- DocumentStr ----

void DocumentStr::reserve(size_t chars) { reallocate(std::max<size_t>(chars, 64), maxchar_); }

// A new str of the given capacity and width holding what was written so far.
void DocumentStr::reallocate(size_t capacity, uint32_t maxchar) {
    Ref bigger = check(PyUnicode_New(static_cast<Py_ssize_t>(capacity), static_cast<Py_UCS4>(maxchar)));
    const int kind = PyUnicode_KIND(bigger.get());
    void* data = PyUnicode_DATA(bigger.get());
    if (kind == kind_) {
        if (length_ != 0) std::memcpy(data, data_, length_ * static_cast<size_t>(kind));
    } else {
        for (size_t i = 0; i < length_; ++i) {
            PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(i), PyUnicode_READ(kind_, data_, static_cast<Py_ssize_t>(i)));
        }
    }
    str_ = std::move(bigger);
    kind_ = kind;
    data_ = data;
    capacity_ = capacity;
    maxchar_ = maxchar;
    ready_ = 0;
}

namespace {

// A document of megabytes is fresh memory from the system whose every page faults on first
// write. Asking for the pages a stretch ahead of the cursor in one call costs about half as
// much. Only advice: where it is not understood, the pages fault as usual. `ready` is the
// number of bytes of `data` (of `total`) asked for so far.
void populate_ahead(void* data, size_t total, size_t& ready, size_t end) {
    constexpr size_t kStretch = size_t{64} << 10;
    const size_t upto = std::min(total, std::max(end, ready + kStretch));
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(data);
    // Whole pages inside the data only.
    const uintptr_t from = (base + ready + page - 1) / page * page;
    const uintptr_t to = (base + upto) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
#endif
    ready = upto;
}

}  // namespace

void DocumentStr::ready_ahead(size_t end) { populate_ahead(data_, capacity_ * static_cast<size_t>(kind_), ready_, end); }

void DocumentStr::put(uint32_t cp) {
    if (cp > maxchar_) reallocate(capacity_, maxchar_class(cp));
    if (length_ == capacity_) reallocate(2 * capacity_, maxchar_);
    PyUnicode_WRITE(kind_, data_, static_cast<Py_ssize_t>(length_), cp);
    ++length_;
}

void DocumentStr::put_ascii(const unsigned char* s, size_t n) {
    if (capacity_ - length_ < n) reallocate(std::max(2 * capacity_, length_ + n), maxchar_);
    if ((length_ + n) * static_cast<size_t>(kind_) > ready_) ready_ahead((length_ + n) * static_cast<size_t>(kind_));
    switch (kind_) {
        case PyUnicode_1BYTE_KIND: std::memcpy(static_cast<Py_UCS1*>(data_) + length_, s, n); break;
        case PyUnicode_2BYTE_KIND: {
            Py_UCS2* out = static_cast<Py_UCS2*>(data_) + length_;
            for (size_t k = 0; k < n; ++k) out[k] = s[k];
            break;
        }
        default: {
            Py_UCS4* out = static_cast<Py_UCS4*>(data_) + length_;
            for (size_t k = 0; k < n; ++k) out[k] = s[k];
        }
    }
    length_ += n;
}

void DocumentStr::take(std::string_view piece) {
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    const size_t n = piece.size();
    for (size_t i = 0; i < n && !malformed_;) {
        const size_t run = ascii_run_end(s, i, n);
        put_ascii(s + i, run - i);
        i = run;
        if (i >= n) break;
        // A piece holds whole characters; one cut by its end counts as malformed too.
        const utf8::Decoded d = utf8::decode_strict(piece, i);
        if (d.bytes == 0) {
            malformed_ = true;
            return;
        }
        put(d.cp);
        i += d.bytes;
    }
}

Ref DocumentStr::finish() {
    if (malformed_) fail("malformed document text");
    PyObject* str = str_.release();
    // A new str that no one else holds can be cut back in place; when that fails it is left
    // as it was.
    if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(length_)) < 0) {
        Py_XDECREF(str);
        throw ErrorAlreadySet{};
    }
    return Ref::steal(str);
}

// ---- DocumentBytes ----

void DocumentBytes::reserve(size_t bytes) { reallocate(std::max<size_t>(bytes, 64)); }

void DocumentBytes::reallocate(size_t capacity) {
    if (bytes_ == nullptr) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (bytes_ == nullptr) throw ErrorAlreadySet{};
    } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) < 0) {
        throw ErrorAlreadySet{};  // the object is released and bytes_ set to null
    }
    capacity_ = capacity;
    ready_ = std::min(ready_, length_);
}

void DocumentBytes::take(std::string_view piece) {
    // A piece holds whole characters; one cut by its end counts as malformed too.
    if (!malformed_ && !utf8::is_valid(piece)) malformed_ = true;
    const size_t n = piece.size();
    if (bytes_ == nullptr || capacity_ - length_ < n) reallocate(std::max({2 * capacity_, length_ + n, size_t{64}}));
    char* data = PyBytes_AS_STRING(bytes_);
    if (length_ + n > ready_) populate_ahead(data, capacity_, ready_, length_ + n);
    if (n != 0) std::memcpy(data + length_, piece.data(), n);
    length_ += n;
}

Ref DocumentBytes::finish() {
    if (malformed_) fail("malformed document text");
    if (bytes_ == nullptr) reallocate(64);
    // A new bytes object that no one else holds is cut back in place.
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(length_)) < 0) throw ErrorAlreadySet{};
    PyObject* done = bytes_;
    bytes_ = nullptr;
    return Ref::steal(done);
}

std::string to_text(PyObject* o, const char* name) {
    if (PyUnicode_Check(o)) return std::string(str_view(o));
    return with_prefix(name, [&] { return text_or_type_error(o); });
}

std::optional<std::string> to_optional_text(PyObject* o, const char* name) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return to_text(o, name);
}

bool to_flag(PyObject* o, const char* name, bool default_value) {
    if (o == nullptr) return default_value;
    if (PyBool_Check(o)) return o == Py_True;
    if (is_numpy_bool(o)) {
        int truth = PyObject_IsTrue(o);
        if (truth < 0) throw ErrorAlreadySet{};
        return truth != 0;
    }
    raise_conversion(name, "'" + type_name(o) + "' object is not an instance of 'bool'");
}

double to_real_protocol(PyObject* o, const char* name) {
    return with_prefix(name, [&] {
        double v = PyFloat_AsDouble(o);
        if (v == -1.0) throw_if_error_set();
        return v;
    });
}

std::optional<double> to_optional_real(PyObject* o, const char* name) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return to_real(o, name);
}

int64_t to_i64(PyObject* o, const char* name) {
    return with_prefix(name, [&] {
        // Where a C long holds 64 bits, its conversion gives the interpreter's usual overflow text.
#if LONG_MAX == INT64_MAX
        long v = PyLong_AsLong(o);
#else
        long long v = PyLong_AsLongLong(o);
#endif
        if (v == -1) throw_if_error_set();
        return static_cast<int64_t>(v);
    });
}

int32_t to_i32(PyObject* o, const char* name) {
    int64_t v = to_i64(o, name);
    if (v < INT32_MIN || v > INT32_MAX) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<int32_t>(v);
}

uint8_t to_u8(PyObject* o, const char* name) {
    int64_t v = to_i64(o, name);
    if (v < 0 || v > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<uint8_t>(v);
}

std::vector<std::string> to_text_list(PyObject* o, const char* name) {
    return with_prefix(name, [&] { return sequence_items<std::string>(o, text_or_type_error); });
}

std::optional<std::vector<std::string>> to_optional_text_list(PyObject* o, const char* name) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return to_text_list(o, name);
}

std::vector<double> to_real_list(PyObject* o, const char* name) {
    return with_prefix(name, [&] { return float_list_protocol(o); });
}

PyObject* to_dict(PyObject* o, const char* name) {
    if (PyDict_Check(o)) return o;
    raise_not_instance(o, "dict", name);
}

void raise_not_instance(PyObject* o, const char* expected, const char* name) {
    raise_conversion(name, "'" + type_name(o) + "' object is not an instance of '" + expected + "'");
}

double float_protocol(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0) throw_if_error_set();
    return v;
}

std::vector<double> float_list_protocol(PyObject* o) { return sequence_items<double>(o, float_protocol); }

SourceText read_text_source_in_place(PyObject* o) {
    SourceText source;
    if (PyUnicode_Check(o)) {
        source.in_str = str_view(o);
        source.str = Ref::new_reference(o);
        return source;
    }
    if (has_attribute(o, "read")) {
        Ref result = call_method_no_args(o, "read");
        if (!PyUnicode_Check(result.get())) text_or_type_error(result.get());
        source.in_str = str_view(result.get());
        source.str = std::move(result);
        return source;
    }
    source.made = read_text_source(o);
    return source;
}

SourceText read_json_source_in_place(PyObject* o) {
    if (!PyDict_Check(o)) return read_text_source_in_place(o);
    SourceText source;
    source.made = json_dumps(o);
    return source;
}

std::string read_text_source(PyObject* o) {
    if (PyUnicode_Check(o)) return std::string(str_view(o));
    if (has_attribute(o, "read")) {
        Ref result = call_method_no_args(o, "read");
        return text_or_type_error(result.get());
    }
    if (has_attribute(o, "readlines")) {
        Ref result = call_method_no_args(o, "readlines");
        std::string joined;
        for_each_item(
            result.get(), [](size_t) {},
            [&](PyObject* line) {
                if (!PyUnicode_Check(line)) text_or_type_error(line);
                const std::string_view text = str_view(line);
                if (text.size() > kMaxInputBytes - joined.size()) raise_value_error(input_limit_text("text"));
                joined.append(text);
            });
        return joined;
    }
    raise_type_error("expected a string or a file-like object");
}

std::string json_dumps(PyObject* o) {
    Ref module_name = check(PyUnicode_FromString("json"));
    Ref json = check(PyImport_Import(module_name.get()));
    Ref dumps_name = check(PyUnicode_InternFromString("dumps"));
    PyObject* args[] = {json.get(), o};
    Ref text = check(PyObject_VectorcallMethod(dumps_name.get(), args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return text_or_type_error(text.get());
}

std::string read_json_source(PyObject* o) {
    if (PyDict_Check(o)) return json_dumps(o);
    return read_text_source(o);
}

Fraction to_fraction_any(PyObject* o) {
    // The exact builtin types go straight to the form that would accept them: none of them has
    // a hook that the forms before it would call, so no error needs raising and clearing.
    // Subclasses may add hooks (__index__ on a float or str subclass), so they take the full order.
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyLong_Type) {  // beyond one digit: to_fraction reads the others
        int overflow = 0;
        long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) return Fraction::from_int(i);  // an int never fails otherwise
    } else if (type == &PyFloat_Type) {
        return Fraction::from_float(PyFloat_AS_DOUBLE(o));
    } else if (type == &PyUnicode_Type) {
        if (auto f = Fraction::parse(str_view(o))) return *f;
        raise_type_error("expected a Fraction-compatible value");
    } else if (type == &PyBool_Type) {
        return Fraction::from_int(o == Py_True ? 1 : 0);
    }
    if (auto f = fraction_of(o)) return *f;
    // A failed form is dropped and the next one tried, unless user code raised an interrupt.
    long long i = PyLong_AsLongLong(o);
    if (!(i == -1 && PyErr_Occurred())) return Fraction::from_int(i);
    clear_ordinary_error();
    double d = PyFloat_CheckExact(o) ? PyFloat_AS_DOUBLE(o) : PyFloat_AsDouble(o);
    if (!(d == -1.0 && PyErr_Occurred())) return Fraction::from_float(d);
    clear_ordinary_error();
    if (PyUnicode_Check(o)) {
        if (auto f = Fraction::parse(str_view(o))) return *f;
    }
    raise_type_error("expected a Fraction-compatible value");
}

Ref new_int(int64_t v) { return check(PyLong_FromLongLong(v)); }
Ref new_float(double v) { return check(PyFloat_FromDouble(v)); }

Ref optional_str(const std::optional<std::string>& v) {
    if (!v) return Ref::new_reference(Py_None);
    return new_str(*v);
}

Ref optional_float(const std::optional<double>& v) {
    if (!v) return Ref::new_reference(Py_None);
    return new_float(*v);
}

Ref new_bool(bool v) { return Ref::new_reference(v ? Py_True : Py_False); }

Ref finite_float(double v) { return std::isfinite(v) ? new_float(v) : Ref::new_reference(Py_None); }

void set_item(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) throw ErrorAlreadySet{};
}

}  // namespace tavlora::py

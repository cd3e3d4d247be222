// Conversions of Python arguments into native values.
//
// Standard conversions report a TypeError as "argument '{name}': {message}" with the
// original error as __cause__; other errors pass through. The module's own conversions
// (read_text_source, read_json_source, to_fraction) report without a prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fraction.h"
#include "python/errors.h"

namespace tavlora::py {

// The name of a type as error messages show it ("PosixPath", "NoneType").
std::string type_name(PyObject* o);

// Raises TypeError "argument '{name}': {current TypeError text}" chained to the current
// error when that is a TypeError; otherwise leaves the current error as it is. Always throws.
[[noreturn]] void rethrow_with_argument_prefix(const char* name);

// Runs a conversion; a TypeError it raises gets the argument prefix.
template <typename Fn>
auto with_prefix(const char* name, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const ErrorAlreadySet&) {
        rethrow_with_argument_prefix(name);
    }
}

// UTF-8 text of a str (no prefix handling).
std::string_view str_view(PyObject* o);
Ref new_str(std::string_view text);

// A str of a document that arrives in UTF-8 pieces, each of whole characters, widened as it
// comes, so that the document is never held whole beside its str. The str starts as narrow as
// ASCII and is widened when a wider character comes. Malformed UTF-8 (or a character cut
// between pieces) is only noted: new_str of the whole text raises CPython's own error for it.
class DocumentStr {
public:
    // Room for about this many characters.
    void reserve(size_t chars);
    void take(std::string_view piece);
    bool malformed() const { return malformed_; }
    // The str (not after malformed text).
    Ref finish();

private:
    void reallocate(size_t capacity, uint32_t maxchar);
    void put(uint32_t cp);
    void put_ascii(const unsigned char* s, size_t n);
    void ready_ahead(size_t end);

    Ref str_;
    int kind_ = 1;
    void* data_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
    size_t ready_ = 0;  // bytes of data_ asked to be backed by memory
    uint32_t maxchar_ = 0x7F;
    bool malformed_ = false;
};

// A bytes object of a document that arrives in UTF-8 pieces, each copied straight into it.
// Malformed UTF-8 is only noted, so that the caller can raise what a str of it would.
class DocumentBytes {
public:
    DocumentBytes() = default;
    DocumentBytes(const DocumentBytes&) = delete;
    DocumentBytes& operator=(const DocumentBytes&) = delete;
    ~DocumentBytes() { Py_XDECREF(bytes_); }

    // Room for about this many bytes.
    void reserve(size_t bytes);
    void take(std::string_view piece);
    bool malformed() const { return malformed_; }
    // The bytes object (not after malformed text).
    Ref finish();

private:
    void reallocate(size_t capacity);

    PyObject* bytes_ = nullptr;  // owned; a bytes object that only this holds can be resized
    size_t capacity_ = 0;
    size_t length_ = 0;
    size_t ready_ = 0;  // bytes asked to be backed by memory
    bool malformed_ = false;
};

// Standard conversions; `o` may be null where a parameter was left out (optional forms).
std::string to_text(PyObject* o, const char* name);
std::optional<std::string> to_optional_text(PyObject* o, const char* name);
bool to_flag(PyObject* o, const char* name, bool default_value);
double to_real_protocol(PyObject* o, const char* name);
// The exact float is read in place; anything else through the float protocol.
inline double to_real(PyObject* o, const char* name) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    return to_real_protocol(o, name);
}
std::optional<double> to_optional_real(PyObject* o, const char* name);
int64_t to_i64(PyObject* o, const char* name);
int32_t to_i32(PyObject* o, const char* name);
uint8_t to_u8(PyObject* o, const char* name);
std::vector<std::string> to_text_list(PyObject* o, const char* name);
std::optional<std::vector<std::string>> to_optional_text_list(PyObject* o, const char* name);
std::vector<double> to_real_list(PyObject* o, const char* name);
PyObject* to_dict(PyObject* o, const char* name);  // borrowed
// Raises "'{type}' object is not an instance of '{expected}'" (prefixed).
[[noreturn]] void raise_not_instance(PyObject* o, const char* expected, const char* name);

// The float protocol without prefix handling (music_meta values).
double float_protocol(PyObject* o);
std::vector<double> float_list_protocol(PyObject* o);

// The module's own conversions.
std::string read_text_source(PyObject* o);
std::string read_json_source(PyObject* o);

// A source's text without copying a str: a view into the str's UTF-8 form, kept alive by
// `str`, or the text made here (joined lines, json.dumps). Same results and errors as
// read_text_source / read_json_source.
struct SourceText {
    Ref str;
    std::string made;
    std::string_view in_str;

    std::string_view text() const { return str ? in_str : std::string_view(made); }
};
SourceText read_text_source_in_place(PyObject* o);
SourceText read_json_source_in_place(PyObject* o);
// json.dumps(o) without any type check.
std::string json_dumps(PyObject* o);
// The value of an int of at most one digit, read in place; nothing for larger ones.
inline std::optional<int64_t> compact_int(PyObject* o) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* v = reinterpret_cast<PyLongObject*>(o);
    if (PyUnstable_Long_IsCompact(v)) return static_cast<int64_t>(PyUnstable_Long_CompactValue(v));
#else
    const Py_ssize_t size = Py_SIZE(o);
    if (size == 0) return 0;  // a zero's digit need not be set
    if (size == -1 || size == 1) return size * static_cast<int64_t>(reinterpret_cast<PyLongObject*>(o)->ob_digit[0]);
#endif
    return std::nullopt;
}

Fraction to_fraction_any(PyObject* o);
// A small exact int, the commonest bar, is read here.
inline Fraction to_fraction(PyObject* o) {
    if (Py_TYPE(o) == &PyLong_Type) {
        if (std::optional<int64_t> small = compact_int(o)) return Fraction::from_int(*small);
    }
    return to_fraction_any(o);
}

// Text of a Python str, a list of strings etc. as new objects.
Ref new_int(int64_t v);
Ref new_float(double v);
Ref optional_str(const std::optional<std::string>& v);
Ref optional_float(const std::optional<double>& v);
Ref new_bool(bool v);
// A finite float, else None (a chart may hold an infinite or NaN number).
Ref finite_float(double v);

// Sets dict[key] = value.
void set_item(PyObject* dict, const char* key, Ref value);

// A list with one new object per item.
template <typename T, typename Fn>
Ref new_list(const std::vector<T>& items, Fn&& item) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item(items[i]).release());
    }
    return list;
}

}  // namespace tavlora::py

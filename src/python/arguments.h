// The conversions applied to a bound argument: the parameter's name for the error texts comes
// with the argument, so a call site names each parameter once.
#pragma once

#include "python/binding.h"
#include "python/convert.h"

namespace tavlora::py {

inline std::string to_text(const Arg& a) { return to_text(a.value, a.name); }
inline std::optional<std::string> to_optional_text(const Arg& a) { return to_optional_text(a.value, a.name); }
inline bool to_flag(const Arg& a, bool default_value) { return to_flag(a.value, a.name, default_value); }
inline double to_real(const Arg& a) { return to_real(a.value, a.name); }
inline std::optional<double> to_optional_real(const Arg& a) { return to_optional_real(a.value, a.name); }
inline int64_t to_i64(const Arg& a) { return to_i64(a.value, a.name); }
inline uint8_t to_u8(const Arg& a) { return to_u8(a.value, a.name); }
inline std::vector<std::string> to_text_list(const Arg& a) { return to_text_list(a.value, a.name); }
inline std::optional<std::vector<std::string>> to_optional_text_list(const Arg& a) {
    return to_optional_text_list(a.value, a.name);
}
inline PyObject* to_dict(const Arg& a) { return to_dict(a.value, a.name); }

// The module's own conversions report without the parameter's name.
inline std::string read_text_source(const Arg& a) { return read_text_source(a.value); }
inline std::string read_json_source(const Arg& a) { return read_json_source(a.value); }
inline std::string json_dumps(const Arg& a) { return json_dumps(a.value); }
inline Fraction to_fraction(const Arg& a) { return to_fraction(a.value); }

}  // namespace tavlora::py

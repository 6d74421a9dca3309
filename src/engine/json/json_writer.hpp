// The engine's JSON text writer. It never fails: text that is not valid UTF-8 is
// written with U+FFFD in place of each ill-formed subpart; NaN and the infinities are
// written as null. Floats take their shortest round-trip digits and always show they
// are floats: 2.5, 100.0, 0.0001, then exponents outside 1e-5..1e15 in the form 1e+21,
// 1.5e-07 (signed, at least two exponent digits). Non-ASCII characters are written
// as they are; control characters are escaped.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

// Compact form: no spaces, no line breaks, object members in their order.
std::string json_dump(const Json& value);
// Pretty form: one member or element per line, `indent` once per nesting level,
// "name": value; empty arrays and objects stay "[]" and "{}".
std::string json_dump_pretty(const Json& value, std::string_view indent);

// Building blocks for writers that assemble JSON text themselves.
void json_append(std::string& out, const Json& value);
void json_append_string(std::string& out, std::string_view text);
void json_append_double(std::string& out, double value);

}  // namespace kx

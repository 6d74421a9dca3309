/*
 * Switches on the value's kind and reads the matching alternative of the variant, so no kind is
 * converted to another before the test.
 */
#include "engine/expr/truth.hpp"

namespace kx {

bool is_truthy(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::Null: return false;
    case ValueKind::Bool: return std::get<bool>(v);
    case ValueKind::Int: return std::get<std::int64_t>(v) != 0;
    case ValueKind::Float: return std::get<double>(v) != 0.0;  // NaN != 0.0 holds
    case ValueKind::Decimal: return !decimal_is_zero(std::get<Decimal>(v));
    case ValueKind::String: {
      const std::string& s = std::get<std::string>(v);
      // Exact text: "0.0" and "False" are true.
      return !(s.empty() || s == "0" || s == "false");
    }
    default: return true;
  }
}

}  // namespace kx

/*
 * Reduces a JSON value to optional text, testing null, string and the decimal marker before the
 * general dump.
 */
#include "connect/sql/json_bind_text.hpp"

namespace kx {

std::optional<std::string> json_bind_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.size() == 1) {
    auto it = v.find("$kx_decimal");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return v.dump();
}

}  // namespace kx

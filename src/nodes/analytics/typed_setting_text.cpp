/*
 * Tries integer, then float, then boolean, so "1" becomes Int rather than Float, and unmatched
 * text stays a String.
 */
#include "nodes/analytics/typed_setting_text.hpp"

#include <string>

#include "engine/expr/conversions.hpp"

namespace kx {

Value typed_setting_text(std::string_view text) {
  if (auto i = parse_i64_strict(text)) return *i;
  if (auto d = parse_f64(text)) return *d;
  if (text == "true") return true;
  if (text == "false") return false;
  return std::string(text);
}

}  // namespace kx

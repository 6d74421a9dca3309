/*
 * Decides by exact, case-sensitive comparison whether a name is ordinary; an unset main input
 * excludes nothing.
 */
#include "engine/values/name_scan.hpp"

namespace kx {

bool is_ordinary_input(std::string_view name, std::optional<std::string_view> main_input) {
  if (name == "row" || name == "__lambda" || name == "__transforms__") return false;
  return !main_input || name != *main_input;
}

}  // namespace kx

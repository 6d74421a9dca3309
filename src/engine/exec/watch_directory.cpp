/*
 * Turns one of three settings-selected sources into a directory path. Each branch only fills
 * `text`; the shared tail trims it and rejects an empty result, so a blank field or variable ends
 * in the same error as a blank setting.
 */
#include "engine/exec/watch_directory.hpp"

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

std::expected<std::string, std::string> resolve_watch_directory(const NodeSpec& spec, const Variables& variables,
                                                                const Row* row) {
  const std::string source = get_prop_str(spec, "pathSource", "static");
  std::string text;
  if (source == "flow") {
    const std::string field = get_prop_str(spec, "pathField", "path");
    if (row == nullptr) {
      return std::unexpected(
          fmt::format("the directory comes from the incoming flow, but no row arrived (field '{}')", field));
    }
    // A field the row lacks leaves `text` empty and so ends in "directory not configured", not in
    // an error of its own.
    if (const Value* v = row_get(*row, field)) text = value_to_text(*v);
  } else if (source == "lane_var") {
    const std::string name = get_prop_str(spec, "laneVarName", "");
    if (name.empty()) return std::unexpected("the directory comes from a lane variable, but no variable is selected");
    auto it = variables.find(name);
    if (it == variables.end() || std::holds_alternative<Null>(it->second)) {
      return std::unexpected(fmt::format("lane variable '{}' is not set", name));
    }
    text = value_to_text(it->second);
  } else {
    text = get_prop_str(spec, "directory", "");
  }
  // `dir` is a view into `text`, hence the copy on return. White space goes first, so that
  // "/data/in// " loses its slashes too and gives "/data/in".
  std::string_view dir = trim_unicode_white_space(text);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return std::unexpected("directory not configured");
  return std::string(dir);
}

}  // namespace kx

#include "nodes/remote/command_output.hpp"

#include "engine/values/value_json.hpp"

namespace kx {

std::vector<std::string_view> cut_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void row_set_json_members(Row& row, const Json& value) {
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) row_set(row, name, json_to_value(member));
}

}  // namespace kx

#include "engine/text/split_trimmed_list.hpp"

#include "engine/text/white_space_trim.hpp"

namespace kx {

std::vector<std::string> split_trimmed_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim_unicode_white_space(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace kx

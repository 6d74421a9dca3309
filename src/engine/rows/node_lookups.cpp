/*
 * Results are returned by value, so none of them refers into the caller's maps.
 */
#include "engine/rows/node_lookups.hpp"

namespace kx {

std::optional<Row> find_handle_row(const HandleRows& held, const ReceivedRows& received, std::string_view handle) {
  if (auto it = held.find(handle); it != held.end()) return it->second;
  // An empty list counts as no row, since front() needs an element.
  if (auto it = received.find(handle); it != received.end() && !it->second.empty()) return it->second.front();
  return std::nullopt;
}

Value note_type_conversion(ConversionFailureCounts& counts, std::string_view field, Value value,
                           std::string_view target_type) {
  ++counts[{std::string(field), std::string(target_type)}];
  return value;
}

std::optional<std::pair<std::string, std::uint64_t>> max_count_entry(
    std::unordered_map<std::string, std::uint64_t> counts) {
  auto best = counts.end();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // The map's iteration order is unspecified, so the name settles ties: counts b = 3 and a = 3
    // give "a" in whichever order they are met.
    if (best == counts.end() || it->second > best->second ||
        (it->second == best->second && it->first < best->first)) {
      best = it;
    }
  }
  if (best == counts.end()) return std::nullopt;
  return std::pair{std::move(best->first), best->second};
}

}  // namespace kx

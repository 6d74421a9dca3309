// MapField: one entry of a field mapping, and the reading of a mapping text (a
// JSON array of entries). Readers are pure and callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct MapField {
  std::string sourceField;
  std::string outputName;
  std::string type;
  std::string transform;
  bool include = true;
  friend bool operator==(const MapField&, const MapField&) = default;
};

// The entries of a JSON text holding an array of MapField records, or the
// reading error with its position.
std::expected<std::vector<MapField>, std::string> read_map_fields(std::string_view text);

}  // namespace kx

// MapField: one entry of a field mapping, and the reading of a mapping text (a
// JSON array of entries). Readers are pure and callable from any thread.
#pragma once

#include <span>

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

// One name per entry, in entry order: the source field (or the output name when the
// source is empty), and the output name (or the source field when it is empty).
std::vector<std::string> mapping_source_names(std::span<const MapField> fields);
std::vector<std::string> mapping_output_names(std::span<const MapField> fields);

}  // namespace kx

// FieldMapping: turns each row into a new row of selected fields under output
// names, converted to declared types (see field_typing.hpp). A mapping is built
// once per node run and applied row by row; applying updates its caches and
// failure counts, so one mapping is used by one task at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/map_field.hpp"
#include "engine/rows/column_mapper.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_writer.hpp"

namespace kx {

struct ConversionFailures {
  std::uint64_t count = 0;
  std::string type;  // the type name of the first failure
};

struct FieldMapping {
  std::vector<MapField> entries;
  ColumnMapper reader;  // over the source names; built at the first row
  RowWriter writer;     // over the output names; built at the first row
  bool built = false;
  std::map<std::string, ConversionFailures, std::less<>> failures;
  // Built with the reader, for map_row_into: per entry, whether it passes every
  // value on unchanged and whether no other entry reads its source; the output
  // layout when every output name is distinct.
  std::vector<bool> passes_unchanged;
  std::vector<bool> sole_reader;
  SchemaRef distinct_outputs;
};

// Source name: sourceField, else outputName. Output name: outputName, else sourceField.
const std::string& map_field_source_name(const MapField& field);
const std::string& map_field_output_name(const MapField& field);

// A blank text gives the empty mapping; otherwise a JSON array of MapField
// records, or "invalid field mapping: {}" with the reading error.
std::expected<FieldMapping, std::string> parse_field_mapping(std::string_view text);
// The mapped row; a mapping without entries gives the input row itself.
Row apply_field_mapping(FieldMapping& mapping, Row row);
// The mapped row of a mapping with entries; `row` is only read.
Row mapped_row(FieldMapping& mapping, const Row& row);
// The mapped row of a mapping with entries, written into `out` over what it holds,
// so a row reused from call to call costs no allocation. With `take`, a value an
// entry passes on unchanged is moved out of `row` when no other entry reads it.
void map_row_into(FieldMapping& mapping, Row& row, Row& out, bool take);
std::vector<std::string> list_mapping_outputs(const FieldMapping& mapping);
std::vector<std::string> mapping_conversion_warnings(const FieldMapping& mapping);

}  // namespace kx

/*
 * Turns the JSON text of a field mapping into entries and applies them row by row. The first row
 * mapped builds the caches kept in FieldMapping; later rows reuse them, so the entries must not
 * change after that. Rows then take one of two routes, a fresh row from mapped_row or a reused one
 * filled by map_row_into. Both convert through converted_value, which counts failures in the
 * mapping for mapping_conversion_warnings to report after the rows are done.
 */
#include "engine/plan/field_mapping.hpp"

#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "engine/plan/field_typing.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

const std::string& map_field_source_name(const MapField& field) {
  return field.sourceField.empty() ? field.outputName : field.sourceField;
}

const std::string& map_field_output_name(const MapField& field) {
  return field.outputName.empty() ? field.sourceField : field.outputName;
}

// Entries that are switched off or name neither a source nor an output are dropped. When nothing
// is left, as with blank text, the mapping is empty and apply_field_mapping returns its rows
// unmapped.
std::expected<FieldMapping, std::string> parse_field_mapping(std::string_view text) {
  FieldMapping mapping;
  if (trim_unicode_white_space(text).empty()) return mapping;
  auto fields = read_map_fields(text);
  if (!fields) return std::unexpected(fmt::format("invalid field mapping: {}", fields.error()));
  for (auto& field : *fields) {
    if (field.include && (!field.sourceField.empty() || !field.outputName.empty()))
      mapping.entries.push_back(std::move(field));
  }
  return mapping;
}

Row apply_field_mapping(FieldMapping& mapping, Row row) {
  if (mapping.entries.empty()) return row;
  return mapped_row(mapping, row);
}

namespace {

void build_mapping(FieldMapping& mapping) {
  if (mapping.built) return;
  // These views point into the strings of mapping.entries, which stay untouched while this
  // function runs.
  std::map<std::string_view, std::size_t> readers;
  std::set<std::string_view> outputs;
  for (const auto& e : mapping.entries) {
    mapping.reader.names.push_back(map_field_source_name(e));
    mapping.writer.names.push_back(map_field_output_name(e));
    ++readers[map_field_source_name(e)];
    outputs.insert(map_field_output_name(e));
    mapping.passes_unchanged.push_back(mapping_keeps_values(e.type, e.transform));
  }
  // Needs the finished counts, hence a second loop. With entries a->x, a->y and b->z the counts
  // are a=2, b=1, so the flags become false, false, true.
  for (const auto& e : mapping.entries) mapping.sole_reader.push_back(readers[map_field_source_name(e)] == 1);
  // The set drops repeats, so equal sizes mean no output name occurs twice. Otherwise
  // distinct_outputs stays empty, which sends map_row_into down its general path.
  if (outputs.size() == mapping.entries.size()) mapping.distinct_outputs = schema_new(mapping.writer.names);
  mapping.built = true;
}

Value converted_value(FieldMapping& mapping, std::size_t i, const Value& input) {
  const MapField& entry = mapping.entries[i];
  auto converted = convert_mapped_value(input, entry.type, entry.transform);
  if (converted.failed_type) {
    const std::string& name = map_field_output_name(entry);
    auto it = mapping.failures.find(name);
    // The entry is created at the first failure and keeps that failure's type; later ones just
    // raise the count. Entries that share an output name share one counter.
    if (it == mapping.failures.end()) it = mapping.failures.emplace(name, ConversionFailures{0, *converted.failed_type}).first;
    ++it->second.count;
  }
  return std::move(converted.value);
}

}  // namespace

Row mapped_row(FieldMapping& mapping, const Row& row) {
  build_mapping(mapping);
  std::vector<Value> values;
  values.reserve(mapping.entries.size());
  for (std::size_t i = 0; i < mapping.entries.size(); ++i) {
    const Value* input = row_get_mapped(mapping.reader, row, i);
    if (input == nullptr || is_null(*input)) {
      values.emplace_back(Null{});
      continue;
    }
    // Copied, not moved: two entries may read the same source field.
    values.push_back(converted_value(mapping, i, *input));
  }
  Row out = row_new();
  row_set_many(mapping.writer, out, std::move(values), false);
  return out;
}

// `row` and `out` must be different rows, because out.values is resized and overwritten while
// row.values is still being read. On the path for repeated output names `take` has no effect,
// since mapped_row reads its input as const.
void map_row_into(FieldMapping& mapping, Row& row, Row& out, bool take) {
  build_mapping(mapping);
  if (!mapping.distinct_outputs) {
    // A repeated output name keeps its first place: the general path.
    out = mapped_row(mapping, row);
    return;
  }
  const std::size_t n = mapping.entries.size();
  const auto& positions = mapper_positions(mapping.reader, row.schema);
  out.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::size_t> at = positions[i];
    // A source the schema lacks, or a position past the end of a row with fewer values than its
    // schema, yields Null instead of an out-of-range read.
    Value* input = at && *at < row.values.size() ? &row.values[*at] : nullptr;
    if (input == nullptr || is_null(*input)) out.values[i] = Null{};
    else if (!mapping.passes_unchanged[i]) out.values[i] = converted_value(mapping, i, *input);
    else if (take && mapping.sole_reader[i]) out.values[i] = std::move(*input);
    else out.values[i] = *input;
  }
  out.schema = mapping.distinct_outputs;
}

std::vector<std::string> list_mapping_outputs(const FieldMapping& mapping) {
  std::vector<std::string> names;
  names.reserve(mapping.entries.size());
  for (const auto& e : mapping.entries) names.push_back(map_field_output_name(e));
  return names;
}

std::vector<std::string> mapping_conversion_warnings(const FieldMapping& mapping) {
  std::vector<std::string> lines;
  for (const auto& [name, failure] : mapping.failures) {
    lines.push_back(fmt::format("field '{}': {} value(s) could not be converted to {} and were kept as they are", name,
                                failure.count, failure.type));
  }
  return lines;
}

}  // namespace kx

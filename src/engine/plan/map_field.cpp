/*
 * Binds the JSON keys of a mapping entry to the members of MapField and reads an array of such
 * entries through the generic record reader. The two name lists resolve each entry's empty name
 * from its other one.
 */
#include "engine/plan/map_field.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<MapField>) {
  // Both objects are static because the returned reference, and the field list inside the
  // declaration, must outlive the call.
  static constexpr FieldDecl fields[] = {
      defaulted<&MapField::sourceField>("sourceField"),
      defaulted<&MapField::outputName>("outputName"),
      defaulted<&MapField::type>("type"),
      defaulted<&MapField::transform>("transform"),
      defaulted<&MapField::include>("include"),
  };
  static constexpr RecordDecl decl{"MapField", fields};
  return decl;
}

std::expected<std::vector<MapField>, std::string> read_map_fields(std::string_view text) {
  return read_json_text<std::vector<MapField>>(text);
}

// Entries are not filtered here: one with `include` false keeps its place, and one with both names
// empty contributes an empty string. Result i therefore belongs to fields[i].
std::vector<std::string> mapping_source_names(std::span<const MapField> fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const MapField& f : fields) names.push_back(f.sourceField.empty() ? f.outputName : f.sourceField);
  return names;
}

std::vector<std::string> mapping_output_names(std::span<const MapField> fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const MapField& f : fields) names.push_back(f.outputName.empty() ? f.sourceField : f.outputName);
  return names;
}

}  // namespace kx

/*
 * Reads computed fields, join key pairs and declared file columns from JSON, and resolves the name
 * under which a column is found in the file. Join keys are read leniently, with a failure giving
 * an empty list, whereas a failure in the declared columns is returned as an error.
 */
#include "engine/config/field_records.hpp"

#include "engine/config/setting_reading.hpp"

namespace kx {

const RecordDecl& json_record(Tag<FieldExpr>) {
  static constexpr FieldDecl fields[] = {
      required<&FieldExpr::name>("name"),
      required<&FieldExpr::expr>("expr"),
  };
  static constexpr RecordDecl decl{"FieldExpr", fields};
  return decl;
}

const RecordDecl& json_record(Tag<CompositeKeyRaw>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&CompositeKeyRaw::left>("left"),
      defaulted<&CompositeKeyRaw::right>("right"),
  };
  static constexpr RecordDecl decl{"CompositeKeyRaw", fields};
  return decl;
}

const RecordDecl& json_record(Tag<FieldType>) {
  static constexpr FieldDecl fields[] = {
      required<&FieldType::name>("name"),
      defaulted<&FieldType::physical>("physical"),
      required<&FieldType::type>("type"),
      defaulted<&FieldType::transform>("transform"),
  };
  static constexpr RecordDecl decl{"FieldType", fields};
  return decl;
}

std::expected<FieldExpr, std::string> read_field_expr(Json value) { return read_json_value<FieldExpr>(value); }
std::expected<CompositeKeyRaw, std::string> read_composite_key_raw(Json value) {
  return read_json_value<CompositeKeyRaw>(value);
}
std::expected<FieldType, std::string> read_field_type(Json value) { return read_json_value<FieldType>(value); }

std::vector<CompositeKeyRaw> composite_keys_from_setting(const Json& setting) {
  auto keys = read_setting<std::vector<CompositeKeyRaw>>(setting);
  if (!keys) return {};
  // A pair is dropped only when both sides are empty. One with left "id" and an empty right stays
  // in the list, so callers can still meet a half-filled pair.
  std::erase_if(*keys, [](const CompositeKeyRaw& k) { return k.left.empty() && k.right.empty(); });
  return std::move(*keys);
}

std::expected<std::vector<FieldType>, std::string> field_types_from_config(const Json& config) {
  // A config that is not an object counts as having no declared columns, just like a missing
  // "fields" key; neither is an error. An entry that is present does go to the reader, and one bad
  // element fails the whole list.
  if (!config.is_object()) return std::vector<FieldType>{};
  auto entry = config.find("fields");
  if (entry == config.end()) return std::vector<FieldType>{};
  auto fields = read_json_value<std::vector<FieldType>>(*entry);
  if (!fields) return std::unexpected("invalid fields schema: " + fields.error());
  return std::move(*fields);
}

// Returns a reference into the argument, so the field must outlive the use of the name; don't pass
// a temporary and keep the result.
const std::string& field_type_physical_name(const FieldType& field) {
  return field.physical.empty() ? field.name : field.physical;
}

std::vector<std::string> field_physical_names(std::span<const FieldType> fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  // Applies the same fallback as field_type_physical_name, and the two must stay in step. Names
  // are copied one per field without removing duplicates, so index i here matches field i.
  for (const FieldType& f : fields) names.push_back(f.physical.empty() ? f.name : f.physical);
  return names;
}

}  // namespace kx

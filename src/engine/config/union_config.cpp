/*
 * Reads the union node's configuration and checks the parts that the record declarations cannot
 * express. Mode and missing-field policy are plain strings, so reading accepts unknown words;
 * check_union_mode is what turns a bad mode into an error. check_union_missing_fields also needs
 * the list of input handles, which is not part of the configuration, and names flows through
 * union_flow_label.
 */
#include "engine/config/union_config.hpp"

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<UnionField>) {
  // from is defaulted, so a field can be read with no sources; under missing_field "error" it then
  // counts as a gap for each handle.
  static constexpr FieldDecl fields[] = {
      required<&UnionField::name>("name"),
      defaulted<&UnionField::from>("from"),
  };
  static constexpr RecordDecl decl{"UnionField", fields};
  return decl;
}

const RecordDecl& json_record(Tag<UnionConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&UnionConfig::mode>("mode"),
      defaulted<&UnionConfig::fields>("fields"),
      defaulted<&UnionConfig::missing_field>("missing_field"),
      defaulted<&UnionConfig::add_source_field>("add_source_field"),
      defaulted<&UnionConfig::source_field_name>("source_field_name"),
      defaulted<&UnionConfig::zip_mismatch>("zip_mismatch"),
      defaulted<&UnionConfig::handle_labels>("handle_labels"),
  };
  static constexpr RecordDecl decl{"UnionConfig", fields};
  return decl;
}

std::expected<UnionField, std::string> read_union_field(Json value) { return read_json_value<UnionField>(value); }
std::expected<UnionConfig, std::string> read_union_config(Json value) { return read_json_value<UnionConfig>(value); }

std::string union_flow_label(const UnionConfig& config, const std::string& handle) {
  // The config is const, so the lookup uses find; operator[] would need to insert missing handles.
  auto it = config.handle_labels.find(handle);
  return it != config.handle_labels.end() ? it->second : handle;
}

std::expected<void, std::string> check_union_mode(const UnionConfig& config, const std::string& node_id) {
  if (config.mode == "concat" || config.mode == "mix") return {};
  if (config.mode == "zip") {
    // Only zip depends on the field mapping here; concat and mix pass with an empty list.
    if (config.fields.empty()) {
      return std::unexpected(fmt::format("union {}: zip mode requires field mapping (Mapping tab)", node_id));
    }
    return {};
  }
  return std::unexpected(fmt::format("union {}: unknown mode '{}'", node_id, config.mode));
}

std::expected<void, std::string> check_union_missing_fields(const UnionConfig& config,
                                                            const std::vector<std::string>& handles,
                                                            const std::string& node_id) {
  if (config.missing_field != "error") return {};
  std::string gaps;
  for (const UnionField& field : config.fields) {
    for (const std::string& handle : handles) {
      // A gap is a handle that is not a key of from. With handles a and b, a field "id" mapped
      // only for a, and b labelled "Orders", the text becomes "'id' (not in Orders)". Gaps are
      // collected instead of stopping at the first, so one message shows them together.
      if (field.from.contains(handle)) continue;
      if (!gaps.empty()) gaps += ", ";
      gaps += fmt::format("'{}' (not in {})", field.name, union_flow_label(config, handle));
    }
  }
  if (gaps.empty()) return {};
  return std::unexpected(fmt::format(
      "union {}: the flows do not all have the same fields (missing field = error): {}", node_id, gaps));
}

}  // namespace kx

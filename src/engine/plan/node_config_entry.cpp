/*
 * Supports nodes whose settings form one structured record in `config`: it words their reading
 * errors, marks the record's keys as read, and extracts the transform node's field list.
 */
#include "engine/plan/node_config_entry.hpp"

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"
#include "engine/plan/typed_getters.hpp"

namespace kx {

std::string entry_config_error(std::string_view node_type, std::string_view node_id, std::string_view message) {
  // These three types get a fixed wording that leaves out the node id; all others name both type
  // and id.
  if (node_type == "window") return fmt::format("invalid structured config (windows): {}", message);
  if (node_type == "aggregate") return fmt::format("invalid structured config (functions/having): {}", message);
  if (node_type == "source_db") return fmt::format("invalid structured config (queryCompiled): {}", message);
  return fmt::format("{} {}: invalid config: {}", node_type, node_id, message);
}

void note_config_record(const NodeSpec& spec, const RecordDecl& decl) {
  // get_config is called for its side effect of recording the key, so its result is discarded.
  // Keys the config does not hold are recorded as well.
  for (const FieldDecl& field : decl.fields) (void)get_config(spec, field.key);
}

std::expected<std::vector<FieldExpr>, std::string> transform_fields_from_config(const Json& config) {
  // A config that is not an object counts as having no fields rather than as an error. As only the
  // Json is passed in, the read of "fields" is not recorded here.
  if (!config.is_object()) return std::vector<FieldExpr>{};
  auto it = config.find("fields");
  if (it == config.end() || it->is_null()) return std::vector<FieldExpr>{};
  auto read = read_json_value<std::vector<FieldExpr>>(*it);
  if (!read) return std::unexpected(unreadable_setting_message("fields", read.error()));
  return std::move(*read);
}

}  // namespace kx

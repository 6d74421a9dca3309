// The entry steps of the nodes that keep their main settings as one structured
// record in the envelope's `config`: the record is read from a copy of `config`
// (null when absent) before any other setting, and a reading error fails the node
// with a message that names it. Pure functions; callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/field_records.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"
#include "engine/json/record_reader.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// "{type} {id}: invalid config: {}" for tmap, filter, union, xml_serializer,
// json_serializer, xml_parser, json_parser and data_quality; "invalid structured
// config (windows|functions/having|queryCompiled): {}" for window, aggregate and
// source_db.
std::string entry_config_error(std::string_view node_type, std::string_view node_id, std::string_view message);

// Reads the node's whole `config` with `reader` (one of the record readers).
template <class R>
std::expected<R, std::string> read_entry_config(const NodeSpec& spec, std::string_view node_type,
                                                std::string_view node_id,
                                                std::expected<R, std::string> (*reader)(Json)) {
  auto read = reader(spec.config);
  if (!read) return std::unexpected(entry_config_error(node_type, node_id, read.error()));
  return read;
}

// Records every top-level key of `decl` as read from the envelope's `config`: for a
// node that reads its whole `config` as one record, what the settings reading took.
void note_config_record(const NodeSpec& spec, const RecordDecl& decl);

// The whole `config` read as the record `T`, its keys noted as above.
template <class T>
std::expected<T, std::string> read_config_record(const NodeSpec& spec) {
  note_config_record(spec, json_record(Tag<T>{}));
  return read_json_value<T>(spec.config);
}

// The transform node's "fields" entry: absent or null gives no fields; a list that
// is present but unreadable fails with "setting 'fields' cannot be read: {}"
// (in "select" mode an empty list would empty every row).
std::expected<std::vector<FieldExpr>, std::string> transform_fields_from_config(const Json& config);

}  // namespace kx

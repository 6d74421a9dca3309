// Reading a node's whole `config` as one record: each key the record declares is
// recorded as read (as `get_config` records one key), so the settings reading of a
// node whose settings are such a record names every key it takes.
#pragma once

#include <expected>
#include <string>

#include "engine/json/record_reader.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

template <class T>
std::expected<T, std::string> read_config_record(const NodeSpec& spec) {
  for (const FieldDecl& field : json_record(Tag<T>{}).fields) (void)get_config(spec, field.key);
  return read_json_value<T>(spec.config);
}

}  // namespace kx

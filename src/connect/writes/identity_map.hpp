// The master-detail identity map of a database sink: the key of each master row already
// handled in a run, by the text of the row's hash-key values. Entries are only added; the
// first key stored for a text stays. The hash is keyed with a per-process random key, so
// input rows cannot be chosen to collide. A map belongs to one writer; no locking.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connect/writes/sink_db_config.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct KeyTextHash {
  std::size_t operator()(std::string_view text) const;
};

struct IdentityMap {
  std::vector<std::string> key_fields;  // the sink's hash-key columns, in order
  std::unordered_map<std::string, Value, KeyTextHash> entries;
};

// A map when pass-through is on and there is at least one hash-key column; else none.
std::optional<IdentityMap> new_identity_map(const SinkDbConfig& c);

// The compact JSON array of the row's values for `fields` in that order, null for a
// missing member or a row that is not an object; empty text when the values cannot be
// written as JSON (text that is not UTF-8).
std::string key_values_json(const std::vector<std::string>& fields, const Json& row);

// The stored key of `text`, or null.
const Value* identity_find(const IdentityMap& map, const std::string& text);
// Stores a copy of `key` unless `text` is already known.
void identity_remember(IdentityMap& map, const std::string& text, const Value& key);

}  // namespace kx

// Field records: FieldExpr (a computed field of the transform node),
// CompositeKeyRaw (a key pair of the join node) and FieldType (a declared
// column of the file source).
// Plain records; safe to share read-only.
#pragma once

#include <span>

#include <expected>
#include <string>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct FieldExpr {
  std::string name;
  ExprTree expr;
};

struct CompositeKeyRaw {
  std::string left;
  std::string right;
  friend bool operator==(const CompositeKeyRaw&, const CompositeKeyRaw&) = default;
};

struct FieldType {
  std::string name;
  std::string physical;
  std::string type;
  std::string transform;
};

// The column name in the file of each field, in order: `physical`, or `name` when empty.
std::vector<std::string> field_physical_names(std::span<const FieldType> fields);

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<FieldExpr>);
const RecordDecl& json_record(Tag<CompositeKeyRaw>);
const RecordDecl& json_record(Tag<FieldType>);

std::expected<FieldExpr, std::string> read_field_expr(Json value);
std::expected<CompositeKeyRaw, std::string> read_composite_key_raw(Json value);
std::expected<FieldType, std::string> read_field_type(Json value);

// The join's `compositeKeys` (a JSON array or the JSON text of one): the pairs
// in order without those whose sides are both empty; any failure gives none.
std::vector<CompositeKeyRaw> composite_keys_from_setting(const Json& setting);

// The file source's "fields": absent is empty; a failure gives
// "invalid fields schema: {}".
std::expected<std::vector<FieldType>, std::string> field_types_from_config(const Json& config);

// The column name to look up in the file: `physical`, or `name` when empty.
const std::string& field_type_physical_name(const FieldType& field);

}  // namespace kx

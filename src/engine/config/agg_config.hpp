// AggConfigStruct: the computed columns and the group condition of the
// aggregate node.
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct AggFunction {
  std::string field;
  std::string fn;
  std::string alias;
  std::optional<ExprTree> filter;
  std::string separator = ", ";
};

struct AggConfigStruct {
  std::vector<AggFunction> functions;
  std::optional<ExprTree> having;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<AggFunction>);
const RecordDecl& json_record(Tag<AggConfigStruct>);

std::expected<AggFunction, std::string> read_agg_function(Json value);
std::expected<AggConfigStruct, std::string> read_agg_config_struct(Json value);

}  // namespace kx

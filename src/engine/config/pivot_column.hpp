// PivotColumn: one fixed output column of a static pivot, read from the
// pivot node's `pivotColumns` setting.
// Plain records; safe to share read-only.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct PivotColumn {
  std::string value;
  std::string alias;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<PivotColumn>);

std::expected<PivotColumn, std::string> read_pivot_column(Json value);

// The output column's name: `alias`, or `value` when the alias is empty.
const std::string& pivot_column_name(const PivotColumn& column);

}  // namespace kx

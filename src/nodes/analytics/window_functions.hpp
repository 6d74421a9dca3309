// The window node's settings and its window functions over one partition.
// Pure functions apart from the evaluation of `streak` conditions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/window_config.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_writer.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct WindowSettings {
  std::vector<WindowDef> windows;
  std::string data_source;
  std::string materialize_name;
  std::vector<std::string> partition_by;
  std::string order_by;
  std::string order_dir;
};

// `config` read as WindowConfig ("invalid structured config (windows): {}" when it
// cannot be), then the props dataSource, materializeName, partitionBy, orderBy and
// orderDir.
std::expected<WindowSettings, std::string> window_config(const NodeSpec& spec);

// A partition's rows with the functions' outputs, and how many of them met an
// arithmetic overflow in a condition (arith_overflow.hpp).
struct WindowedRows {
  std::vector<Row> rows;
  std::uint64_t overflow_rows = 0;
};

// The rows of one partition, already in window order, with every function's
// output field set in every row (a later function writing the same field wins).
// Every function reads the rows as they came in, never another function's output.
// Fails with "window: unknown function '{}'" or, for a streak without condition,
// "window: the streak function requires a condition (field 'Streak condition')".
std::expected<WindowedRows, std::string> window_run(std::vector<Row> rows, const std::vector<WindowDef>& defs,
                                                    const Variables& variables);
// The same, writing with `writer`, whose plan then serves the next partitions of
// the same layout (one writer per thread; it starts empty).
std::expected<WindowedRows, std::string> window_run(std::vector<Row> rows, const std::vector<WindowDef>& defs,
                                                    const Variables& variables, RowWriter& writer);

// Two missing values are the same; a missing and a present one are not; two
// present values are the same when their texts are equal.
bool window_values_equal(const Value* a, const Value* b);

// Seconds since 1970-01-01 00:00:00 (no time zone): an Int as it is; a String,
// Date or DateTime read leniently as a date-time; none for anything else.
std::optional<std::int64_t> window_timestamp_seconds(const Value* v);

}  // namespace kx

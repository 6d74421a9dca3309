// Running one query on the pooled connection of a database command (PostgreSQL, MySQL
// or SQLite): its rows one at a time as JSON objects, decoded by the connection layer's
// row decoders (a repeated column name keeps its first place and takes the last value),
// or its result columns described without running it. The texts are the database's
// own. Safe from any thread; the pool's one connection is held for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/results/described_columns.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

// Each row goes to `row` as soon as it is read; nothing is gathered, so memory does not
// grow with the result. A failure ends the reading; the rows before it were delivered.
// PostgreSQL and MySQL values are written by `to_json`; SQLite's by their storage class.
std::expected<void, std::string> for_each_json_row(const PoolHandle& pool, const std::string& sql,
                                                   const std::function<void(Json&&)>& row,
                                                   ValueToJson to_json = value_to_json);

std::expected<std::vector<Json>, std::string> query_json_rows(const PoolHandle& pool, const std::string& sql,
                                                              ValueToJson to_json = value_to_json);

// The statement is prepared, never executed. PostgreSQL columns read straight from a
// table column take its NOT NULL from the catalogue.
std::expected<std::vector<DescribedColumn>, std::string> describe_query(const PoolHandle& pool,
                                                                        const std::string& sql);

}  // namespace kx

// What the database sink builds for its writers from its settings: the JSON object of a
// row, the write request of a chunk (with the single row of a stored procedure called once
// per batch), the master-detail key lookup, the CREATE TABLE statement, and a few names.
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/sql/db_request.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The mapped columns (by source field), or every field of the row; decimals as markers.
Json sink_db_row_object(const SinkDbConfig& c, const Row& row);
// Adds `sourceDbColumn` as null when its value comes from a database function.
Json sink_db_row_json(const SinkDbConfig& c, const Json& row);
std::vector<Json> sink_db_chunk_rows(const SinkDbConfig& c, const std::vector<Json>& rows);
DbWriteRequest sink_db_write_config(const SinkDbConfig& c, const std::vector<Json>& rows);

struct KeyLookup {
  std::string sql;
  std::vector<Json> binds;
};
std::expected<KeyLookup, std::string> master_detail_key_query(const SinkDbConfig& c, const Json& row);

// None when there are no mapped columns.
std::optional<std::string> create_table_sql(const SinkDbConfig& c, bool if_not_exists_allowed);
// The table as every statement of the sink writes it (see `sql_table`).
std::string sink_table_name(const SinkDbConfig& c);
std::string effective_write_mode(const SinkDbConfig& c);
std::string savepoint_name(std::string_view text);

}  // namespace kx

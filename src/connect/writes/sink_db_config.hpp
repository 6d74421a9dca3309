// The database sink's settings, read and checked once before the first row: connection,
// table, mode and keys, column mapping, custom statement, batching and table creation.
// Every table, mapped column, hash-key column and generated-key column name passes the
// identifier checks here, so no later statement (DDL, lookups) meets an unchecked name.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/pools/connection_fields.hpp"
#include "connect/sql/db_request.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct MappedColumn {
  std::string dbColumn;
  std::string dbType;
  std::string sourceField;  // empty: the field has the column's name
  bool nullable = true;
  bool isPk = false;
};

struct SinkDbConfig {
  DbConnectionFields connection;  // includes querySchema
  std::string resourceId;
  std::string table;
  std::string mode = "insert";
  std::string onConstraintError = "stop";
  std::string preSql, postSql;
  std::optional<std::string> mergeCondition, deadLetterTable;
  std::optional<std::vector<std::string>> keyFields;
  std::optional<std::vector<DbKeyCondition>> keyConditions;
  std::optional<std::vector<DbColumnFunction>> columnFunctions;
  std::optional<std::vector<std::string>> excludeColumns;
  std::vector<std::string> hashKeyColumns;
  std::vector<MappedColumn> mappedColumns;
  // The columns a created table gets when nothing is mapped: the incoming fields with the
  // types the designer gives them (config "create_columns").
  std::vector<MappedColumn> createColumns;
  std::string outputFieldName = "__generated_id";
  std::string sourceDbColumn = "id";
  bool generatedKeyFunctionRow = false;
  bool passthroughMasterDetail = false;
  std::optional<PreparedCustomSql> customSql;
  bool storedProcOncePerBatch = false;
  std::uint64_t batchSize = 1000;
  std::uint64_t flushIntervalMs = 1000;
  bool createIfNotExists = false;
  bool dropAndCreate = false;
  std::string transactionId;
};

std::expected<SinkDbConfig, std::string> read_sink_db_config(const NodeSpec& spec);

// The columns of the table the sink creates: the mapped ones, else `createColumns`.
const std::vector<MappedColumn>& table_columns(const SinkDbConfig& c);

// None when the trimmed function is empty; "{v}" becomes "$VALUE".
std::optional<DbColumnFunction> column_function(const std::string& column, std::string_view db_function);
// The text when it holds anything but white space.
std::optional<std::string> non_blank(std::string_view text);

}  // namespace kx

/*
 * Translates the sink's settings and rows into what the database writers take.
 * `sink_db_row_object` and `sink_db_row_json` shape a single row, and `sink_db_write_config` packs
 * a chunk of such objects with the settings into a request. The key lookup and CREATE TABLE are
 * built as SQL text, with names formatted for the connection's dialect through `sql_name` and
 * `sink_table_name`.
 */
#include "connect/writes/sink_db_request.hpp"

#include <fmt/format.h>

#include "connect/sql/key_conditions.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "connect/sql/sql_statement_helpers.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/values/sql_text.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

Json sink_db_row_object(const SinkDbConfig& c, const Row& row) {
  // A custom statement sees the row's own field names, so the mapping is ignored for it.
  if (c.customSql || c.mappedColumns.empty()) return row_to_json_tagged(row);
  Json out = Json::object();
  for (const MappedColumn& m : c.mappedColumns) {
    // A column "total" with source field "amount" turns {amount: 5} into {total: 5}. A missing
    // source gives null and not a missing key, so all rows of a mapping have the same keys.
    const Value* v = row_get(row, m.sourceField.empty() ? m.dbColumn : m.sourceField);
    out[m.dbColumn] = v ? value_to_json_tagged(*v) : Json(nullptr);
  }
  return out;
}

Json sink_db_row_json(const SinkDbConfig& c, const Json& row) {
  Json out = row;
  // A value already in the row is kept.
  if (c.generatedKeyFunctionRow && out.is_object() && !out.contains(c.sourceDbColumn)) out[c.sourceDbColumn] = nullptr;
  return out;
}

std::vector<Json> sink_db_chunk_rows(const SinkDbConfig& c, const std::vector<Json>& rows) {
  // An empty chunk stays empty, so no call is made with an empty array.
  if (!c.storedProcOncePerBatch || rows.empty()) return rows;
  std::string text;
  write_json_raw_decimals(Json(rows), text);
  Json one = Json::object();
  // Rows {"id":1} and {"id":2} become one row whose "rows" holds the marker "$kx_json" with the
  // text of the array of both.
  one["rows"] = Json{{"$kx_json", text}};
  return {one};
}

DbWriteRequest sink_db_write_config(const SinkDbConfig& c, const std::vector<Json>& rows) {
  DbWriteRequest r;
  r.connection = db_params_from_node(c.connection);
  r.table = c.table;
  r.schema = c.connection.querySchema;
  r.mode = effective_write_mode(c);
  r.rows = sink_db_chunk_rows(c, rows);
  r.key_fields = c.keyFields;
  r.key_conditions = c.keyConditions;
  r.exclude_columns = c.excludeColumns;
  r.column_functions = c.columnFunctions;
  r.merge_condition = c.mergeCondition;
  r.dead_letter_table = c.deadLetterTable;
  r.on_constraint_error = c.onConstraintError;
  // The count of incoming rows, not `c.batchSize`; it stays so even when `r.rows` was folded into
  // one.
  r.batch_size = rows.size();
  r.custom_sql = c.customSql;
  return r;
}

std::expected<KeyLookup, std::string> master_detail_key_query(const SinkDbConfig& c, const Json& row) {
  std::vector<std::pair<std::string, Json>> fields;
  for (const auto& name : c.hashKeyColumns) {
    auto it = row.is_object() ? row.find(name) : row.end();
    // A hash key absent from the row is looked up as null.
    fields.emplace_back(name, row.is_object() && it != row.end() ? *it : Json(nullptr));
  }
  auto conditions = key_conditions_from_fields(fields);
  std::vector<RowEntry> entries;
  // The entries point into `fields`, which must not change from here on.
  for (const auto& [name, value] : fields) entries.emplace_back(name, &value);
  const std::string& dialect = c.connection.dialect;
  NameFormatter format = [&dialect](std::string_view n) { return sql_name(dialect, n); };
  auto where = key_condition_sql(c.hashKeyColumns, conditions, entries, c.columnFunctions,
                                 c.connection.dialect != "postgresql", 1, format);
  if (!where) return std::unexpected(where.error());
  KeyLookup out;
  out.sql = fmt::format("SELECT {} FROM {} WHERE {}", format(c.sourceDbColumn), sink_table_name(c), where->where);
  // The binds are pointers, so the values are copied before the locals they refer to go away.
  for (const Json* v : where->binds) out.binds.push_back(*v);
  return out;
}

std::optional<std::string> create_table_sql(const SinkDbConfig& c, bool if_not_exists_allowed) {
  const std::vector<MappedColumn>& columns = table_columns(c);
  if (columns.empty()) return std::nullopt;
  std::vector<std::string> lines, pk;
  const std::string& dialect = c.connection.dialect;
  for (const MappedColumn& m : columns) {
    lines.push_back(fmt::format("  {} {}{}", sql_name(dialect, m.dbColumn), m.dbType, m.nullable ? "" : " NOT NULL"));
    if (m.isPk) pk.push_back(sql_name(dialect, m.dbColumn));
  }
  std::string body = join(lines, ",\n");
  // One clause for the whole table: two key columns form a composite key.
  if (!pk.empty()) body += fmt::format(",\n  PRIMARY KEY ({})", join(pk, ", "));
  // After a drop the plain CREATE is used, so a table that still exists is an error and is not
  // silently kept.
  const char* prefix = if_not_exists_allowed && c.createIfNotExists && !c.dropAndCreate ? "IF NOT EXISTS " : "";
  return fmt::format("CREATE TABLE {}{} (\n{}\n)", prefix, sink_table_name(c), body);
}

std::string sink_table_name(const SinkDbConfig& c) {
  return sql_table(c.connection.dialect, c.connection.querySchema, c.table);
}

// The writers see a plain insert; this mode does not ask them to empty the table.
std::string effective_write_mode(const SinkDbConfig& c) { return c.mode == "truncate_insert" ? "insert" : c.mode; }

// The prefix gives the name a leading letter whatever the text starts with.
std::string savepoint_name(std::string_view text) { return "sp_" + sanitize_identifier(text); }

}  // namespace kx

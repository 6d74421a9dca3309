/*
 * Turns the properties of a node into one checked `SinkDbConfig`, or into the text of the first
 * problem found. `read_sink_db_config` reads the connection first, because its dialect decides
 * which query and write modes are accepted. The table or custom statement, the keys and mode, the
 * column mapping and the generated key follow. `check_sink_names` comes last, since it compares
 * names that several of those steps fill in. `table_columns` also serves the code that builds
 * CREATE TABLE, so both look at the same column list.
 */
#include "connect/writes/sink_db_config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/sql/sql_identifiers.hpp"
#include "connect/sql/sql_statement_helpers.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/config/db_config.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/plan/typed_getters.hpp"

namespace kx {
namespace {

// Parts are trimmed and empty ones dropped: "id, ,code" gives {"id", "code"}. Text with no name in
// it, such as "" or " , ", gives nullopt and not an empty list, so callers can test for keys by
// the optional alone.
std::optional<std::vector<std::string>> comma_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `<=` lets a trailing comma through once more: for "a," `start` becomes 2, the size, the last
  // part is empty and the loop breaks.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    auto part = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Names and types that later statements (DDL, key lookups) write into SQL.
std::expected<void, std::string> check_sink_names(const SinkDbConfig& c) {
  const std::string& d = c.connection.dialect;
  std::vector<std::string> mapped;
  for (const auto& m : c.mappedColumns) mapped.push_back(m.dbColumn);
  if (!c.table.empty()) {
    // The name is checked in its qualified form, "sales.orders" for schema "sales" and table
    // "orders".
    std::string table = c.connection.querySchema ? *c.connection.querySchema + "." + c.table : c.table;
    if (auto ok = check_table_name(table, mapped, &c.hashKeyColumns, c.sourceDbColumn, d); !ok) return ok;
  } else {
    for (const auto& n : mapped)
      if (auto ok = check_column_name(n, d); !ok) return ok;
  }
  // These are checked even when mapped columns exist and the created table would not use them.
  for (const auto& m : c.createColumns)
    if (auto ok = check_column_name(m.dbColumn, d); !ok) return ok;
  for (const auto& m : table_columns(c)) {
    // `create_table_sql` pastes the type into the statement as plain text; unlike a column name it
    // does not pass through `sql_name`. "numeric(10,2)" passes, "text; x" is refused.
    const std::string& t = m.dbType;
    if (t.find(';') != std::string::npos || t.find("--") != std::string::npos || t.find("/*") != std::string::npos)
      return std::unexpected(fmt::format(
          "the type '{}' of column '{}' holds ';' or a comment: write the column type alone", t, m.dbColumn));
  }
  // For an empty column list `create_table_sql` returns no statement, so this has to be refused
  // before anything is dropped.
  if (c.dropAndCreate && table_columns(c).empty())
    return std::unexpected(
        "dropAndCreate needs at least one mapped column: the table would be dropped and not created again");
  return {};
}

// The compiled "create_columns": a list of {"column", "type"} objects.
std::expected<std::vector<MappedColumn>, std::string> read_create_columns(const NodeSpec& spec) {
  std::vector<MappedColumn> out;
  const Json* list = get_config(spec, "create_columns");
  // An absent or null setting is an empty list, not an error; one malformed entry fails the whole
  // list.
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return std::unexpected("create_columns: a list of columns is expected");
  for (const Json& e : *list) {
    const Json* column = e.is_object() && e.contains("column") ? &e["column"] : nullptr;
    const Json* type = e.is_object() && e.contains("type") ? &e["type"] : nullptr;
    if (column == nullptr || !column->is_string() || type == nullptr || !type->is_string())
      return std::unexpected("create_columns: each column needs a \"column\" and a \"type\" text");
    // Positional: column, type, no source field (the column's own name is used), nullable, not
    // part of the primary key.
    out.push_back({column->get<std::string>(), type->get<std::string>(), "", true, false});
  }
  return out;
}

}  // namespace

// The two lists are never merged: one mapped column is enough to hide all of `createColumns`. The
// result refers into `c`, which must outlive it.
const std::vector<MappedColumn>& table_columns(const SinkDbConfig& c) {
  return c.mappedColumns.empty() ? c.createColumns : c.mappedColumns;
}

std::optional<DbColumnFunction> column_function(const std::string& column, std::string_view db_function) {
  std::string_view f = trim(db_function);
  if (f.empty()) return std::nullopt;
  // " upper({v}) " for column "code" becomes {"code", "upper($VALUE)"}.
  return DbColumnFunction{column, replace_all(f, "{v}", "$VALUE")};
}

std::optional<std::string> non_blank(std::string_view text) {
  if (trim(text).empty()) return std::nullopt;
  // The text is returned untrimmed; blanks around it are kept.
  return std::string(text);
}

std::expected<SinkDbConfig, std::string> read_sink_db_config(const NodeSpec& spec) {
  if (!spec.resource.is_object()) return std::unexpected("no DB resource connected (select a connection in the node panel)");
  SinkDbConfig c;
  auto fields = read_db_connection_fields(spec);
  if (!fields) return std::unexpected(fields.error());
  c.connection = std::move(*fields);
  const std::string& dialect = c.connection.dialect;

  std::string query_mode = get_prop_str(spec, "customQueryMode", "none");
  bool custom = false;
  if (query_mode == "none" || query_mode.empty()) {
    auto table = require_prop_str(spec, "table");
    if (!table) return std::unexpected(table.error());
    c.table = *table;
  } else if (query_mode == "bulk_sql") {
    return std::unexpected(
        "'SQL bulk' is no longer available: put the statement in the post-write SQL (it runs once, after the rows)");
  } else if (query_mode == "custom_sql" || query_mode == "stored_proc") {
    if (query_mode == "stored_proc") {
      std::string once = get_prop_str(spec, "storedProcMode", "per_row");
      // "once" and "per_batch" mean the same; any other value calls the procedure for each row.
      c.storedProcOncePerBatch = once == "once" || once == "per_batch";
      if (dialect == "sqlite") return std::unexpected("SQLite has no stored procedures: use parametrized SQL");
    }
    custom = true;
  } else {
    return std::unexpected(fmt::format("unknown query mode '{}'", query_mode));
  }
  if (custom) {
    auto prepared = prepare_custom_sql(get_prop_str(spec, "customSql", ""));
    if (!prepared) return std::unexpected(prepared.error());
    if (c.storedProcOncePerBatch) {
      const auto& names = prepared->question_fields;
      // `all_of` is true for an empty list, hence the separate test: a call without fields would
      // drop the rows unnoticed. Using {rows} twice is allowed. Other fields would find no value,
      // as the single row built by `sink_db_chunk_rows` holds just "rows".
      bool only_rows = !names.empty() && std::all_of(names.begin(), names.end(), [](const auto& n) { return n == "rows"; });
      if (!only_rows)
        return std::unexpected(
            "stored procedure once per batch: the call takes the rows of the batch as JSON in {rows} (e.g. CALL "
            "load_orders({rows})); no other {field} is allowed");
    }
    c.customSql = std::move(*prepared);
    // With a custom statement the table is optional, but a name given here is still checked at the
    // end.
    c.table = get_prop_str(spec, "table", "");
  }

  std::string schema = get_prop_str(spec, "querySchema", "");
  // An empty value or "public" leaves `querySchema` as the connection fields set it; another name
  // replaces it.
  if (!schema.empty() && schema != "public") c.connection.querySchema = schema;

  auto columns = get_prop_sink_columns(spec, "sinkColumns", {});
  if (!columns) return std::unexpected(columns.error());
  // Key columns marked in the mapping win; the "keyFields" text is read when none is marked.
  auto keys = sink_key_columns(*columns);
  if (!keys.empty())
    c.keyFields = keys;
  else
    c.keyFields = comma_list(get_prop_str(spec, "keyFields", ""));

  c.mode = get_prop_str(spec, "mode", "insert");
  c.mergeCondition = non_blank(get_prop_str(spec, "mergeCondition", ""));
  // A merge can do without keys if it has its own condition; update, upsert and delete cannot. An
  // insert passes without keys.
  if (!c.keyFields) {
    if (c.mode == "merge" && !c.mergeCondition)
      return std::unexpected("mode 'merge' requires a MERGE ON condition or at least one key column in the mapping");
    if (c.mode == "update" || c.mode == "upsert" || c.mode == "delete")
      return std::unexpected(fmt::format(
          "mode '{}' requires at least one key field: in the sink mapping mark one or more columns as 'key' (blue "
          "badge), not as PK",
          c.mode));
  }
  if (auto ok = check_write_mode(c.mode, dialect); !ok) return std::unexpected(ok.error());
  c.excludeColumns = comma_list(get_prop_str(spec, "excludeColumns", ""));

  std::vector<DbKeyCondition> conditions;
  for (const auto& k : sink_key_conditions(*columns)) {
    DbKeyCondition cond;
    cond.column = k.column;
    // A blank operator counts as "=" and a blank connective as "AND", so a condition with just a
    // column compares for equality.
    cond.op = trim(k.op).empty() ? "=" : k.op;
    cond.logic = trim(k.logic).empty() ? "AND" : k.logic;
    conditions.push_back(std::move(cond));
  }
  if (!conditions.empty()) c.keyConditions = std::move(conditions);
  if (auto ok = check_key_conditions(c.mode, c.keyConditions); !ok) return std::unexpected(ok.error());

  auto expressions = sink_column_expressions(*columns);
  if (!expressions) return std::unexpected(expressions.error());
  std::vector<DbColumnFunction> functions;
  for (auto& e : *expressions) functions.push_back({std::move(e.column), std::move(e.expression)});

  c.hashKeyColumns = sink_hash_key_columns(*columns);
  // Disabled columns are left out. If none stays enabled, `mappedColumns` is empty, which
  // `sink_db_row_object` takes as "write every field of the row".
  for (const SinkColumn& col : *columns)
    if (col.enabled) c.mappedColumns.push_back({col.dbColumn, col.dbType, col.sourceField, col.nullable, col.isPk});

  c.passthroughMasterDetail = get_prop_bool(spec, "passthroughMasterDetail", false);
  GenKeyCfg gen = get_prop_gen_key_cfg(spec, "generatedKeyConfig", {});
  note_prop_default(spec, "generatedKeyConfig", "{}");
  c.outputFieldName = gen_key_output_field(gen);
  c.sourceDbColumn = gen_key_source_column(gen);
  // The generated key's function replaces an expression mapped to the same column, so that column
  // keeps one function. The dereference holds because the blank case, where `column_function`
  // returns nullopt, was just excluded. The flag makes `sink_db_row_json` add the column to rows
  // lacking it.
  if (c.passthroughMasterDetail && !trim(gen.dbFunction).empty()) {
    std::erase_if(functions, [&](const DbColumnFunction& f) { return f.column == c.sourceDbColumn; });
    functions.push_back(*column_function(c.sourceDbColumn, gen.dbFunction));
    c.generatedKeyFunctionRow = true;
  }
  // Must follow the generated key step, which still edits `functions`. An empty list stays
  // nullopt.
  if (!functions.empty()) c.columnFunctions = std::move(functions);

  // A size of 0 is raised to 1.
  c.batchSize = std::max<std::uint64_t>(get_prop_u64(spec, "batchSize", 1000), 1);
  c.flushIntervalMs = get_prop_u64(spec, "flushIntervalMs", 1000);
  c.onConstraintError = get_prop_str(spec, "onConstraintError", "stop");
  c.preSql = get_prop_str(spec, "preSql", "");
  c.postSql = get_prop_str(spec, "postSql", "");
  c.deadLetterTable = non_blank(get_prop_str(spec, "deadLetterTable", ""));
  c.createIfNotExists = get_prop_bool(spec, "createIfNotExists", false);
  c.dropAndCreate = get_prop_bool(spec, "dropAndCreate", false);
  auto create = read_create_columns(spec);
  if (!create) return std::unexpected(create.error());
  c.createColumns = std::move(*create);
  c.transactionId = get_prop_str(spec, "transactionId", "");
  c.resourceId = spec.resourceId;
  // Needs the table, schema, mapping, hash keys, key column and created columns all in place.
  if (auto ok = check_sink_names(c); !ok) return std::unexpected(ok.error());
  return c;
}

}  // namespace kx

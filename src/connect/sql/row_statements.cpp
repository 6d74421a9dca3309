/*
 * Writes the SQL statements for a request's rows and collects their binds in placeholder order.
 * `write_shape` fixes the dialect, table text and key fields once, and `selected_row_entries`
 * picks the columns of a row; the statement builders combine the two. `insert_statement` can cover
 * many rows, `row_statement` handles one row in any of its modes, and `custom_statement` fills the
 * request's prepared text. A shape points to its request and row entries point into the row's
 * JSON, so both must outlive what is built from them.
 */
#include "connect/sql/row_statements.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/sql/key_conditions.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

std::string quote(SqlDialect d, std::string_view name) { return sql_name(dialect_name(d), name); }

bool is_shape_key(const WriteShape& s, std::string_view name) {
  return std::find(s.key_fields.begin(), s.key_fields.end(), name) != s.key_fields.end();
}

std::string column_list(const WriteShape& s, const std::vector<RowEntry>& row) {
  std::vector<std::string> cols;
  for (const auto& e : row) cols.push_back(quote(s.dialect, e.first));
  return join(cols, ", ");
}

// The part after VALUES that turns an insert into an upsert. The returning column is left out of
// the normal assignments in both dialects.
std::string upsert_suffix(const WriteShape& s, const std::vector<RowEntry>& row) {
  const auto& ret = s.request->returning_column;
  std::vector<std::string> update;
  // MySQL names no conflict key here, as any unique key can trigger the update. Key columns are
  // assigned too, from the values the insert offered.
  if (s.dialect == SqlDialect::mysql) {
    for (const auto& [name, v] : row)
      if (!(ret && name == *ret)) update.push_back(fmt::format("`{}` = VALUES(`{}`)", name, name));
    return " ON DUPLICATE KEY UPDATE " + join(update, ", ");
  }
  for (const auto& [name, v] : row)
    if (!is_shape_key(s, name) && !(ret && name == *ret)) update.push_back(fmt::format("{} = EXCLUDED.{}", name, name));
  std::string keys = join(s.key_fields, ", ");
  if (!update.empty()) return fmt::format(" ON CONFLICT ({}) DO UPDATE SET {}", keys, join(update, ", "));
  // With nothing left to update, DO NOTHING would return no row for a conflict. Assigning the
  // first key to its offered value makes RETURNING yield the existing row as well.
  if (s.keys_wanted && !s.key_fields.empty())
    return fmt::format(" ON CONFLICT ({}) DO UPDATE SET {} = EXCLUDED.{}", keys, s.key_fields[0], s.key_fields[0]);
  return fmt::format(" ON CONFLICT ({}) DO NOTHING", keys);
}

}  // namespace

std::string dialect_name(SqlDialect d) {
  switch (d) {
    case SqlDialect::postgresql: return "postgresql";
    case SqlDialect::mysql: return "mysql";
    case SqlDialect::odbc: return "odbc";
    default: return "sqlite";
  }
}

std::string request_table_text(const DbWriteRequest& r) {
  // An empty schema counts as none, which avoids a leading dot.
  if (r.schema && !r.schema->empty()) return fmt::format("{}.{}", *r.schema, r.table);
  return r.table;
}

// Exclusion beats selection: `columns` a, b with `exclude_columns` b leaves a. A `columns` list
// that is set but empty selects nothing, and a row that is not an object gives no entries.
std::vector<RowEntry> selected_row_entries(const DbWriteRequest& r, const Json& row) {
  auto listed = [](const std::optional<std::vector<std::string>>& list, std::string_view name) {
    return list && std::find(list->begin(), list->end(), name) != list->end();
  };
  std::vector<RowEntry> out;
  if (!row.is_object()) return out;
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (r.columns && !listed(r.columns, it.key())) continue;
    if (listed(r.exclude_columns, it.key())) continue;
    out.emplace_back(it.key(), &it.value());
  }
  return out;
}

WriteShape write_shape(SqlDialect dialect, const DbWriteRequest& r) {
  WriteShape s{dialect, &r, {}, r.key_fields.value_or(std::vector<std::string>{}), false};
  s.table = sql_table(dialect_name(dialect), r.schema, r.table);
  // Generated keys are asked for in the inserting modes alone; a returning column has no effect on
  // update, delete or merge.
  s.keys_wanted = r.returning_column && (r.mode == "insert" || r.mode == "upsert" || r.mode == "truncate_insert");
  return s;
}

std::string copy_statement(const WriteShape& s, const std::vector<RowEntry>& row) {
  return fmt::format("COPY {} ({}) FROM STDIN", s.table, column_list(s, row));
}

std::string column_types_query(const WriteShape& s, const std::vector<RowEntry>& row) {
  // LIMIT 0 gives the result's column types without fetching a row.
  return fmt::format("SELECT {} FROM {} LIMIT 0", column_list(s, row), s.table);
}

std::string insert_prefix(const WriteShape& s, const std::vector<RowEntry>& row) {
  return fmt::format("INSERT INTO {} ({}) VALUES ", s.table, column_list(s, row));
}

// Needs at least one row. The column list comes from the first, so the other rows must hold the
// same columns in the same order, or values land under the wrong names.
RowStatement insert_statement(const WriteShape& s, const std::vector<const std::vector<RowEntry>*>& rows) {
  const bool qm = s.dialect != SqlDialect::postgresql;
  const auto& first = *rows.front();
  RowStatement st;
  const bool upsert = s.request->mode == "upsert";
  // Cuts the six letters of "INSERT" and puts the longer verb in front: "INSERT INTO t" becomes
  // "INSERT OR REPLACE INTO t".
  st.sql = upsert && s.dialect == SqlDialect::sqlite ? "INSERT OR REPLACE" + insert_prefix(s, first).substr(6)
                                                     : insert_prefix(s, first);
  // Runs on across rows and advances for bound values alone. Two rows of two values give "($1,
  // $2), ($3, $4)"; an expression without a bound value uses no number.
  std::uint64_t counter = 1;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto items = sql_value_placeholders(*rows[r], s.request->column_functions, qm, counter);
    std::vector<std::string> values;
    for (auto& it : items) {
      values.push_back(std::move(it.expr));
      if (it.bound_value) {
        st.binds.push_back(it.bound_value);
        ++counter;
      }
    }
    if (r) st.sql += ", ";
    st.sql += "(" + join(values, ", ") + ")";
  }
  if (upsert && (s.dialect == SqlDialect::postgresql || s.dialect == SqlDialect::mysql)) st.sql += upsert_suffix(s, first);
  // RETURNING must follow the conflict clause. `keys_wanted` implies that the returning column is
  // set, so it can be dereferenced.
  if (s.keys_wanted && s.dialect == SqlDialect::postgresql) {
    st.sql += " RETURNING " + *s.request->returning_column;
    st.returning = true;
  }
  return st;
}

std::expected<RowStatement, std::string> row_statement(const WriteShape& s, const std::vector<RowEntry>& row) {
  const std::string& mode = s.request->mode;
  const bool qm = s.dialect != SqlDialect::postgresql;
  const auto& fns = s.request->column_functions;
  NameFormatter fmt_name = [d = s.dialect](std::string_view n) { return quote(d, n); };
  if (mode == "insert" || mode == "truncate_insert" || mode == "upsert") return insert_statement(s, {&row});
  RowStatement st;
  if (mode == "update") {
    // Key columns serve to find the row and are kept out of SET.
    std::vector<RowEntry> set_entries;
    for (const auto& e : row)
      if (!is_shape_key(s, e.first)) set_entries.push_back(e);
    auto items = sql_value_placeholders(set_entries, fns, qm, 1);
    std::vector<std::string> set;
    for (const auto& it : items) {
      set.push_back(fmt::format("{} = {}", quote(s.dialect, it.column), it.expr));
      if (it.bound_value) st.binds.push_back(it.bound_value);
    }
    // The WHERE numbering goes on after the SET binds: with two of them the first key value is
    // "$3". The full row is passed, since `set_entries` lacks the keys.
    auto where = key_condition_sql(s.key_fields, s.request->key_conditions, row, fns, qm, st.binds.size() + 1, fmt_name);
    if (!where) return std::unexpected(where.error());
    st.sql = fmt::format("UPDATE {} SET {} WHERE {}", s.table, join(set, ", "), where->where);
    // Key values come after the SET values, which also matches the order of the question marks.
    st.binds.insert(st.binds.end(), where->binds.begin(), where->binds.end());
    return st;
  }
  if (mode == "delete") {
    auto where = key_condition_sql(s.key_fields, s.request->key_conditions, row, fns, qm, 1, fmt_name);
    if (!where) return std::unexpected(where.error());
    st.sql = fmt::format("DELETE FROM {} WHERE {}", s.table, where->where);
    st.binds = where->binds;
    return st;
  }
  // merge (PostgreSQL only; the mode check refuses it elsewhere)
  auto merge = pg_merge_sql(s.table, row, s.key_fields, fns, s.request->merge_condition);
  if (!merge) return std::unexpected(merge.error());
  st.sql = std::move(merge->sql);
  // The JSON object is built here and belongs to no row, so the statement keeps it itself; `binds`
  // stays empty.
  st.owned = std::move(merge->source);
  return st;
}

// Requires `custom_sql` to be set in the request.
std::expected<RowStatement, std::string> custom_statement(const WriteShape& s, const Json& row) {
  const PreparedCustomSql& c = *s.request->custom_sql;
  const bool pg = s.dialect == SqlDialect::postgresql;
  RowStatement st;
  st.sql = pg ? c.numbered_sql : c.question_sql;
  // The list must fit the chosen text: a field used twice is bound once for a repeated "$1" but
  // twice for two question marks.
  for (const std::string& field : pg ? c.numbered_fields : c.question_fields) {
    auto it = row.is_object() ? row.find(field) : row.end();
    // A member holding null is accepted. A row that is not an object fails at the first field, but
    // passes if the statement has none.
    if (!row.is_object() || it == row.end())
      return std::unexpected(fmt::format("custom SQL: the field '{}' is not in the incoming row", field));
    st.binds.push_back(&*it);
  }
  return st;
}

}  // namespace kx

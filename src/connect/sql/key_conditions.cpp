/*
 * Builds the SQL text that matches rows by key, together with the values to bind.
 * `key_condition_sql` writes the WHERE text for UPDATE and DELETE, adding each bind as its
 * placeholder is made so that the two stay in step. `merge_clause` gives the parts of a MERGE
 * whose source selects one placeholder per value, while `pg_merge_sql` sends the whole row as a
 * single JSON parameter; both take their ON text from `on_condition`. The bind lists hold pointers
 * borrowed from the row entries, so the row's JSON must outlive them.
 */
#include "connect/sql/key_conditions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/sql/sql_identifiers.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

const char* kNoMergeKey = "MERGE needs a condition or at least one key column";

// Null means that the row has no such column; a column holding JSON null gives a valid pointer.
// The first of several equal names wins.
const Json* row_value(const std::vector<RowEntry>& row, std::string_view name) {
  for (const auto& [n, v] : row)
    if (n == name) return v;
  return nullptr;
}

// With several functions for one column the last one wins.
const DbColumnFunction* function_of(const std::optional<std::vector<DbColumnFunction>>& fns, std::string_view col) {
  if (!fns) return nullptr;
  const DbColumnFunction* found = nullptr;
  for (const auto& f : *fns)
    if (f.column == col) found = &f;
  return found;
}

std::expected<std::string, std::string> on_condition(const std::vector<std::string>& key_fields,
                                                     const std::optional<std::string>& merge_condition) {
  // A condition that is not blank replaces the key comparison entirely. Otherwise keys a and b
  // give "target.a = source.a AND target.b = source.b".
  if (merge_condition && !trim(*merge_condition).empty()) return std::string(trim(*merge_condition));
  if (key_fields.empty()) return std::unexpected(kNoMergeKey);
  std::vector<std::string> parts;
  for (const auto& k : key_fields) parts.push_back(fmt::format("target.{} = source.{}", k, k));
  return join(parts, " AND ");
}

// A marker object's plain value: decimals as numbers, "$kx_json" parsed.
Json unwrap_markers(const Json& v) {
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    if (it.value().is_string()) {
      const auto& text = it.value().get_ref<const std::string&>();
      if (it.key() == "$kx_decimal") {
        // Parsing without exceptions yields a discarded value on bad text, which is not a number,
        // so "12.5" becomes a number and "NaN" stays a string.
        Json parsed = Json::parse(text, nullptr, false);
        return parsed.is_number() ? parsed : Json(text);
      }
      if (it.key() == "$kx_json") {
        Json parsed = Json::parse(text, nullptr, false);
        return parsed.is_discarded() ? Json(text) : parsed;
      }
    }
  }
  // Reached also by one-member objects with another key. Recursion unwraps markers at any depth,
  // inside arrays too.
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = unwrap_markers(it.value());
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(unwrap_markers(e));
    return out;
  }
  return v;
}

}  // namespace

bool is_key_column(const std::vector<std::string>& keys, std::string_view name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}


// The returned text goes into the statement as it is, so nothing outside this fixed list may pass.
// Trimming and upper-casing come first, so " is null " is accepted.
std::expected<KeyOperator, std::string> parse_key_operator(std::string_view op) {
  std::string t = ascii_upper(trim(op));
  if (t == "=" || t == "<" || t == ">" || t == ">=" || t == "<=" || t == "LIKE") return KeyOperator{t, true};
  if (t == "!=" || t == "<>") return KeyOperator{"<>", true};
  if (t == "IS NULL" || t == "IS NOT NULL") return KeyOperator{t, false};
  return std::unexpected(fmt::format("key operator '{}' is not supported", t));
}

std::expected<KeyConditionSql, std::string> key_condition_sql(
    const std::vector<std::string>& key_fields, const std::optional<std::vector<DbKeyCondition>>& conditions,
    const std::vector<RowEntry>& row, const std::optional<std::vector<DbColumnFunction>>& functions,
    bool question_marks, std::uint64_t first, const NameFormatter& format_name) {
  if (key_fields.empty()) return std::unexpected("UPDATE/DELETE need at least one key column (WHERE)");
  KeyConditionSql out;
  // Continues the numbering of an earlier part: after two SET values `first` is 3 and the first
  // key value becomes "$3".
  std::uint64_t counter = first;
  for (std::size_t i = 0; i < key_fields.size(); ++i) {
    const std::string& field = key_fields[i];
    const DbKeyCondition* cond = nullptr;
    // The first condition for the field applies; without one the comparison is "=".
    if (conditions)
      for (const auto& c : *conditions)
        if (c.column == field) {
          cond = &c;
          break;
        }
    auto op = parse_key_operator(cond ? std::string_view(cond->op) : std::string_view("="));
    if (!op) return std::unexpected(op.error());
    // The connector belongs to the current field and joins it to the one before, so the first
    // field's `logic` has no effect. No parentheses are added: OR on the second of three keys
    // gives "a = $1 OR b = $2 AND c = $3", where SQL binds AND tighter.
    if (i > 0) out.where += cond && ascii_upper(trim(cond->logic)) == "OR" ? " OR " : " AND ";
    std::string name = format_name(field);
    // IS NULL and IS NOT NULL use no bind and no number, and the field may be absent from the row.
    if (!op->takes_value) {
      out.where += fmt::format("{} {}", name, op->sql);
      continue;
    }
    auto placeholder = [&] { return question_marks ? std::string("?") : fmt::format("${}", counter++); };
    auto bind_field = [&]() -> std::expected<std::string, std::string> {
      const Json* v = row_value(row, field);
      if (!v) return std::unexpected(fmt::format("key field '{}' is missing in the row", field));
      // Pushed right before the placeholder is made, and not at all for a missing field, so the
      // order of binds equals the order of numbers.
      out.binds.push_back(v);
      return placeholder();
    };
    std::string rhs;
    const DbColumnFunction* fn = function_of(functions, field);
    if (fn && fn->expr.find("$VALUE") != std::string::npos) {
      auto ph = bind_field();
      if (!ph) return std::unexpected(ph.error());
      // The placeholder goes inside the expression: "lower($VALUE)" with "$2" becomes "lower($2)".
      rhs = replace_all(fn->expr, "$VALUE", *ph);
    } else if (fn) {
      // An expression without "$VALUE" stands alone; the row is not read, so the field may be
      // missing there.
      rhs = fn->expr;
    } else {
      auto ph = bind_field();
      if (!ph) return std::unexpected(ph.error());
      rhs = *ph;
    }
    out.where += fmt::format("{} {} {}", name, op->sql, rhs);
  }
  return out;
}

std::expected<MergeParts, std::string> merge_clause(const std::vector<RowEntry>& row,
                                                    const std::vector<std::string>& key_fields,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    const std::optional<std::string>& merge_condition,
                                                    bool question_marks) {
  auto items = sql_value_placeholders(row, functions, question_marks, 1);
  auto on = on_condition(key_fields, merge_condition);
  if (!on) return std::unexpected(on.error());
  MergeParts p;
  p.on_condition = *on;
  std::vector<std::string> select, update, cols, vals;
  for (const auto& it : items) {
    // The alias gives the bound value its column name, which the ON, UPDATE and INSERT parts then
    // read through "source.".
    select.push_back(fmt::format("{} AS {}", it.expr, it.column));
    // Key columns are inserted but not updated, so `update_set` is empty when the row has nothing
    // but keys.
    if (!is_key_column(key_fields, it.column)) update.push_back(fmt::format("{} = source.{}", it.column, it.column));
    cols.push_back(it.column);
    vals.push_back("source." + it.column);
    // A column set by an expression without a bound value adds no bind; the others follow the
    // order of the select list.
    if (it.bound_value) p.binds.push_back(it.bound_value);
  }
  p.select_list = join(select, ", ");
  p.update_set = join(update, ", ");
  p.insert_columns = join(cols, ", ");
  p.insert_values = join(vals, ", ");
  return p;
}

// The table text is used twice: as the target, and as the row type that makes
// jsonb_populate_record convert each JSON member to its column's type.
std::expected<PgMergeSql, std::string> pg_merge_sql(std::string_view table, const std::vector<RowEntry>& row,
                                                    const std::vector<std::string>& key_fields,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    const std::optional<std::string>& merge_condition) {
  auto on = on_condition(key_fields, merge_condition);
  if (!on) return std::unexpected(on.error());
  std::vector<std::string> update, cols, vals;
  PgMergeSql out;
  out.source = Json::object();
  for (const auto& [name, value] : row) {
    const std::string column(name);
    // Functions work on the source column instead of a placeholder, since $1 is the whole row:
    // "lower($VALUE)" on column a becomes "lower(source.a)".
    std::string v = "source." + column;
    if (const DbColumnFunction* fn = function_of(functions, column))
      v = fn->expr.find("$VALUE") != std::string::npos ? replace_all(fn->expr, "$VALUE", "source." + column) : fn->expr;
    if (!is_key_column(key_fields, column)) update.push_back(fmt::format("{} = {}", column, v));
    cols.push_back(column);
    vals.push_back(v);
    // The record's keys are the column names the field's text denotes, as in INSERT.
    out.source[pg_identifier_name(column)] = unwrap_markers(*value);
  }
  // With nothing but key columns the matched branch is dropped, as an UPDATE SET without
  // assignments is no valid SQL; matched rows then stay as they are.
  std::string update_part = update.empty() ? "" : " WHEN MATCHED THEN UPDATE SET " + join(update, ", ");
  // The insert action comes first: a field that names no column then fails with the
  // same "column ... of relation ... does not exist" as INSERT and upsert.
  out.sql = fmt::format(
      "MERGE INTO {} AS target USING (SELECT * FROM jsonb_populate_record(NULL::{}, $1)) AS source ON ({}) WHEN NOT "
      "MATCHED THEN INSERT ({}) VALUES ({}){}",
      table, table, *on, join(cols, ", "), join(vals, ", "), update_part);
  return out;
}

}  // namespace kx

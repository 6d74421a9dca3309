// The SQL that locates a row by its key columns: key operators, the WHERE text with its
// bind values, and the MERGE statement parts. Names must have passed the identifier
// checks. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/sql/db_request.hpp"
#include "connect/sql/sql_statement_helpers.hpp"

namespace kx {

struct KeyOperator {
  std::string sql;
  bool takes_value = true;
};

std::expected<KeyOperator, std::string> parse_key_operator(std::string_view op);

struct KeyConditionSql {
  std::string where;
  std::vector<const Json*> binds;
};

using NameFormatter = std::function<std::string(std::string_view)>;

// Placeholders "?" when `question_marks`, else "$n" from `first`.
std::expected<KeyConditionSql, std::string> key_condition_sql(
    const std::vector<std::string>& key_fields, const std::optional<std::vector<DbKeyCondition>>& conditions,
    const std::vector<RowEntry>& row, const std::optional<std::vector<DbColumnFunction>>& functions,
    bool question_marks, std::uint64_t first, const NameFormatter& format_name);

struct MergeParts {
  std::string select_list, on_condition, update_set, insert_columns, insert_values;
  std::vector<const Json*> binds;
};

std::expected<MergeParts, std::string> merge_clause(const std::vector<RowEntry>& row,
                                                    const std::vector<std::string>& key_fields,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    const std::optional<std::string>& merge_condition,
                                                    bool question_marks);

struct PgMergeSql {
  std::string sql;
  Json source;  // the row as one object, bound to $1
};

// The row's value markers are unwrapped in `source` (decimals as numbers, "$kx_json"
// as its parsed value) so that jsonb_populate_record sees plain values.
std::expected<PgMergeSql, std::string> pg_merge_sql(std::string_view table, const std::vector<RowEntry>& row,
                                                    const std::vector<std::string>& key_fields,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    const std::optional<std::string>& merge_condition);

// True when `name` is one of `keys` (exact comparison).
bool is_key_column(const std::vector<std::string>& keys, std::string_view name);

}  // namespace kx

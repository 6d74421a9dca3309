// Checks that decide whether a table or column name can be written into SQL unquoted
// (MySQL: between backticks) without changing the statement, and the SQL string literal.
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Plain: a Unicode letter or "_", then letters, numbers, "_" or "$". Quoted: "..." with
// every inner double quote doubled and a non-empty inner text without NUL.
bool is_safe_identifier(std::string_view name);
std::expected<void, std::string> check_column_name(std::string_view name, std::string_view dialect);
// The table (at most schema.table outside quotes), then every name of `names`, `more`
// and `single`, in that order; the first failure is the result.
std::expected<void, std::string> check_table_name(std::string_view table, const std::vector<std::string>& names,
                                                  const std::vector<std::string>* more,
                                                  const std::optional<std::string>& single,
                                                  std::string_view dialect);
// The name PostgreSQL gives an identifier written as `written` (a name that passed
// `is_safe_identifier`): the quoted form without its quotes and with inner quotes
// undoubled, the plain form with A-Z folded to a-z.
std::string pg_identifier_name(std::string_view written);
// A checked name as every statement writes it: MySQL between backticks, the other
// dialects as it stands.
std::string sql_name(std::string_view dialect, std::string_view name);
// A checked table: MySQL `schema`.`table` (two identifiers), the other dialects
// schema.table as written; no schema when it is absent or empty.
std::string sql_table(std::string_view dialect, const std::optional<std::string>& schema, std::string_view table);
// 'text' with single quotes doubled.
std::string sql_string_literal(std::string_view text);

}  // namespace kx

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
// 'text' with single quotes doubled.
std::string sql_string_literal(std::string_view text);

}  // namespace kx

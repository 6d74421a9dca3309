// Helpers every database write shares: the write-mode and key-condition checks, the
// custom statement's placeholders, the value expression of each written column and the
// JSON text of a batch with exact decimals. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/sql/db_request.hpp"

namespace kx {

std::expected<void, std::string> check_write_mode(std::string_view mode, std::string_view dialect);
std::expected<void, std::string> check_key_conditions(std::string_view mode,
                                                      const std::optional<std::vector<DbKeyCondition>>& conditions);
std::expected<PreparedCustomSql, std::string> prepare_custom_sql(std::string_view text);

struct ColumnValueExpr {
  std::string column;
  std::string expr;
  const Json* bound_value = nullptr;  // none when `expr` binds nothing
};

// A column name and its value, both borrowed from a row object that outlives the entry.
using RowEntry = std::pair<std::string_view, const Json*>;

// One item per entry: the placeholder ("?" or "$n" counting from `first`), or the
// column's function with "$VALUE" replaced by it, or a function without "$VALUE" as it is.
std::vector<ColumnValueExpr> sql_value_placeholders(const std::vector<RowEntry>& entries,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    bool question_marks, std::uint64_t first);

// True for a text that is one JSON number ("-0.5e3"; not "1.", ".5", "+1", "NaN", "1e").
bool is_json_number_text(std::string_view text);

// Compact JSON where a {"$kx_decimal": "<text>"} object is written as its bare text when
// that text is a JSON number, else as a JSON string, so the output stays JSON.
void write_json_raw_decimals(const Json& value, std::string& out);

}  // namespace kx

// Translation of a filter's conditions into a WHERE fragment for the database source:
// the fragment with its bind values in placeholder order, and whether the SQL keeps
// exactly the filter's rows or a superset of them (the filter still runs). Also the
// top-level ORDER BY test of a query and the classes of column type names that decide
// which comparisons translate.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connect/sql/sql_lexer.hpp"
#include "engine/config/db_config.hpp"
#include "engine/values/sql_text.hpp"
#include "engine/values/value.hpp"

namespace kx {

enum class PushdownColumnClass : std::uint8_t {
  IntegerColumn,
  RealColumn,
  TextColumn,       // PostgreSQL text compared byte-wise
  LooseTextColumn,  // character types whose comparison may differ from the engine's
  DateColumn,
  TimestampColumn,
  BooleanColumn,
  SqliteTextColumn,
  UnusableColumn,
};

using PushdownColumns = std::unordered_map<std::string, PushdownColumnClass>;

struct PushdownWhere {
  std::string sql;
  std::vector<Value> binds;
  bool exact = false;
};

// `first_placeholder`: one more than the parameters the query binds itself. Refusals:
// "the filter has no conditions", "a condition cannot be expressed in SQL with the same meaning".
std::expected<PushdownWhere, std::string> pushdown_where(const PushdownCfg& cfg, DialectKind dialect,
                                                         const PushdownColumns& columns, const Variables& variables,
                                                         std::uint32_t first_placeholder);

// True when the text sorts at its top level (outside parentheses, quotes and
// comments, as the server's lexer reads them).
bool query_has_order_by(std::string_view sql, SqlSyntax syntax);

PushdownColumnClass classify_column_type(DialectKind dialect, std::string_view type_name);

}  // namespace kx

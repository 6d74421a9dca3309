// The typed value a writer binds for one JSON value, per dialect. Strings are bound as
// text and left to the column's type; integers beyond 64 bits as exact decimals
// (PostgreSQL, MySQL); "$kx_decimal" markers as exact decimals where the dialect has
// them. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

enum class BindKind { null, boolean, integer, floating, decimal, text, json };

struct BindValue {
  BindKind kind = BindKind::null;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string text;  // decimal digits, text, or JSON text
};

// `dialect`: "postgresql", "mysql" or "sqlite".
BindValue bind_json_value(const Json& value, std::string_view dialect);

// A query parameter of the database source: Null, Bool, Int and Float as themselves
// (SQLite: a Bool as 0 or 1), Decimal exact (SQLite: its text), String, Date and
// DateTime as text, Json as JSON text (PostgreSQL: typed JSON).
BindValue bind_source_value(const Value& value, std::string_view dialect);

}  // namespace kx

// Small SQL text helpers shared by the database readers and writers: identifier
// quoting and sanitising, dialect families, the MERGE source-column expressions,
// decimal marker unwrapping and key conditions. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/values/db_key_condition.hpp"

namespace kx {

enum class DialectKind : std::uint8_t { PostgreSql, MySql, Sqlite };

// MySQL: `name` with inner backticks doubled; others: "name" with inner quotes doubled.
std::string quote_identifier(DialectKind kind, std::string_view identifier);

// Case-sensitive: 8+ characters starting with "postgres", "mysql", "mariadb", "sqlite".
std::optional<DialectKind> dialect_kind(std::string_view name);

// Every character that is not a Unicode letter, digit or "_" replaced by one "_".
std::string sanitize_identifier(std::string_view text);

// Per column: the mapped expression with every "$VALUE" replaced by "source.<column>",
// the mapped expression unchanged when it has no "$VALUE", or "source.<column>".
std::vector<std::string> merge_value_expressions(
    std::span<const std::string> columns, const std::map<std::string, std::string, std::less<>>& expressions);

// A copy of the row object's members in which each {"$kx_decimal": "<text>"} member
// value (exactly one member, a string) becomes that string. Not recursive.
Json unwrap_decimal_markers(const Json& row);

// One condition per field: "IS NULL" for a JSON null value, else "="; logic "AND".
std::vector<DbKeyCondition> key_conditions_from_fields(std::span<const std::pair<std::string, Json>> fields);

}  // namespace kx

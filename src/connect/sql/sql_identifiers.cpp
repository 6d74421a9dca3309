/*
 * Decides which table and column names may go into SQL text, and writes the accepted ones in each
 * dialect's form. The two check functions come first: sql_name and sql_table escape nothing and
 * rely on names having passed. MySQL follows its own rule throughout, because its names are
 * written between backticks; the other dialects share is_safe_identifier.
 */
#include "connect/sql/sql_identifiers.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "engine/text/char_class.hpp"
#include "engine/text/debug_quoted.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Walks whole UTF-8 characters, not bytes, so accented letters pass; the first character may not
// be a digit or "$".
bool plain_safe(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    Utf8Char c = utf8_next(name, i);
    bool letter = c.valid && u_hasBinaryProperty(static_cast<UChar32>(c.code), UCHAR_ALPHABETIC);
    bool ok = i == 0 ? letter || c.code == '_'
                     : (c.valid && is_letter_or_digit(c.code)) || c.code == '_' || c.code == '$';
    if (!ok) return false;
    i += c.length;
  }
  return true;
}

std::string table_error(std::string_view table) { return fmt::format("invalid table name {}", debug_quoted(table)); }

}  // namespace

bool is_safe_identifier(std::string_view name) {
  if (name.empty()) return false;
  // A lone double quote is too short for this branch and fails as a plain name.
  if (name.size() >= 2 && name.front() == '"') {
    if (name.back() != '"') return false;
    std::string_view inner = name.substr(1, name.size() - 2);
    if (inner.empty() || inner.find('\0') != std::string_view::npos) return false;
    // Inner quotes are consumed in pairs: a""b passes, while in a"b the single quote would end the
    // identifier early.
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') continue;
      if (i + 1 < inner.size() && inner[i + 1] == '"') {
        ++i;
        continue;
      }
      return false;
    }
    return true;
  }
  return plain_safe(name);
}

std::expected<void, std::string> check_column_name(std::string_view name, std::string_view dialect) {
  // Between backticks, spaces and punctuation are ordinary characters, so only an empty name, a
  // backtick or a NUL is refused.
  bool ok = dialect == "mysql"
                ? !name.empty() && name.find('`') == std::string_view::npos && name.find('\0') == std::string_view::npos
                : is_safe_identifier(name);
  if (ok) return {};
  return std::unexpected(fmt::format(
      "invalid column/key name {}: use letters, digits and _ (or map the field to a valid column in the sink mapping)",
      debug_quoted(name)));
}

std::expected<void, std::string> check_table_name(std::string_view table, const std::vector<std::string>& names,
                                                  const std::vector<std::string>* more,
                                                  const std::optional<std::string>& single,
                                                  std::string_view dialect) {
  if (dialect == "mysql") {
    if (table.empty() || table.find('`') != std::string_view::npos || table.find('\0') != std::string_view::npos)
      return std::unexpected(table_error(table));
  } else {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      // A doubled inner quote flips the flag twice and changes nothing. Dots inside quotes do not
      // split: "a.b".c has the parts "a.b" and c.
      if (table[i] == '"') quoted = !quoted;
      if (table[i] == '.' && !quoted) {
        parts.push_back(table.substr(start, i - start));
        start = i + 1;
      }
    }
    // The last part is added even when empty, so an empty table text or a trailing dot fails the
    // identifier check below.
    parts.push_back(table.substr(start));
    if (parts.size() > 2) return std::unexpected(table_error(table));
    for (auto part : parts)
      if (!is_safe_identifier(part)) return std::unexpected(table_error(table));
  }
  for (const auto& n : names)
    if (auto r = check_column_name(n, dialect); !r) return r;
  if (more)
    for (const auto& n : *more)
      if (auto r = check_column_name(n, dialect); !r) return r;
  if (single)
    if (auto r = check_column_name(*single, dialect); !r) return r;
  return {};
}

std::string sql_name(std::string_view dialect, std::string_view name) {
  return dialect == "mysql" ? fmt::format("`{}`", name) : std::string(name);
}

std::string sql_table(std::string_view dialect, const std::optional<std::string>& schema, std::string_view table) {
  if (!schema || schema->empty()) return sql_name(dialect, table);
  return fmt::format("{}.{}", sql_name(dialect, *schema), sql_name(dialect, table));
}

std::string pg_identifier_name(std::string_view written) {
  std::string out;
  if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
    std::string_view inner = written.substr(1, written.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // Skips the second quote of a pair after the first is copied: "A""b" becomes A"b, with its
      // case kept.
      if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return out;
  }
  out.reserve(written.size());
  // Only ASCII capitals are folded, so the bytes of other characters pass unchanged: Orders
  // becomes orders.
  for (char c : written) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string sql_string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Adds the extra quote ahead of the original: O'Neil becomes 'O''Neil', and empty text becomes
    // ''.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace kx

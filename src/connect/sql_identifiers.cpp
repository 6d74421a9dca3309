/*
 * Decides which table and column names may go into SQL text, and writes names and strings in
 * escaped form. Names are judged by Unicode code points: code_points decodes them, plain_safe
 * tests unquoted ones, and is_safe_identifier adds the quoted form. The column and table checks
 * build on that, except for MySQL, where just emptiness, backticks and zero bytes matter.
 */
#include "connect/sql_identifiers.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kx {
namespace {

// Code points of `s`; invalid bytes give a negative value.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c);
  }
  return out;
}

// The sign test comes first because code_points marks invalid UTF-8 with a negative value; such a
// name thus fails plain_safe.
bool is_letter(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
bool is_number(UChar32 c) {
  if (c < 0) return false;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool plain_safe(std::string_view name) {
  auto cps = code_points(name);
  if (cps.empty()) return false;
  // So "größe_1" and "_x$" pass, while "1a" and "$a" fail on their first character.
  if (!(is_letter(cps[0]) || cps[0] == '_')) return false;
  for (std::size_t i = 1; i < cps.size(); ++i)
    if (!(is_letter(cps[i]) || is_number(cps[i]) || cps[i] == '_' || cps[i] == '$')) return false;
  return true;
}

std::string table_error(std::string_view table) { return fmt::format("invalid table name {}", escaped_display(table)); }

}  // namespace

bool is_safe_identifier(std::string_view name) {
  if (name.empty()) return false;
  if (name.size() >= 2 && name.front() == '"') {
    if (name.back() != '"') return false;
    std::string_view inner = name.substr(1, name.size() - 2);
    if (inner.empty() || inner.find('\0') != std::string_view::npos) return false;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // Inside the outer quotes a quote must come as a pair, so "a""b" passes and "a"b" does not;
      // a lone one would end the identifier early.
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

std::string escaped_display(std::string_view name) {
  std::string out = "\"";
  for (UChar32 c : code_points(name)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0) {
          out += "\\u{fffd}";
        } else if (!u_isprint(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          char buf[4];
          int32_t len = 0;
          UBool err = false;
          U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, err);
          (void)err;
          out.append(buf, static_cast<std::size_t>(len));
        }
    }
  }
  return out + "\"";
}

std::expected<void, std::string> check_column_name(std::string_view name, std::string_view dialect) {
  bool ok = dialect == "mysql"
                ? !name.empty() && name.find('`') == std::string_view::npos && name.find('\0') == std::string_view::npos
                : is_safe_identifier(name);
  if (ok) return {};
  return std::unexpected(fmt::format(
      "invalid column/key name {}: use letters, digits and _ (or map the field to a valid column in the sink mapping)",
      escaped_display(name)));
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
      // A doubled quote flips the state twice and leaves it as it was, so a dot inside quotes does
      // not separate: a."b.c" gives a and "b.c".
      if (table[i] == '"') quoted = !quoted;
      if (table[i] == '.' && !quoted) {
        parts.push_back(table.substr(start, i - start));
        start = i + 1;
      }
    }
    parts.push_back(table.substr(start));
    // One separating dot is the limit, as in shop.orders. Empty parts, from "a..b" or an empty
    // name, are left for is_safe_identifier to refuse.
    if (parts.size() > 2) return std::unexpected(table_error(table));
    for (auto part : parts)
      if (!is_safe_identifier(part)) return std::unexpected(table_error(table));
  }
  // The first bad name ends the check and gives the message.
  for (const auto& n : names)
    if (auto r = check_column_name(n, dialect); !r) return r;
  if (more)
    for (const auto& n : *more)
      if (auto r = check_column_name(n, dialect); !r) return r;
  if (single)
    if (auto r = check_column_name(*single, dialect); !r) return r;
  return {};
}

// An apostrophe is doubled, so it's becomes 'it''s'; other bytes are copied unchanged.
std::string sql_string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace kx

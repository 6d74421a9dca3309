/*
 * Builds the names and fragments that SQL statements are put together from, and prepares row
 * values and key fields for them. Each function works on its arguments alone and returns a new
 * value, so no order of calls is needed. Quoting keeps a name intact by doubling quotes, while
 * sanitising loses information, so the two are not interchangeable.
 */
#include "engine/values/sql_text.hpp"

#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

constexpr std::string_view kValuePlaceholder = "$VALUE";
constexpr std::string_view kMergeSource = "source.";

std::string quote_with(std::string_view identifier, char quote) {
  std::string out;
  out.reserve(identifier.size() + 2);
  out.push_back(quote);
  for (char c : identifier) {
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b" with double
    // quotes, and a`b stays as it is there.
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string quote_identifier(DialectKind kind, std::string_view identifier) {
  return quote_with(identifier, kind == DialectKind::MySql ? '`' : '"');
}

std::optional<DialectKind> dialect_kind(std::string_view name) {
  if (name.size() >= 8 && name.starts_with("postgres")) return DialectKind::PostgreSql;
  if (name == "mysql" || name == "mariadb") return DialectKind::MySql;
  if (name == "sqlite") return DialectKind::Sqlite;
  return std::nullopt;
}

// Different texts can give the same result: "a-b" and "a b" both become "a_b". Empty text stays
// empty, and a leading digit is kept.
std::string sanitize_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = utf8_next(text, pos);
    if (ch.valid && (ch.code == '_' || is_letter_or_digit(ch.code))) {
      out.append(text.substr(pos, ch.length));
    } else {
      out.push_back('_');
    }
    // The step is the length of the character read, so a multi-byte letter is copied whole and a
    // multi-byte symbol gives a single "_".
    pos += ch.length;
  }
  return out;
}

std::vector<std::string> merge_value_expressions(
    std::span<const std::string> columns, const std::map<std::string, std::string, std::less<>>& expressions) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) {
    std::string source(kMergeSource);
    source.append(column);
    const auto found = expressions.find(column);
    if (found == expressions.end()) {
      out.push_back(std::move(source));
      continue;
    }
    const std::string_view expr = found->second;
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = expr.find(kValuePlaceholder); at != std::string_view::npos;
         at = expr.find(kValuePlaceholder, from)) {
      result.append(expr.substr(from, at - from));
      result.append(source);
      // Continues after the placeholder in the mapped expression, so inserted text is never
      // searched again, even if the column name contains "$VALUE". For column n, "$VALUE + $VALUE"
      // becomes "source.n + source.n".
      from = at + kValuePlaceholder.size();
    }
    result.append(expr.substr(from));
    out.push_back(std::move(result));
  }
  return out;
}

Json unwrap_decimal_markers(const Json& row) {
  Json out = Json::object();
  if (!row.is_object()) return out;
  for (const auto& [name, value] : row.items()) {
    // The size test comes first, so begin() below refers to a real member. An object with a second
    // member, or with a marker that is not a string, is copied unchanged.
    if (value.is_object() && value.size() == 1) {
      const auto only = value.begin();
      if (only.key() == kDecimalMarker && only.value().is_string()) {
        out[name] = only.value();
        continue;
      }
    }
    out[name] = value;
  }
  return out;
}

std::vector<DbKeyCondition> key_conditions_from_fields(std::span<const std::pair<std::string, Json>> fields) {
  std::vector<DbKeyCondition> out;
  out.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    // The value only selects the operator and is not carried in the condition.
    out.push_back(DbKeyCondition{name, value.is_null() ? "IS NULL" : "=", "AND"});
  }
  return out;
}

}  // namespace kx

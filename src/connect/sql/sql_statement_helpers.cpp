/*
 * Checks a write request's mode and key conditions, and builds pieces of SQL and JSON for it. The
 * checks and prepare_custom_sql report trouble as an error text, while the value and JSON helpers
 * have no way to refuse their input. Custom SQL is scanned once into two parallel forms, one with
 * $n and one with question marks, each with its own list of field names in binding order. No
 * function keeps state between calls.
 */
#include "connect/sql/sql_statement_helpers.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "connect/sql/key_conditions.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// ASCII names: a letter or underscore first, then digits too. A brace group that fails this test,
// such as {1} or {a b}, stays ordinary SQL text.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!start(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return start(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::expected<void, std::string> check_write_mode(std::string_view mode, std::string_view dialect) {
  static constexpr std::string_view modes[] = {"insert", "upsert", "update", "delete", "truncate_insert", "merge"};
  if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
    return std::unexpected(fmt::format(
        "unknown write mode '{}' (expected insert, upsert, update, delete, truncate_insert, merge)", mode));
  if (mode == "merge" && (dialect == "mysql" || dialect == "sqlite"))
    return std::unexpected(fmt::format("MERGE is not available on {}: use UPSERT (insert or update on the key)",
                                       dialect == "mysql" ? "MySQL" : "SQLite"));
  return {};
}

std::expected<void, std::string> check_key_conditions(std::string_view mode,
                                                      const std::optional<std::vector<DbKeyCondition>>& conditions) {
  if (!conditions) return {};
  for (const DbKeyCondition& c : *conditions) {
    auto op = parse_key_operator(c.op);
    if (!op) return std::unexpected(op.error());
    std::string logic = ascii_upper(trim(c.logic));
    if (logic != "AND" && logic != "OR")
      return std::unexpected(fmt::format("key logic '{}' is not supported (AND or OR)", c.logic));
    // Tested condition by condition, so a single '<' or OR is enough to refuse a merge or upsert,
    // even after good conditions.
    if ((mode == "merge" || mode == "upsert") && (op->sql != "=" || logic != "AND"))
      return std::unexpected(fmt::format(
          "{} matches rows on the key columns with '=' and AND: operator '{}' / '{}' on '{}' is only for UPDATE and "
          "DELETE",
          ascii_upper(mode), c.op, c.logic, c.column));
  }
  return {};
}

std::expected<PreparedCustomSql, std::string> prepare_custom_sql(std::string_view input) {
  std::string_view text = trim(input);
  if (text.empty()) return std::unexpected("custom SQL is empty: write the statement in the Query tab");
  std::string upper = ascii_upper(text);
  // A procedural block keeps its final semicolon, which belongs to its END; a plain statement
  // loses them all, so "DELETE FROM t; ;" becomes "DELETE FROM t".
  if (!upper.starts_with("BEGIN") && !upper.starts_with("DECLARE")) {
    while (!text.empty() && text.back() == ';') text = trim(text.substr(0, text.size() - 1));
  }
  PreparedCustomSql out;
  auto copy = [&](std::string_view piece) {
    out.numbered_sql += piece;
    out.question_sql += piece;
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    std::size_t end = n;
    // A doubled quote needs no special care: "a""b" is read as two quoted stretches in a row and
    // copied unchanged.
    if (c == '"') {
      auto close = text.find('"', i + 1);
      end = close == std::string_view::npos ? n : close + 1;
    } else if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (text[j] == '\'') {
          if (j + 1 < n && text[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      end = j < n ? j + 1 : n;
      std::string_view section = text.substr(i, end - i);
      // Looks at the first brace pair of the literal: '{id}' is refused because a parameter is not
      // recognised inside a string, while JSON such as '{"a":1}' passes since its content is no
      // name.
      auto open = section.find('{');
      if (open != std::string_view::npos) {
        auto close = section.find('}', open + 1);
        if (close != std::string_view::npos) {
          std::string_view name = section.substr(open + 1, close - open - 1);
          if (is_name(name))
            return std::unexpected(fmt::format(
                "custom SQL: {{{}}} is inside quotes: write {{{}}} without quotes (the value is passed as a parameter)",
                name, name));
        }
      }
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      // Comments are copied as they stand, so a {name} in one binds nothing.
      auto nl = text.find('\n', i);
      end = nl == std::string_view::npos ? n : nl;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      auto close = text.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
    } else if (c == '{') {
      auto close = text.find('}', i + 1);
      if (close != std::string_view::npos && is_name(text.substr(i + 1, close - i - 1))) {
        std::string name(text.substr(i + 1, close - i - 1));
        // For "a = {id} OR b = {id}" the numbered form reuses $1 and lists id once, while the
        // question form gets two marks and lists id twice, because a question mark is matched by
        // position.
        auto it = std::find(out.numbered_fields.begin(), out.numbered_fields.end(), name);
        // Worked out before push_back, which may invalidate the iterator; for a new name, end
        // minus begin plus one is already its future number.
        std::size_t pos = static_cast<std::size_t>(it - out.numbered_fields.begin()) + 1;
        if (it == out.numbered_fields.end()) out.numbered_fields.push_back(name);
        out.numbered_sql += fmt::format("${}", pos);
        out.question_sql += '?';
        out.question_fields.push_back(std::move(name));
        i = close + 1;
        continue;
      }
      end = i + 1;
    } else {
      end = i + 1;
    }
    copy(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<ColumnValueExpr> sql_value_placeholders(const std::vector<RowEntry>& entries,
                                                    const std::optional<std::vector<DbColumnFunction>>& functions,
                                                    bool question_marks, std::uint64_t first) {
  std::unordered_map<std::string_view, std::string_view> exprs;
  // The map borrows its texts from functions; if a column is listed twice, the last entry wins.
  if (functions)
    for (const auto& f : *functions) exprs[f.column] = f.expr;
  // Moves on only when a number is handed out, so a function without $VALUE leaves no gap: with
  // first = 1, columns a, b = NOW() and c give $1, NOW(), $2.
  std::uint64_t counter = first;
  auto placeholder = [&] { return question_marks ? std::string("?") : fmt::format("${}", counter++); };
  std::vector<ColumnValueExpr> out;
  out.reserve(entries.size());
  for (const auto& [column, value] : entries) {
    auto it = exprs.find(column);
    if (it == exprs.end()) {
      out.push_back({std::string(column), placeholder(), value});
    } else if (it->second.find("$VALUE") != std::string_view::npos) {
      out.push_back({std::string(column), replace_all(it->second, "$VALUE", placeholder()), value});
    } else {
      out.push_back({std::string(column), std::string(it->second), nullptr});
    }
  }
  return out;
}

bool is_json_number_text(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero must stand alone: for "012" the scan stops at index 1 and the length test at
  // the end fails.
  if (i < t.size() && t[i] == '0') ++i;
  else if (digits() == 0) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

void write_json_raw_decimals(const Json& v, std::string& out) {
  if (v.is_object()) {
    if (v.size() == 1) {
      auto it = v.find("$kx_decimal");
      if (it != v.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        // Written from the text and not through a double, so "12.50" keeps its last zero and long
        // decimals lose no digits; "NaN" comes out quoted.
        out += is_json_number_text(text) ? text : Json(text).dump();
        return;
      }
    }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += Json(it.key()).dump();
      out += ':';
      write_json_raw_decimals(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      write_json_raw_decimals(v[i], out);
    }
    out += ']';
  } else {
    out += v.dump();
  }
}

}  // namespace kx

/*
 * Turns a database source node's settings into the statement the node runs, and prepares the
 * values and text that go with it. read_source_db_config checks the config, the resource and the
 * connection in that order, then takes the written query or has table_statement build a SELECT.
 * table_statement needs the connection to be in the SourceDbConfig already, because the dialect
 * decides its syntax. source_db_bind_values later pairs the compiled query's bind names with an
 * input row. The remaining functions are independent text and number conversions that keep no
 * state.
 */
#include "connect/sql/source_db_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

// "SELECT * FROM" alone (any case, white space between the words, an optional final ";"): the
// starter text of a new node, which names no table. It is never a query that could run.
bool is_starter_query(std::string_view q) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  // Returns how many white space characters it passed, so the caller can demand at least one
  // between two words.
  const auto blanks = [&] {
    std::size_t from = i;
    while (i < q.size() && space(q[i])) ++i;
    return i - from;
  };
  // Moves the shared `i` even when the word fails part way, so a failed match has to end the whole
  // test.
  const auto word = [&](std::string_view w) {
    if (q.size() - i < w.size()) return false;
    for (char c : w)
      if (std::tolower(static_cast<unsigned char>(q[i++])) != c) return false;
    return true;
  };
  blanks();
  if (!word("select") || blanks() == 0 || !word("*") || blanks() == 0 || !word("from")) return false;
  blanks();
  if (i < q.size() && q[i] == ';') ++i;
  blanks();
  // Anything left over means a real query: "SELECT * FROM t" stops at the "t" and is not the
  // starter text.
  return i == q.size();
}

// `text` without its trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
  // The trimmed view points into `text`, so its end minus the start of `text` is the length to
  // keep, leading blanks included: "  a " gives 2 + 1 = 3 characters.
  std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(t.data() + t.size() - text.data()));
}

// Reads the table settings into `c` and builds the table statement.
std::expected<std::string, std::string> table_statement(const NodeSpec& spec, SourceDbConfig& c) {
  auto table = require_prop_str(spec, "table");
  if (!table || table->empty()) return std::unexpected(std::string("specify a table or an SQL query"));
  std::string schema = get_prop_str(spec, "querySchema", "");
  // An empty schema and "public" both leave the table name unqualified; "sales" with "orders"
  // gives sales.orders.
  c.tableName = schema.empty() || schema == "public" ? *table : fmt::format("{}.{}", schema, *table);
  std::string order_by = get_prop_str(spec, "orderBy", "");
  c.orderSuffix = order_by.empty() ? std::string() : fmt::format(" ORDER BY {}", order_by);
  std::uint64_t limit = get_prop_u64(spec, "limit", 0);
  std::uint64_t offset = get_prop_u64(spec, "offset", 0);
  // Zero means "not set" for both numbers, so a limit of 0 reads all rows rather than none.
  c.rowWindow = limit > 0 || offset > 0;
  const std::string& dialect = c.connection.dialect;
  const std::string& name = c.tableName;
  const std::string& order = c.orderSuffix;
  if (dialect == "informix") {
    // Informix puts the window before the column list, skip first: limit 10 and offset 20 give
    // "SELECT SKIP 20 FIRST 10 * FROM t".
    std::string skip = offset > 0 ? fmt::format(" SKIP {}", offset) : "";
    std::string first = limit > 0 ? fmt::format(" FIRST {}", limit) : "";
    return fmt::format("SELECT{}{} * FROM {}{}", skip, first, name, order);
  }
  if (dialect == "oracle") {
    // Oracle takes the window after ORDER BY, offset first: " OFFSET 20 ROWS FETCH NEXT 10 ROWS
    // ONLY".
    std::string off = offset > 0 ? fmt::format(" OFFSET {} ROWS", offset) : "";
    std::string lim = limit > 0 ? fmt::format(" FETCH NEXT {} ROWS ONLY", limit) : "";
    return fmt::format("SELECT * FROM {}{}{}{}", name, order, off, lim);
  }
  if (dialect == "odbc") {
    if (c.rowWindow) {
      return std::unexpected(std::string(
          "generic ODBC: limit/offset have no portable syntax \xE2\x80\x94 write them in a custom SQL query"));
    }
    return fmt::format("SELECT * FROM {}{}", name, order);
  }
  std::string lim = limit > 0 ? fmt::format(" LIMIT {}", limit) : "";
  std::string off = offset > 0 ? fmt::format(" OFFSET {}", offset) : "";
  return fmt::format("SELECT * FROM {}{}{}{}", name, order, lim, off);
}

}  // namespace

std::expected<SourceDbConfig, std::string> read_source_db_config(const NodeSpec& spec) {
  if (!spec.config.is_object() && !spec.config.is_array()) {
    return std::unexpected(
        std::string("invalid structured config (queryCompiled): config must be a JSON object with queryCompiled"));
  }
  get_config(spec, "queryCompiled");  // recorded as read; the structure reader below takes it
  auto structured = read_source_db_config_struct(spec.config);
  if (!structured) {
    return std::unexpected(fmt::format("invalid structured config (queryCompiled): {}", structured.error()));
  }
  if (!spec.resource.is_object()) {
    return std::unexpected(std::string("no DB resource connected (select a connection in the node panel)"));
  }
  auto connection = read_db_connection_fields(spec);
  if (!connection) return std::unexpected(std::move(connection.error()));
  SourceDbConfig c;
  c.connection = std::move(*connection);
  c.queryCompiled = std::move(structured->queryCompiled);
  // The trimmed view is copied into an owned string within this one expression, so it never
  // outlives the text it points into.
  std::string query(trim_unicode_white_space(get_prop_str(spec, "query", "")));
  // A blank query and the starter text both lead to table mode, where a missing table is reported
  // as "specify a table or an SQL query".
  if (!query.empty() && !is_starter_query(query)) {
    c.sql = std::move(query);
    c.queryMode = true;
  } else {
    auto sql = table_statement(spec, c);
    if (!sql) return std::unexpected(std::move(sql.error()));
    c.sql = std::move(*sql);
  }
  c.queryTimeout = get_prop_u64(spec, "queryTimeout", 0);
  c.pushdownOff = get_prop_str(spec, "pushdown", "auto") == "off";
  // This is the `pushdown` object of the config, apart from the "off" setting above. One that
  // cannot be read leaves the field empty and does not fail the node.
  if (const Json* pushdown = get_config(spec, "pushdown"); pushdown != nullptr && !pushdown->is_null()) {
    if (auto cfg = read_pushdown_cfg(*pushdown)) c.pushdown = std::move(*cfg);
  }
  c.resourceId = spec.resourceId;
  return c;
}

// Values come out in the order of query.binds, and a name listed twice gives its value twice. A
// query without binds succeeds even when `input` is null.
std::expected<std::vector<Value>, std::string> source_db_bind_values(std::string_view node, const CompiledQuery& query,
                                                                     const Row* input) {
  std::vector<Value> values;
  if (query.binds.empty()) return values;
  if (input == nullptr) {
    return std::unexpected(fmt::format(
        "source_db {}: the query uses parameters [{}] but no input row reached the node. Connect upstream the node "
        "that computes them.",
        node, fmt::join(query.binds, ", ")));
  }
  values.reserve(query.binds.size());
  for (const auto& name : query.binds) {
    const Value* v = row_get(*input, name);
    if (v == nullptr) {
      // Sorts a copy, since the schema's column order must stay as it is.
      std::vector<std::string> fields = input->schema->columns;
      std::sort(fields.begin(), fields.end());
      std::string received = fields.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(fields, ", "));
      // The doubled braces are fmt escapes: for the name id the message shows `${id}`.
      return std::unexpected(fmt::format(
          "source_db {}: the query uses the parameter `${{{}}}` but the input row does not have that field. Fields "
          "received: {}",
          node, name, received));
    }
    values.push_back(*v);
  }
  return values;
}

// Each "?" takes the next number, so "a = ? AND b = ?" becomes "a = $1 AND b = $2" and the values
// must be bound in that order. Other dialects get an unchanged copy.
std::string numbered_placeholders(std::string_view sql, std::string_view dialect) {
  if (dialect.size() < 8 || !dialect.starts_with("postgres")) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 8);
  unsigned n = 0;
  for (char ch : sql) {
    if (ch == '?') {
      out += fmt::format("${}", ++n);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string trim_query_end(std::string_view sql) {
  // Only one run of ";" is cut: "SELECT 1;; " gives "SELECT 1", while "SELECT 1; ;" keeps its
  // first ";".
  std::string_view t = trim_end(sql);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(trim_end(t));
}

double float32_to_float64(float value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same float. A
  // direct cast of 0.1f would give 0.10000000149011612 instead of 0.1; it serves only as the
  // fallback when a conversion fails.
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  if (written.ec != std::errc()) return static_cast<double>(value);
  double out = 0;
  auto read = std::from_chars(buf, written.ptr, out);
  if (read.ec != std::errc() || read.ptr != written.ptr) return static_cast<double>(value);
  return out;
}

}  // namespace kx

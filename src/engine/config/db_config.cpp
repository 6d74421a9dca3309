/*
 * Reads the database settings of a node from JSON and derives from the sink columns the key lists,
 * key conditions and value expressions. The `json_record` overloads are the tables that
 * `read_json_value` works from; the functions after them take structs already read. Each list
 * derived from the columns skips disabled ones and keeps their order. Missing key operators, logic
 * words and generated-key names get their fallback here.
 */
#include "engine/config/db_config.hpp"

#include <string_view>

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

namespace {

// White space alone counts as missing, but a text that is kept comes back untrimmed: "  " gives
// the fallback, while " >= " stays " >= ".
std::string or_default(const std::optional<std::string>& text, std::string_view fallback) {
  if (!text || trim_unicode_white_space(*text).empty()) return std::string(fallback);
  return *text;
}

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found twice
// in "aaaa". `needle` must not be empty, since the position would then never advance and the loop
// would not end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

const RecordDecl& json_record(Tag<CompiledQuery>) {
  // Both keys must be present, so a query without parameters still has to carry `binds`.
  static constexpr FieldDecl fields[] = {
      required<&CompiledQuery::sql>("sql"),
      required<&CompiledQuery::binds>("binds"),
  };
  static constexpr RecordDecl decl{"CompiledQuery", fields};
  return decl;
}

const RecordDecl& json_record(Tag<SourceDbConfigStruct>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&SourceDbConfigStruct::queryCompiled>("queryCompiled"),
  };
  static constexpr RecordDecl decl{"SourceDbConfigStruct", fields};
  return decl;
}

const RecordDecl& json_record(Tag<PushdownCfg>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&PushdownCfg::filter>("filter"),
      defaulted<&PushdownCfg::conditions>("conditions"),
      defaulted<&PushdownCfg::null_behavior>("null_behavior"),
      defaulted<&PushdownCfg::case_sensitive>("case_sensitive"),
  };
  static constexpr RecordDecl decl{"PushdownCfg", fields};
  return decl;
}

const RecordDecl& json_record(Tag<SinkColumn>) {
  // `dbColumn` is the one key a column cannot lack: the lists derived below take their names from
  // it.
  static constexpr FieldDecl fields[] = {
      required<&SinkColumn::dbColumn>("dbColumn"),
      defaulted<&SinkColumn::dbType>("dbType"),
      defaulted<&SinkColumn::nullable>("nullable"),
      defaulted<&SinkColumn::isPk>("isPk"),
      defaulted<&SinkColumn::isKey>("isKey"),
      defaulted<&SinkColumn::isHashKey>("isHashKey"),
      defaulted<&SinkColumn::enabled>("enabled"),
      defaulted<&SinkColumn::sourceField>("sourceField"),
      defaulted<&SinkColumn::dbFunction>("dbFunction"),
      defaulted<&SinkColumn::keyOperator>("keyOperator"),
      defaulted<&SinkColumn::keyLogic>("keyLogic"),
  };
  static constexpr RecordDecl decl{"SinkColumn", fields};
  return decl;
}

const RecordDecl& json_record(Tag<GenKeyCfg>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&GenKeyCfg::outputFieldName>("outputFieldName"),
      defaulted<&GenKeyCfg::sourceDbColumn>("sourceDbColumn"),
      defaulted<&GenKeyCfg::dbFunction>("dbFunction"),
  };
  static constexpr RecordDecl decl{"GenKeyCfg", fields};
  return decl;
}

std::expected<CompiledQuery, std::string> read_compiled_query(Json value) {
  return read_json_value<CompiledQuery>(value);
}
std::expected<SourceDbConfigStruct, std::string> read_source_db_config_struct(Json value) {
  return read_json_value<SourceDbConfigStruct>(value);
}
std::expected<PushdownCfg, std::string> read_pushdown_cfg(Json value) { return read_json_value<PushdownCfg>(value); }
std::expected<SinkColumn, std::string> read_sink_column(Json value) { return read_json_value<SinkColumn>(value); }
std::expected<GenKeyCfg, std::string> read_gen_key_cfg(Json value) { return read_json_value<GenKeyCfg>(value); }

// Absent, null and unreadable settings all give nullopt, so the caller cannot tell them apart;
// `read_pushdown_cfg` is the way to get the reader's message.
std::optional<PushdownCfg> pushdown_from_config(const Json& config) {
  if (!config.is_object()) return std::nullopt;
  auto entry = config.find("pushdown");
  if (entry == config.end() || entry->is_null()) return std::nullopt;
  auto cfg = read_json_value<PushdownCfg>(*entry);
  if (!cfg) return std::nullopt;
  return std::move(*cfg);
}

// With `id` an enabled key, `code` a disabled key and `name` no key, the result holds `id` alone.
std::vector<std::string> sink_key_columns(const std::vector<SinkColumn>& columns) {
  std::vector<std::string> out;
  for (const SinkColumn& c : columns) {
    if (c.isKey && c.enabled) out.push_back(c.dbColumn);
  }
  return out;
}

// `isHashKey` is tested independently of `isKey`, so a column with both flags appears in both
// lists.
std::vector<std::string> sink_hash_key_columns(const std::vector<SinkColumn>& columns) {
  std::vector<std::string> out;
  for (const SinkColumn& c : columns) {
    if (c.isHashKey && c.enabled) out.push_back(c.dbColumn);
  }
  return out;
}

// Uses the same filter and order as `sink_key_columns`, so entry i of both results names the same
// column. Each entry carries a logic word, the first included.
std::vector<SinkKeyCondition> sink_key_conditions(const std::vector<SinkColumn>& columns) {
  std::vector<SinkKeyCondition> out;
  for (const SinkColumn& c : columns) {
    if (!c.isKey || !c.enabled) continue;
    out.push_back({c.dbColumn, or_default(c.keyOperator, "="), or_default(c.keyLogic, "AND")});
  }
  return out;
}

// A column without a function gets no entry, so the result can be shorter than `columns` and must
// be matched by name, not by position. The first refused column discards the whole result.
std::expected<std::vector<SinkColumnExpression>, std::string> sink_column_expressions(
    const std::vector<SinkColumn>& columns) {
  std::vector<SinkColumnExpression> out;
  for (const SinkColumn& c : columns) {
    if (!c.enabled) continue;
    std::string_view function = trim_unicode_white_space(c.dbFunction);
    if (function.empty()) continue;
    // " upper({v}) " becomes "upper($VALUE)". Counting after the replacement also catches a
    // placeholder written out by hand: "coalesce({v}, $VALUE)" counts 2 and is refused, while
    // "now()" counts 0 and passes.
    std::string expression = replace_all(function, "{v}", "$VALUE");
    // The row value is bound once per statement, so a second use has nothing to bind.
    if (count_occurrences(expression, "$VALUE") >= 2) {
      return std::unexpected(fmt::format(
          "the DB function of column '{}' uses the row value more than once: use {{v}} only once", c.dbColumn));
    }
    out.push_back({c.dbColumn, std::move(expression)});
  }
  return out;
}

// Only a truly empty name takes the fallback; unlike in `or_default`, a name of blanks is kept as
// it is.
std::string gen_key_output_field(const GenKeyCfg& cfg) {
  return cfg.outputFieldName.empty() ? std::string("__generated_id") : cfg.outputFieldName;
}

std::string gen_key_source_column(const GenKeyCfg& cfg) {
  return cfg.sourceDbColumn.empty() ? std::string("id") : cfg.sourceDbColumn;
}

}  // namespace kx

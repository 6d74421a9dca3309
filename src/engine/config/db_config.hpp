// The database nodes' structured settings: the source's compiled query and
// pushed-down filter conditions, the sink's column mapping and generated-key
// settings, and what the sink derives from its mapping.
// Plain records; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/filter_plan.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct CompiledQuery {
  std::string sql;
  std::vector<std::string> binds;
};

struct SourceDbConfigStruct {
  std::optional<CompiledQuery> queryCompiled;
};

struct PushdownCfg {
  std::string filter;
  std::vector<Condizione> conditions;
  std::string null_behavior = "exclude";
  bool case_sensitive = true;
};

struct SinkColumn {
  std::string dbColumn;
  std::string dbType;
  bool nullable = true;
  bool isPk = false;
  bool isKey = false;
  bool isHashKey = false;
  bool enabled = true;
  std::string sourceField;
  std::string dbFunction;
  std::optional<std::string> keyOperator;
  std::optional<std::string> keyLogic;
};

struct GenKeyCfg {
  std::string outputFieldName;
  std::string sourceDbColumn;
  std::string dbFunction;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<CompiledQuery>);
const RecordDecl& json_record(Tag<SourceDbConfigStruct>);
const RecordDecl& json_record(Tag<PushdownCfg>);
const RecordDecl& json_record(Tag<SinkColumn>);
const RecordDecl& json_record(Tag<GenKeyCfg>);

std::expected<CompiledQuery, std::string> read_compiled_query(Json value);
std::expected<SourceDbConfigStruct, std::string> read_source_db_config_struct(Json value);
std::expected<PushdownCfg, std::string> read_pushdown_cfg(Json value);
std::expected<SinkColumn, std::string> read_sink_column(Json value);
std::expected<GenKeyCfg, std::string> read_gen_key_cfg(Json value);

// The "pushdown" entry of a source's config: none when absent, null, or unreadable.
std::optional<PushdownCfg> pushdown_from_config(const Json& config);

struct SinkKeyCondition {
  std::string column;
  std::string op;
  std::string logic;
  friend bool operator==(const SinkKeyCondition&, const SinkKeyCondition&) = default;
};

struct SinkColumnExpression {
  std::string column;
  std::string expression;  // "{v}" replaced by "$VALUE"
  friend bool operator==(const SinkColumnExpression&, const SinkColumnExpression&) = default;
};

std::vector<std::string> sink_key_columns(const std::vector<SinkColumn>& columns);
std::vector<std::string> sink_hash_key_columns(const std::vector<SinkColumn>& columns);
std::vector<SinkKeyCondition> sink_key_conditions(const std::vector<SinkColumn>& columns);
std::expected<std::vector<SinkColumnExpression>, std::string> sink_column_expressions(
    const std::vector<SinkColumn>& columns);

// The field that receives the generated key ("__generated_id" when empty) and
// the column it is taken from ("id" when empty).
std::string gen_key_output_field(const GenKeyCfg& cfg);
std::string gen_key_source_column(const GenKeyCfg& cfg);

}  // namespace kx

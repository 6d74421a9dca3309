#include "nodes/db/source_db_pushdown.hpp"

#include <fmt/format.h>

#include "engine/exec/node_events.hpp"
#include "engine/exec/node_messages.hpp"
#include "nodes/db/pushdown_where.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

std::optional<PushedQuery> source_db_pushdown(const NodeContext& ctx, const SourceDbConfig& config, const std::string& sql,
                                              const std::vector<Value>& binds, const DescribeQuery& describe) {
  if (config.pushdownOff || !config.pushdown) return std::nullopt;
  const PushdownCfg& cfg = *config.pushdown;
  const std::string subject = cfg.filter.empty() ? std::string("filter") : fmt::format("\"{}\"", cfg.filter);
  auto skipped = [&](std::string_view reason) {
    log_pushdown_skipped(ctx, subject, reason);
    return std::nullopt;
  };
  const std::string& dialect = config.connection.dialect;
  auto kind = dialect_kind(dialect);
  if (!kind) return skipped(fmt::format("not supported for {}", dialect));
  const bool query_mode = config.queryMode;
  if (query_mode) {
    if (query_has_order_by(sql, sql_syntax_of(dialect))) return skipped("the query sorts (ORDER BY): filtering outside it would not keep the order");
  } else if (config.rowWindow) {
    return skipped("the node reads with a row limit/offset, and filtering first would change which rows it keeps");
  }
  auto described = describe();
  if (!described) return skipped(fmt::format("the database did not describe the query ({})", described.error()));
  PushdownColumns columns;
  for (const DescribedColumn& c : *described) {
    auto [it, fresh] = columns.emplace(c.name, classify_column_type(*kind, c.type_name));
    if (!fresh) it->second = PushdownColumnClass::UnusableColumn;  // a name twice: ambiguous
  }
  auto where = pushdown_where(cfg, *kind, columns, ctx.variables, static_cast<std::uint32_t>(binds.size()) + 1);
  if (!where) return skipped(where.error());
  PushedQuery pushed;
  if (query_mode) {
    pushed.sql = fmt::format("SELECT * FROM (\n{}\n) kx_pushdown WHERE {}", trim_query_end(sql), where->sql);
  } else {
    pushed.sql = fmt::format("SELECT * FROM {} WHERE {}{}", config.tableName, where->sql, config.orderSuffix);
  }
  emit_node_log(ctx.node, ctx.node.label, "info", 0,
                fmt::format("{} pushed into the query: WHERE {}{} \u2014 the filter still checks every row it receives",
                            subject, where->sql,
                            where->exact ? "" : " (a wider condition: the rest is checked by the filter)"),
                "panel");
  for (const Value& v : binds) pushed.binds.push_back(clone_value(v));
  for (Value& v : where->binds) pushed.binds.push_back(std::move(v));
  return pushed;
}

}  // namespace kx

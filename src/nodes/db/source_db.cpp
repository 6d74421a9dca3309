#include "nodes/db/source_db.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/source_db_config.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/node_texts.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/db/read_rows_mysql.hpp"
#include "nodes/db/read_rows_odbc.hpp"
#include "nodes/db/read_rows_postgres.hpp"
#include "nodes/db/read_rows_sqlite.hpp"
#include "nodes/db/source_db_pushdown.hpp"

namespace kx {
namespace {

std::expected<NodeStats, std::string> read_rows(const PoolHandle& handle, const std::string& sql,
                                                const std::vector<Value>& binds, SourceReadRun& run) {
  if (auto* sqlite = std::get_if<std::shared_ptr<SqlitePool>>(&handle.pool)) {
    return read_rows_sqlite(**sqlite, sql, binds, run);
  }
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&handle.pool)) return read_rows_postgres(**pg, sql, binds, run);
  if (auto* my = std::get_if<std::shared_ptr<MysqlPool>>(&handle.pool)) return read_rows_mysql(**my, sql, binds, run);
  if (auto* odbc = std::get_if<std::shared_ptr<OdbcPool>>(&handle.pool)) return read_rows_odbc(*odbc, sql, binds, run);
  return std::unexpected(std::string("source_db: this database kind cannot be read yet"));
}

std::expected<std::vector<DescribedColumn>, std::string> describe_query(const PoolHandle& handle,
                                                                        const std::string& sql,
                                                                        const std::vector<Value>& binds,
                                                                        std::stop_token stop) {
  if (auto* sqlite = std::get_if<std::shared_ptr<SqlitePool>>(&handle.pool)) return describe_sqlite(**sqlite, sql, stop);
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&handle.pool)) return describe_postgres(**pg, sql, binds, stop);
  if (auto* my = std::get_if<std::shared_ptr<MysqlPool>>(&handle.pool)) return describe_mysql(**my, sql, stop);
  return std::unexpected(std::string("ODBC"));
}

}  // namespace

NodeOutcome run_source_db(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_db {}: {}", node_id, spec.error()));
  auto config = read_source_db_config(*spec);
  if (!config) return std::unexpected(source_db_error(node_id, config.error()));
  auto url = source_db_url(config->connection);
  if (!url) return std::unexpected(url.error());
  if (config->queryCompiled) {
    const CompiledQuery& q = *config->queryCompiled;
    const auto marks = static_cast<std::size_t>(std::count(q.sql.begin(), q.sql.end(), '?'));
    if (marks != q.binds.size()) {
      return std::unexpected(fmt::format(
          "source_db {}: the query has {} question marks but {} declared parameters. A `?` typed by hand in a "
          "parametrized query is not distinguishable from a placeholder: remove it, or use `${{field}}`.",
          node_id, marks, q.binds.size()));
    }
  }
  if (auto end = settings_read(ctx, *spec, "source_db")) return *end;

  auto parameter = collect_input_rows(node_id, "source_db", std::move(input), ctx.cancel);
  if (!parameter) return std::unexpected(parameter.error());
  if (!output) return NodeStats{};
  std::string sql = config->sql;
  std::vector<Value> binds;
  if (config->queryCompiled) {
    const CompiledQuery& q = *config->queryCompiled;
    auto values = source_db_bind_values(node_id, q, *parameter ? &**parameter : nullptr);
    if (!values) return std::unexpected(values.error());
    sql = numbered_placeholders(q.sql, config->connection.dialect);
    binds = std::move(*values);
  }

  SourceReadRun run{ctx, *output, config->queryTimeout, ArmClock::now(), ArmClock::now(), 0};
  std::fprintf(stderr, "[source_db] node=%s query=%s\n", node_id.c_str(), sql.c_str());

  PoolRequest request{config->connection.dialect, *url, config->connection.connectTimeout, 5};
  auto handle = resource_pool_get_with_retry(*ctx.pools, config->resourceId, request,
                                             node_retry_policy(ctx.config, ctx.spec), ctx.node, ctx.cancel);
  if (!handle) return std::unexpected(fmt::format("source_db {}: {}", node_id, handle.error()));
  emit_connection_opened(ctx.node, config->resourceId, fmt::format("db_{}", config->connection.dialect));

  auto pushed = source_db_pushdown(ctx, *config, sql, binds,
                                   [&] { return describe_query(*handle, sql, binds, ctx.cancel); });
  std::expected<NodeStats, std::string> result;
  if (pushed) {
    result = read_rows(*handle, pushed->sql, pushed->binds, run);
    if (!result && run.rows == 0 && !ctx.cancel.stop_requested()) {
      emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                    fmt::format("the database did not accept the query with the filter pushed into it ({}): reading "
                                "with the original query",
                                result.error()),
                    "panel");
      result = read_rows(*handle, sql, binds, run);
    }
  } else {
    result = read_rows(*handle, sql, binds, run);
  }
  if (!result) {
    emit_connection_error(ctx.node, config->resourceId, result.error());
    return std::unexpected(std::move(result.error()));
  }
  emit_connection_closed(ctx.node, config->resourceId, 1, elapsed_ms_since(run.start));
  return *result;
}

}  // namespace kx

/*
 * Runs one database sink node from raw settings to its final outcome. Control passes through
 * settings checks, an optional preview that ends the run without a connection, the pool request,
 * and then either the master-detail phase or the chunk loop over a chosen write path. Refusals
 * before writing starts go through one helper, which also tells the transaction registry that this
 * member failed. Opened and closed connection events bracket the writing, and the completed event
 * follows only a successful run.
 */
#include "nodes/db/sink_db.hpp"

#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connect/pools/connection_urls.hpp"
#include "connect/pools/db_pools.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/exec/preview_writes.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/exec/tx_registry.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/db/sink_db_intake.hpp"
#include "nodes/db/sink_db_master_detail.hpp"
#include "nodes/db/sink_db_tx.hpp"
#include "nodes/db/sink_db_write.hpp"
#include "engine/exec/either_stop.hpp"

namespace kx {
namespace {

// Reads the id straight from the raw JSON, without the parsed settings, so that it is known even
// when parsing them fails. A missing key or a value of another type gives an empty string, which
// callers take as "no transaction".
std::string transaction_id_of(const Json& spec) {
  if (!spec.is_object()) return {};
  auto props = spec.find("props");
  if (props == spec.end() || !props->is_object()) return {};
  auto id = props->find("transactionId");
  return id != props->end() && id->is_string() ? id->get<std::string>() : std::string();
}

void panel(const NodeContext& ctx, const char* level, std::string text) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(text), "panel");
}

// The settings and start checks; the node's error text on failure.
std::expected<SinkDbConfig, std::string> read_checked_settings(const NodeSpec& spec, const std::string& id) {
  auto config = read_sink_db_config(spec);
  if (!config) return std::unexpected(fmt::format("sink_db {}: {}", id, config.error()));
  // Only these two values pass, so code after this check can rely on one of them being set.
  if (config->onConstraintError != "stop" && config->onConstraintError != "skip")
    return std::unexpected(fmt::format("sink_db {}: on constraint error '{}' is not available: choose stop or skip", id,
                                       config->onConstraintError));
  // Custom SQL is refused before the mode is looked at. "truncate_insert" is accepted because its
  // rows still go in as inserts, so each one can yield a generated key.
  if (config->passthroughMasterDetail) {
    if (config->customSql)
      return std::unexpected(fmt::format(
          "sink_db {}: master-detail pass-through needs the generated key of an INSERT: it is not available with "
          "custom SQL",
          id));
    const std::string& m = config->mode;
    if (m != "insert" && m != "upsert" && m != "truncate_insert")
      return std::unexpected(fmt::format("sink_db {}: master-detail requires insert/upsert mode (not '{}')", id, m));
  }
  return config;
}

// The write path of the node's kind. Lane transaction members and master-detail writers
// get their own paths here.
std::expected<std::unique_ptr<SinkWritePath>, std::string> write_path_for(const NodeContext& ctx,
                                                                          const SinkDbConfig& c,
                                                                          const PoolHandle& handle,
                                                                          std::stop_token stop) {
  const std::string& id = ctx.node.node_id;
  const std::string& dialect = c.connection.dialect;
  // The transaction test comes before the ledger test, so a sink with both becomes a transaction
  // member and does not take the intake path.
  if (!c.transactionId.empty()) {
    // PostgreSQL is recognised by its dialect name, the ODBC databases by the kind of pool held,
    // so a new ODBC dialect needs no change here.
    const bool member_dialect = dialect == "postgresql" || std::holds_alternative<std::shared_ptr<OdbcPool>>(handle.pool);
    if (!member_dialect)
      return std::unexpected(fmt::format(
          "sink_db {}: transactions are supported on PostgreSQL and ODBC databases (Oracle, Informix), not on {} "
          "(for now)",
          id, dialect));
    return sink_tx_write_path(ctx, c, handle, stop);
  }
  // Without a ledger, or with settings or a pool that cannot keep marks, the sink falls through to
  // the plain pooled path.
  if (ctx.intake_ledger && sink_keeps_intake_marks(c, handle)) return intake_write_path(ctx, c, handle, stop);
  return std::make_unique<PooledWritePath>(id, handle, c, stop);
}

// The master-detail phases: each row written alone and sent on with its generated key.
NodeOutcome master_detail_outcome(const MasterDetailRun& run, const std::string& tx_id) {
  const NodeContext& ctx = run.ctx;
  // An empty id selects the variant on pooled connections; otherwise the rows are written inside
  // the lane's transaction, and that function reports the member's result to the registry itself.
  auto counts = tx_id.empty() ? sink_db_master_detail(run) : sink_db_master_detail_tx(run, tx_id);
  const std::uint64_t elapsed = elapsed_ms_since(run.start);
  // Sent before the error check, so a failed phase closes its connection event too, with a query
  // count of 0.
  emit_connection_closed(ctx.node, run.config.resourceId, counts ? counts->query_count : 0, elapsed);
  if (!counts) return std::unexpected(std::move(counts.error()));
  NodeStats result{counts->rows_in, counts->rows_out, counts->rows_rejected, elapsed, std::nullopt};
  emit_node_completed(ctx.node, result);
  return result;
}

// Where a preview's rows would go: the table and the write, then the statements
// around it.
std::vector<std::string> preview_targets(const SinkDbConfig& c) {
  const std::string schema = c.connection.querySchema.value_or("");
  // Custom SQL replaces the mode in the text, and the key fields are added only when there is no
  // custom SQL. Schema "app" and table "orders" print as "app.orders"; an empty schema drops the
  // dot and leaves "orders".
  std::string write = c.customSql ? fmt::format("custom statement per row: {}", c.customSql->question_sql)
                                  : effective_write_mode(c);
  if (!c.customSql && c.keyFields && !c.keyFields->empty()) write += fmt::format(" on key {}", fmt::join(*c.keyFields, ", "));
  std::vector<std::string> targets{fmt::format("{} table {}{}{}: {}", c.connection.dialect, schema,
                                               schema.empty() ? "" : ".", c.table, write)};
  // Drop-and-create wins when both flags are set, so at most one of the two lines is shown.
  if (c.dropAndCreate) targets.push_back("drops and creates the table first");
  else if (c.createIfNotExists) targets.push_back("creates the table when it is missing");
  if (c.columnFunctions) {
    std::vector<std::string> through;
    for (const DbColumnFunction& f : *c.columnFunctions) {
      std::string expr = f.expr;
      // The search resumes three characters on, the length of "{v}", just past the replacement. In
      // "f($VALUE,$VALUE)" the first match is at 2, the text becomes "f({v},$VALUE)", and the
      // search from 5 finds the second at 6.
      for (std::size_t at = expr.find("$VALUE"); at != std::string::npos; at = expr.find("$VALUE", at + 3))
        expr.replace(at, 6, "{v}");
      through.push_back(fmt::format("{} = {}", f.column, expr));
    }
    targets.push_back(fmt::format("the database computes: {}", fmt::join(through, "; ")));
  }
  if (non_blank(c.preSql)) targets.push_back(fmt::format("Pre-SQL: {}", c.preSql));
  if (non_blank(c.postSql)) targets.push_back(fmt::format("Post-SQL: {}", c.postSql));
  return targets;
}

// Under a preview: the record each row would be written as, and where; no connection.
NodeOutcome preview_sink_db(const NodeContext& ctx, const SinkDbConfig& c, RowReceiver& input) {
  PreviewWrites& writes = *ctx.preview_writes;
  for (std::string& target : preview_targets(c)) writes.target(std::move(target));
  NodeStats stats;
  std::vector<Row> rows;
  // A receive of zero rows ends the preview. Only rows_in is counted, since nothing is written or
  // sent on.
  while (input.recv_many(rows, kRowChannelCapacity, ctx.cancel) > 0) {
    for (const Row& row : rows) {
      ++stats.rows_in;
      // The record is built by sink_db_row_object, which the master-detail and intake writers also
      // use, so the preview shows the same field mapping.
      writes.record(row_from_tagged_json_object(sink_db_row_object(c, row)));
    }
    rows.clear();
  }
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace

// The order of the stages matters: settings and URL are checked before the preview, so a preview
// reports the same setting errors as a real run, and the preview returns before a pool is
// requested.
NodeOutcome run_sink_db(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  const std::string& id = ctx.node.node_id;
  // Taken before the spec is built, because a refusal on the very next step already needs it.
  const std::string tx_id = transaction_id_of(ctx.spec);
  auto refuse = [&](std::string error) -> NodeOutcome {
    // The registry must learn of a member that fails before joining, since the join code that
    // would report it is never reached. Without a transaction id or a registry this step is
    // skipped.
    if (!tx_id.empty() && ctx.transactions) tx_member_done(*ctx.transactions, tx_id, false);
    return std::unexpected(std::move(error));
  };

  auto spec = build_node_spec(ctx.spec);
  if (!spec) return refuse(fmt::format("sink_db {}: {}", id, spec.error()));
  auto config = read_checked_settings(*spec, id);
  if (!config) return refuse(std::move(config.error()));
  const SinkDbConfig& c = *config;
  auto url = db_connection_url(c.connection);
  if (!url) return refuse(std::move(url.error()));
  // An outcome here ends the node early: a success is returned as it stands, while an error goes
  // through refuse so that the transaction hears of it.
  if (auto end = settings_read(ctx, *spec, "sink_db")) return end->has_value() ? *end : refuse(std::move(end->error()));
  if (ctx.preview_writes) return preview_sink_db(ctx, c, input);
  if (c.passthroughMasterDetail) {
    if (!output) panel(ctx, "warn", "[sink_db] master-detail active but no downstream node: the enriched rows go nowhere");
    panel(ctx, "info", "[sink_db] master-detail: row-by-row write (reduced performance)");
  }
  // Combines the run's cancel with the node's abandon signal; the pool request, the write paths
  // and the loops below all take this one token. The object is a local of this function, so it
  // lives until the writing has ended.
  EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  PoolRequest request{c.connection.dialect, *url, c.connection.connectTimeout, 5};
  auto handle = resource_pool_get_with_retry(*ctx.pools, c.resourceId, request, node_retry_policy(ctx.config, ctx.spec),
                                             ctx.node, stop.token());
  if (!handle) return refuse(fmt::format("sink_db {}: {}", id, handle.error()));
  // True when a ledger exists but the chosen path will not store marks with its chunks:
  // master-detail, a transaction member, or a sink that cannot keep them. The user is then warned
  // that a killed run may write rows twice.
  if (ctx.intake_ledger &&
      (c.passthroughMasterDetail || !c.transactionId.empty() || !sink_keeps_intake_marks(c, *handle)))
    panel(ctx, "warn",
          "[sink_db] the requests are released once the run ends well: after a kill the next run writes again "
          "those of the chunks already committed (give the table a key and the upsert mode where that matters)");

  emit_connection_opened(ctx.node, c.resourceId, fmt::format("db_{}", c.connection.dialect));
  const ArmClock::time_point start = ArmClock::now();
  // Branches off before write_path_for, so master-detail never uses a SinkWritePath. A missing
  // output becomes a null pointer: rows are still written, but not sent on.
  if (c.passthroughMasterDetail)
    return master_detail_outcome(
        MasterDetailRun{ctx, c, *handle, input, output ? &*output : nullptr, stop.token(), start}, tx_id);
  auto path = write_path_for(ctx, c, *handle, stop.token());
  if (!path) {
    // A transaction member that gets no write path must still be reported as failed, hence refuse;
    // a sink outside a transaction has only its connection event to close.
    if (!c.transactionId.empty()) return refuse(std::move(path.error()));
    emit_connection_closed(ctx.node, c.resourceId, 0, elapsed_ms_since(start));
    return std::unexpected(std::move(path.error()));
  }
  auto stats = sink_db_chunk_loop(SinkLoopInput{ctx, c, input, stop.token(), start}, **path);
  if (!stats) {
    emit_connection_closed(ctx.node, c.resourceId, 0, elapsed_ms_since(start));
    return std::unexpected(std::move(stats.error()));
  }
  const std::uint64_t elapsed = elapsed_ms_since(start);
  // The number of chunks stands in as the query count of this event.
  emit_connection_closed(ctx.node, c.resourceId, stats->chunks, elapsed);
  NodeStats result{stats->rows_in, stats->rows_out, stats->rows_rejected, elapsed, std::nullopt};
  emit_node_completed(ctx.node, result);
  return result;
}

}  // namespace kx

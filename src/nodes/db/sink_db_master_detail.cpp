/*
 * Writes master-detail rows one at a time so that each can be sent on with its generated key. One
 * entry point works on the pool and hands its reading to master_detail_pass_rows; the other joins
 * the lane's transaction on PostgreSQL or ODBC. Both transaction kinds share one loop that gathers
 * rows into chunks and calls a writer supplied by the caller, which locks the member's connection
 * for the length of a chunk. The transaction entry reports the member's success or failure to the
 * registry once its work ends.
 */
#include "nodes/db/sink_db_master_detail.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "connect/writes/master_detail_chunk.hpp"
#include "connect/writes/master_detail_pass.hpp"
#include "connect/writes/master_key_store.hpp"
#include "connect/writes/tx_odbc_members.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "connect/writes/sink_tx_steps.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/exec/diagnostics.hpp"
#include "nodes/db/sink_db_steps.hpp"
#include "nodes/db/sink_db_write.hpp"

namespace kx {

// Runs the steps in a fixed order: table preparation, Pre-SQL, the rows, Post-SQL. The first
// failure returns at once, so Post-SQL runs only after all rows have gone through. These steps are
// not joined in one transaction here.
std::expected<MasterDetailCounts, std::string> sink_db_master_detail(const MasterDetailRun& run) {
  const SinkDbConfig& c = run.config;
  if (auto ok = prepare_sink_table(run.pool, c, run.stop); !ok) return std::unexpected(ok.error());
  if (!trim(c.preSql).empty())
    if (auto ok = sink_db_run_statements(run.pool, c.preSql, "Pre-SQL", run.stop); !ok)
      return std::unexpected(ok.error());
  // Left empty for the other modes. For "truncate_insert" the emptying is handed over as a
  // callback instead of being done now, so the old contents stay until the row pass calls for it.
  BeforeFirstRow truncate;
  if (c.mode == "truncate_insert")
    truncate = [&](bool input_ended) -> std::expected<void, std::string> {
      // If the input is already over at that moment, how it ended is checked first: an upstream
      // failure then leaves the table as it was instead of emptying it for nothing.
      if (input_ended)
        if (auto problem = sink_input_end_problem(run.ctx, run.stop))
          return std::unexpected(fmt::format("sink_db {}: the input did not end normally ({}): the table was not emptied",
                                             run.ctx.node.node_id, *problem));
      return sink_db_truncate_step(run.pool, c, run.stop);
    };
  auto counts = master_detail_pass_rows(run.ctx.node, run.pool, c, run.input, run.output, run.start, run.stop, truncate);
  if (!counts) return counts;
  if (!trim(c.postSql).empty())
    if (auto ok = sink_db_run_statements(run.pool, c.postSql, "Post-SQL", run.stop); !ok)
      return std::unexpected(ok.error());
  return counts;
}

namespace {

// Writes one chunk on the member's connection: its enriched rows, or the failure.
using ChunkWriter =
    std::function<std::expected<std::vector<Row>, std::string>(MasterDetailState&, std::vector<MasterChunkEntry>)>;

// The chunks of a member after it has joined and prepared its table; the first failure.
std::expected<MasterDetailCounts, std::string> member_chunks(const MasterDetailRun& run, const ChunkWriter& write) {
  const SinkDbConfig& c = run.config;
  // A batch size of 0 is raised to 1; otherwise the loop would ask for zero rows and could never
  // fill a chunk.
  const std::size_t batch = std::max<std::uint64_t>(c.batchSize, 1);
  MasterDetailState state = master_detail_state(c);
  auto last_report = WriteClock::now();
  // Set only while a partly filled chunk is waiting; with no rows held, the receive has no time
  // limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::vector<MasterChunkEntry> chunk;
  std::vector<Row> received;
  for (bool more = true; more;) {
    received.clear();
    // Asks only for the room left: with a batch of 100 and 30 rows held, at most 70 are taken, so
    // a chunk never exceeds the batch.
    const RecvOutcome got = sink_db_recv_rows(run.input, deadline, received, batch - chunk.size(), run.stop);
    // Checked before the outcome is read, so a stop is reported as a stop and not taken for the
    // end of the input.
    if (run.stop.stop_requested()) return std::unexpected(kWriteStopped);
    // An abnormal end fails the member before the rows still held are written, so the lane does
    // not commit a partial input.
    if (got == RecvOutcome::InputClosed)
      if (auto problem = sink_input_end_problem(run.ctx, run.stop))
        return std::unexpected(fmt::format(
            "sink_db {}: the input did not end normally ({}): transaction '{}' is rolled back at the end of the lane",
            run.ctx.node.node_id, *problem, c.transactionId));
    if (got == RecvOutcome::Received) {
      // The clock starts with the first rows of a chunk and later rows do not renew it. With 500
      // ms, rows arriving at 0 and 300 ms are written at about 500 ms, even if the chunk is not
      // full.
      if (chunk.empty() && c.flushIntervalMs != 0)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.flushIntervalMs);
      for (Row& row : received) {
        ++state.counts.rows_in;
        // Must be built before the next line moves the row away.
        Json object = sink_db_row_object(c, row);
        chunk.push_back({std::move(row), std::move(object)});
      }
      if (chunk.size() < batch) continue;
    }
    // Reached with a full chunk, a passed deadline or a closed input. On a closed input the rows
    // still held are written in this last pass; if none are held, the loop simply ends.
    more = got != RecvOutcome::InputClosed;
    deadline.reset();
    if (chunk.empty()) continue;
    std::vector<MasterChunkEntry> entries;
    entries.swap(chunk);
    auto rows = write(state, std::move(entries));
    if (!rows) return std::unexpected(rows.error());
    // Rows are sent on after their chunk is written but before the transaction commits, so nodes
    // downstream may handle keys of rows that are later rolled back.
    if (run.output)
      for (Row& row : *rows) {
        const SendStatus sent = run.output->send(std::move(row), run.stop);
        if (sent == SendStatus::Cancelled) return std::unexpected(kWriteStopped);
        // When the receiver is gone, reading stops after this chunk, whose rows are already
        // written, and the counts are returned as a success.
        if (sent == SendStatus::Closed) {
          more = false;
          break;
        }
      }
    master_detail_progress(run.ctx.node, state.counts, run.start, last_report);
  }
  return state.counts;
}

// An ODBC member: the table prepared outside the transaction, Pre-SQL and the emptying of
// "truncate_insert" inside it; each chunk's rows written on the held connection, a failed
// write ending the phase (the group rolls back what was written).
std::expected<MasterDetailCounts, std::string> odbc_member(const MasterDetailRun& run, TxRegistry& registry,
                                                           const std::string& tx_id,
                                                           const std::shared_ptr<OdbcPool>& pool) {
  // Joining comes first, so a member that cannot join leaves the table untouched.
  auto member = odbc_tx_member_join(registry, tx_id, run.config.resourceId, pool, run.stop);
  if (!member) return std::unexpected(member.error());
  if (auto ok = prepare_sink_table(run.pool, run.config, run.stop); !ok) return std::unexpected(ok.error());
  if (auto ok = odbc_tx_prepare(**member, run.config); !ok) return std::unexpected(ok.error());
  OdbcTxMember& held = **member;
  auto counts = member_chunks(
      run, [&](MasterDetailState& state,
               std::vector<MasterChunkEntry> entries) -> std::expected<std::vector<Row>, std::string> {
        // The connection belongs to the transaction and not to this node, so it is locked for each
        // chunk and released while the loop waits for input or sends rows.
        std::lock_guard lock(held.mutex);
        auto store = odbc_transaction_key_store(*held.conn, run.stop);
        std::vector<Row> out;
        for (auto& entry : entries) {
          auto row = master_detail_row(state, *store, run.ctx.node, std::move(entry.row), entry.object, run.start);
          if (!row) {
            diag_line(fmt::format("[tx] master-detail {} failed (ODBC)\n", run.ctx.node.node_id));
            return std::unexpected(row.error());
          }
          // A successful write may carry no row; such an entry adds nothing to the output.
          if (*row) out.push_back(std::move(**row));
        }
        return out;
      });
  if (!counts) return counts;
  // Runs on the held connection, inside the transaction, so its failure fails the member along
  // with the rows already written.
  if (auto ok = odbc_tx_exec(held, run.config.postSql, "Post-SQL"); !ok) return std::unexpected(ok.error());
  return counts;
}

}  // namespace

// Chooses the ODBC or PostgreSQL way by the type of pool held and refuses other pools. On
// PostgreSQL, table preparation, chunks and Post-SQL all use the member's one connection.
std::expected<MasterDetailCounts, std::string> sink_db_master_detail_tx(const MasterDetailRun& run,
                                                                        const std::string& tx_id) {
  // With no registry there is nobody to report to, so this is the one exit that does not go
  // through end.
  if (!run.ctx.transactions) return std::unexpected(fmt::format("transaction '{}' not declared in the lane", tx_id));
  TxRegistry& registry = *run.ctx.transactions;
  // Every return below passes through here, so the registry gets exactly one result from this
  // member. A new exit must do the same, or the transaction would not learn how this member ended.
  auto end = [&](std::expected<MasterDetailCounts, std::string> outcome) {
    tx_member_done(registry, tx_id, outcome.has_value());
    return outcome;
  };
  if (const auto* odbc = std::get_if<std::shared_ptr<OdbcPool>>(&run.pool.pool))
    return end(odbc_member(run, registry, tx_id, *odbc));
  const auto* pg = std::get_if<std::shared_ptr<PgPool>>(&run.pool.pool);
  if (!pg) return end(std::unexpected("transactions: unsupported database for this path"));
  auto member = tx_member_begin(registry, tx_id, run.config.resourceId, *pg, run.stop);
  if (!member) return end(std::unexpected(member.error()));
  (*member)->add_node(run.ctx.node.node_id);
  if (auto ok = pg_tx_prepare_table(**member, run.config); !ok) return end(std::unexpected(ok.error()));
  // Derived from the node id, and the same name is used for each chunk of this node.
  const std::string savepoint = savepoint_name(run.ctx.node.node_id);
  TxMemberConn& conn = **member;
  // The lock covers one chunk, as on ODBC, but here the chunk function receives all entries
  // together with the savepoint name.
  auto counts = member_chunks(run, [&](MasterDetailState& state, std::vector<MasterChunkEntry> entries) {
    std::lock_guard lock(conn.mutex);
    return master_detail_tx_chunk(state, *conn.lease, savepoint, std::move(entries), run.ctx.node, run.start, run.stop);
  });
  if (!counts) return end(counts);
  if (auto ok = tx_post_sql(conn, run.config.postSql); !ok) return end(std::unexpected(ok.error()));
  return end(counts);
}

}  // namespace kx

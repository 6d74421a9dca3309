/*
 * Turns the sink's steps into calls on one pool, choosing the writer by the pool's type inside
 * std::visit. A chunk of records becomes a DbWriteRequest, goes to the matching writer, and comes
 * back as counts in input rows. Pre-SQL, Post-SQL and DDL take a second path through run_labelled
 * and run_one, which puts the step's label before the database's text. Errors travel back as text
 * and nothing is retried here. No state is kept between calls, so the order of preparation,
 * truncate, chunks and Post-SQL is up to the caller.
 */
#include "nodes/db/sink_db_steps.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "connect/writes/row_writer.hpp"
#include "connect/writes/row_writers.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "connect/sql/sql_script.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

// The clock is read before the dispatch, so a wait for a connection counts as part of the write.
// The last branch takes whatever pool type the others don't name: a new kind of pool needs a
// branch of its own above it.
std::expected<DbWriteResult, std::string> write_request(const PoolHandle& handle, const DbWriteRequest& request,
                                                        std::stop_token stop) {
  const auto start = WriteClock::now();
  return std::visit(
      [&](const auto& pool) -> std::expected<DbWriteResult, std::string> {
        using Pool = std::decay_t<decltype(*pool)>;
        if constexpr (std::is_same_v<Pool, PgPool>) return pg_write_rows(start, pool, request, stop);
        else if constexpr (std::is_same_v<Pool, MysqlPool>) return mysql_write_rows(start, pool, request, stop);
        else if constexpr (std::is_same_v<Pool, SqlitePool>) return sqlite_write_rows(start, pool, request, stop);
        else return odbc_write_rows(start, pool, request, stop);
      },
      handle.pool);
}

// One statement on a connection lent for it alone; the database's text on failure.
std::expected<void, std::string> run_one(const PoolHandle& handle, const std::string& sql, std::stop_token stop) {
  return std::visit(
      [&](const auto& pool) -> std::expected<void, std::string> {
        using Pool = std::decay_t<decltype(*pool)>;
        // The lease is a local of this branch, so the connection stays lent until exec_direct has
        // returned. `stop` goes with the request for the lease; exec_direct gets the SQL alone.
        if constexpr (std::is_same_v<Pool, OdbcPool>) {
          auto lease = odbc_with_connection(pool, stop);
          if (!lease) return std::unexpected(lease.error());
          return (*lease)->exec_direct(sql);
        } else {
          return exec_on_pool(*pool, sql, stop);
        }
      },
      handle.pool);
}

// The token is looked at again after a failure because a cancelled statement also comes back as an
// error, and the caller should see the stop, not "Pre-SQL failed: ...". A statement that succeeded
// although a stop came meanwhile still counts as done; the next call's first check ends the
// script.
std::expected<void, std::string> run_labelled(const PoolHandle& handle, const std::string& sql,
                                              std::string_view label, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(std::string(kWriteStopped));
  auto done = run_one(handle, sql, stop);
  if (!done) {
    if (stop.stop_requested()) return std::unexpected(std::string(kWriteStopped));
    return std::unexpected(fmt::format("{} failed: {}", label, done.error()));
  }
  return {};
}

bool is_odbc(const PoolHandle& handle) { return std::holds_alternative<std::shared_ptr<OdbcPool>>(handle.pool); }

}  // namespace

DbWriteRequest sink_chunk_request(const SinkDbConfig& c, std::vector<Json> rows, std::string_view mode) {
  // The configured mode is replaced by the caller's, since the two can differ: the first chunk of
  // "truncate_insert" empties the table, the later ones must not.
  DbWriteRequest request = sink_db_write_config(c, {});
  request.mode = std::string(mode);
  // Read before the records are moved out below. 200 records give a batch size of 200, the whole
  // chunk; the truncate step's empty list gives 0.
  request.batch_size = rows.size();
  request.rows = c.storedProcOncePerBatch ? sink_db_chunk_rows(c, rows) : std::move(rows);
  return request;
}

ChunkCounts sink_chunk_counts(const SinkDbConfig& c, const DbWriteResult& result, std::size_t given) {
  ChunkCounts counts{result.rows_written, result.rows_errors, result.rows_skipped};
  // The procedure's own row count says nothing about the input, so it serves just as yes or no:
  // for a chunk of 200 records, 1 row written gives 200 and 0 gives 0. Errors and skipped rows
  // pass through as they are.
  if (c.storedProcOncePerBatch) counts.written = result.rows_written == 0 ? 0 : given;
  return counts;
}

std::expected<ChunkCounts, std::string> write_chunk(const PoolHandle& handle, const SinkDbConfig& c,
                                                    std::vector<Json> rows, std::string_view mode,
                                                    std::stop_token stop) {
  // Taken now because the next statement empties `rows`, and a once-per-batch call would then be
  // counted as 0 written.
  const std::size_t given = rows.size();
  auto result = write_request(handle, sink_chunk_request(c, std::move(rows), mode), std::move(stop));
  if (!result) return std::unexpected(std::move(result.error()));
  return sink_chunk_counts(c, *result, given);
}

// Differs from write_chunk in handing `after` to the writer along with the rows. An ODBC pool gets
// the error text before a connection is used, so nothing of the chunk is written.
std::expected<ChunkCounts, std::string> write_chunk_committed(const PoolHandle& handle, const SinkDbConfig& c,
                                                              std::vector<Json> rows, std::string_view mode,
                                                              const std::vector<ChunkStatement>& after,
                                                              std::stop_token stop) {
  const std::size_t given = rows.size();
  const DbWriteRequest request = sink_chunk_request(c, std::move(rows), mode);
  const auto start = WriteClock::now();
  auto result = std::visit(
      [&](const auto& pool) -> std::expected<DbWriteResult, std::string> {
        using Pool = std::decay_t<decltype(*pool)>;
        if constexpr (std::is_same_v<Pool, PgPool>) return pg_write_rows_committed(start, pool, request, after, stop);
        else if constexpr (std::is_same_v<Pool, MysqlPool>)
          return mysql_write_rows_committed(start, pool, request, after, stop);
        else if constexpr (std::is_same_v<Pool, SqlitePool>)
          return sqlite_write_rows_committed(start, pool, request, after, stop);
        else return std::unexpected(std::string("a chunk committed with its marks needs PostgreSQL, MySQL or SQLite"));
      },
      handle.pool);
  if (!result) return std::unexpected(std::move(result.error()));
  return sink_chunk_counts(c, *result, given);
}

std::expected<void, std::string> sink_db_run_statements(const PoolHandle& handle, std::string_view script,
                                                        std::string_view label, std::stop_token stop) {
  // The splitting rules follow the pool's type, not the configured dialect; an ODBC pool gets the
  // standard syntax whatever database is behind it.
  const SqlSyntax syntax = std::visit(
      [](const auto& pool) {
        using Pool = typename std::decay_t<decltype(pool)>::element_type;
        if constexpr (std::is_same_v<Pool, PgPool>) return SqlSyntax::PostgreSql;
        else if constexpr (std::is_same_v<Pool, MysqlPool>) return SqlSyntax::MySql;
        else if constexpr (std::is_same_v<Pool, SqlitePool>) return SqlSyntax::Sqlite;
        else return SqlSyntax::Standard;
      },
      handle.pool);
  // Statements that ran before a failure stay committed: if the second of three fails, the first
  // one's effect remains and the third is not run. A script can't rely on session state, such as a
  // temporary table, from one statement to the next.
  for (const std::string& sql : split_sql_script(script, syntax))
    if (auto ok = run_labelled(handle, sql, label, stop); !ok) return ok;
  return {};
}

std::expected<void, std::string> sink_db_truncate_step(const PoolHandle& handle, const SinkDbConfig& c,
                                                       std::stop_token stop) {
  if (c.mode != "truncate_insert") return {};
  // With no records it is the mode alone that makes the writer act; the counts are of no use and
  // are dropped.
  auto done = write_chunk(handle, c, {}, "truncate_insert", std::move(stop));
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<void, std::string> prepare_sink_table(const PoolHandle& handle, const SinkDbConfig& c,
                                                    std::stop_token stop) {
  if (!c.createIfNotExists && !c.dropAndCreate) return {};
  const std::string& dialect = c.connection.dialect;
  const std::string table = sink_table_name(c);
  // The branch goes by the dialect's name while run_one goes by the pool's type. For these three
  // the SQL itself copes with a missing table, so no probe is needed.
  if (dialect == "postgresql" || dialect == "mysql" || dialect == "sqlite") {
    if (c.dropAndCreate) {
      // PostgreSQL refuses to drop a table that views or foreign keys depend on; CASCADE drops
      // those dependents too. Table t gives "DROP TABLE IF EXISTS t CASCADE" there and "DROP TABLE
      // IF EXISTS t" on the other two.
      std::string drop = fmt::format("DROP TABLE IF EXISTS {}{}", table, dialect == "postgresql" ? " CASCADE" : "");
      if (auto ok = run_labelled(handle, drop, "DROP TABLE", stop); !ok) return ok;
    }
    if (auto create = create_table_sql(c, true)) return run_labelled(handle, *create, "CREATE TABLE", stop);
    return {};
  }
  if (is_odbc(handle)) {
    // The condition is false for every row, so the query returns nothing but still needs the table
    // to be there. Any failure reads as "no such table"; CREATE TABLE is then tried and reports
    // its own error.
    const bool exists = run_one(handle, fmt::format("SELECT 1 FROM {} WHERE 1 = 0", table), stop).has_value();
    if (c.dropAndCreate && exists)
      if (auto ok = run_labelled(handle, "DROP TABLE " + table, "DROP TABLE", stop); !ok) return ok;
    // With dropAndCreate the table is created whether or not it was there; with createIfNotExists
    // alone an existing table is left untouched.
    if (c.dropAndCreate || !exists)
      if (auto create = create_table_sql(c, false)) return run_labelled(handle, *create, "CREATE TABLE", stop);
    return {};
  }
  // Not an error: the sink goes on, and its rows need a table that is already there.
  diag_line(fmt::format("[sink_db] DDL skipped: dialect '{}' not supported yet\n", dialect));
  return {};
}

RecvOutcome sink_db_recv_rows(RowReceiver& input, std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::vector<Row>& out, std::size_t max, std::stop_token stop) {
  const std::size_t got =
      deadline ? input.recv_many_until(out, max, *deadline, stop) : input.recv_many(out, max, stop);
  // Rows in hand win over a stop or a closed input, which the next call then reports. `max` must
  // be at least 1, because zero rows without a deadline is taken as the end of the input.
  if (got > 0) return RecvOutcome::Received;
  if (!deadline || stop.stop_requested() || input.at_end()) return RecvOutcome::InputClosed;
  return RecvOutcome::DeadlineReached;
}

}  // namespace kx

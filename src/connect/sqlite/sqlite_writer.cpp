/*
 * Runs row writes on SQLite through the shared write_rows, which is given a target object that
 * executes a row's statement. One target takes a pool lease for each row, the other stays on a
 * single connection so that its rows can share a transaction; both hand the row to sqlite_run_row.
 * The last entry point also covers the transaction itself, with further statements after the rows
 * and a COMMIT, all on one leased connection.
 */
#include "connect/writes/row_writers.hpp"

#include "connect/writes/row_writer.hpp"

namespace kx {
namespace {

std::expected<std::optional<Json>, StatementFailure> sqlite_run_row(SqliteConnection& conn, const RowStatement& st,
                                                                    const std::vector<BindValue>& values,
                                                                    bool want_key, std::stop_token stop) {
  auto rowid = cancellable(stop, conn, [&] { return conn.exec_params(st.sql, values); });
  if (!rowid) return std::unexpected(StatementFailure{rowid.error()});
  // SQLite reports 0 on a connection that has inserted nothing yet, so such a value is not passed
  // on as a key.
  if (!want_key || *rowid <= 0) return std::nullopt;
  return Json(*rowid);
}

class SqlitePoolTarget : public PooledTarget<SqlitePool> {
public:
  using PooledTarget::PooledTarget;

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    // The lease is a local of this call, so rows written through this target cannot count on the
    // same connection or on a common transaction.
    auto lease = acquire_row();
    if (!lease) return std::unexpected(lease.error());
    return sqlite_run_row(**lease, st, values, want_key, stop_);
  }
};

// A row that fails and takes the transaction with it (a conflict clause of ROLLBACK, a
// full disk) ends the write: the rows after it would be committed one by one.
class SqliteHeldTarget : public HeldTarget<SqliteConnection> {
public:
  using HeldTarget::HeldTarget;
  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    auto done = sqlite_run_row(conn_, st, values, want_key, stop_);
    // Autocommit is back on once no transaction is open. This is asked just after a failure; the
    // row's own error text is kept and extended.
    if (!done && sqlite3_get_autocommit(conn_.raw()) != 0)
      return std::unexpected(StatementFailure{done.error().text + " (the database ended the transaction)", false});
    return done;
  }
};

}  // namespace

std::expected<DbWriteResult, std::string> sqlite_write_rows(WriteClock::time_point start,
                                                            const std::shared_ptr<SqlitePool>& pool,
                                                            const DbWriteRequest& request, std::stop_token stop) {
  SqlitePoolTarget target(pool, stop);
  return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::sqlite, .max_params = 32766}, stop);
}

std::expected<DbWriteResult, std::string> sqlite_tx_write_rows(WriteClock::time_point start, SqliteConnection& conn,
                                                               const DbWriteRequest& request, std::stop_token stop) {
  // The caller's connection is used for all rows, so they stay inside a transaction it has open.
  SqliteHeldTarget target(conn, stop);
  WriterOptions options{.dialect = SqlDialect::sqlite, .max_params = 32766, .truncate_by_delete = true,
                        .row_error_label = kTxRowErrorLabel, .key_defaults_to_id = true};
  return write_rows(start, target, request, options, stop);
}

std::expected<DbWriteResult, std::string> sqlite_write_rows_committed(WriteClock::time_point start,
                                                                      const std::shared_ptr<SqlitePool>& pool,
                                                                      const DbWriteRequest& request,
                                                                      const std::vector<ChunkStatement>& after,
                                                                      std::stop_token stop) {
  // Held until the function returns: BEGIN, the rows, the statements in after and COMMIT must meet
  // on one connection, since a transaction belongs to it.
  auto lease = pool->acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  SqliteConnection& conn = **lease;
  // BEGIN IMMEDIATE takes the write lock at the start, so a wait for another writer comes before
  // the first row and not in the middle of the transaction.
  return write_in_one_transaction(
      *lease, "BEGIN IMMEDIATE",
      [&] {
        SqliteHeldTarget target(conn, stop);
        return write_rows(start, target, request,
                          WriterOptions{.dialect = SqlDialect::sqlite, .scripts = false, .max_params = 32766}, stop);
      },
      after, [&](const ChunkStatement& st) { return without_result(conn.exec_params(st.sql, st.values)); },
      [&] { return sqlite3_get_autocommit(conn.raw()) == 0; }, [&] { return conn.exec("COMMIT"); }, stop);
}

}  // namespace kx

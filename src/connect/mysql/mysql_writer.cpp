/*
 * Writes rows to MySQL in three settings: on connections leased from a pool, inside a transaction
 * the caller holds, and inside a transaction started and committed for this one write. Each entry
 * point builds a target and passes it to write_rows with the options for its setting. The run_row
 * of both targets ends in mysql_run_row, which executes the statement and then looks for the key.
 * The targets differ in where the connection comes from and in what a failed row means for the
 * transaction.
 */
#include "connect/writes/row_writers.hpp"

#include "connect/writes/row_writer.hpp"

namespace kx {
namespace {

// The key: the statement's last insert id, else LAST_INSERT_ID() asked on the same
// connection (another connection would answer for its own inserts).
std::expected<std::optional<Json>, StatementFailure> mysql_run_row(MysqlConnection& conn, const RowStatement& st,
                                                                   const std::vector<BindValue>& values,
                                                                   bool want_key, std::stop_token stop) {
  auto done = cancellable(stop, conn, [&] { return conn.exec_params(st.sql, values); });
  if (!done) return std::unexpected(StatementFailure{done.error()});
  // Without a wanted key the answer is an empty optional, and the second query below is spared.
  if (!want_key) return std::nullopt;
  std::uint64_t id = done->insert_id;
  if (id == 0) {
    auto gid = cancellable(stop, conn, [&] { return conn.query_u64("SELECT LAST_INSERT_ID() AS gid"); });
    // The row's own statement has succeeded by now, so a failed lookup is not reported as a row
    // error: the id stays 0 and the caller gets an empty optional.
    id = gid ? *gid : 0;
  }
  if (id == 0) return std::nullopt;
  return Json(id);
}

// Leases a connection in each run_row call and keeps it until that call returns, so the statement
// and the key lookup share it. Nothing here ties two rows to the same connection, so session state
// must not be expected to carry over.
class MysqlPoolTarget : public PooledTarget<MysqlPool> {
public:
  using PooledTarget::PooledTarget;

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    auto lease = acquire_row();
    if (!lease) return std::unexpected(lease.error());
    return mysql_run_row(**lease, st, values, want_key, stop_);
  }
};

// Whether the connection's transaction goes on: an error answer carries no status, so a
// statement that succeeds brings it.
bool mysql_in_transaction(MysqlConnection& conn) {
  // DO 0 returns no rows and changes no data, but its OK answer refreshes server_status. The flag
  // is therefore read after it, and the order of the two operands matters. If DO 0 itself fails,
  // the answer is false, as for a transaction that has ended.
  return conn.exec("DO 0").has_value() && (conn.raw()->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

// With `checked`, a row that fails and takes the transaction with it (a deadlock) ends
// the write: the rows after it would be committed one by one.
class MysqlHeldTarget : public HeldTarget<MysqlConnection> {
public:
  MysqlHeldTarget(MysqlConnection& conn, std::stop_token stop, bool checked = false)
      : HeldTarget(conn, std::move(stop)), checked_(checked) {}
  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    auto done = mysql_run_row(conn_, st, values, want_key, stop_);
    // The probe is a round trip to the server, so it comes last and is made only after a failed
    // row with checked_ set. A duplicate key undoes just its own statement in InnoDB: the
    // transaction goes on and the row's error is passed on unchanged. After a deadlock the
    // transaction is gone, and the error gets the added note.
    if (!done && checked_ && !mysql_in_transaction(conn_))
      return std::unexpected(StatementFailure{done.error().text + " (the database ended the transaction)", false});
    return done;
  }

private:
  bool checked_;
};

}  // namespace

std::expected<DbWriteResult, std::string> mysql_write_rows(WriteClock::time_point start,
                                                           const std::shared_ptr<MysqlPool>& pool,
                                                           const DbWriteRequest& request, std::stop_token stop) {
  MysqlPoolTarget target(pool, stop);
  return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::mysql}, stop);
}

std::expected<DbWriteResult, std::string> mysql_tx_write_rows(WriteClock::time_point start, MysqlConnection& conn,
                                                              const DbWriteRequest& request, std::stop_token stop) {
  MysqlHeldTarget target(conn, stop);
  // TRUNCATE commits implicitly in MySQL and would end the caller's transaction, so truncation is
  // done by DELETE here. No START TRANSACTION or COMMIT is sent, as both belong to the caller.
  WriterOptions options{.dialect = SqlDialect::mysql, .truncate_by_delete = true, .row_error_label = kTxRowErrorLabel,
                        .key_defaults_to_id = true};
  return write_rows(start, target, request, options, stop);
}

std::expected<DbWriteResult, std::string> mysql_write_rows_committed(WriteClock::time_point start,
                                                                     const std::shared_ptr<MysqlPool>& pool,
                                                                     const DbWriteRequest& request,
                                                                     const std::vector<ChunkStatement>& after,
                                                                     std::stop_token stop) {
  // One lease covers the whole call: the rows, the statements in after and the COMMIT must run on
  // the connection that received START TRANSACTION.
  auto lease = pool->acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  MysqlConnection& conn = **lease;
  // The callbacks supply the row write, the running of one statement from after, the transaction
  // test and the COMMIT. They capture locals by reference, so they must not be kept beyond this
  // call.
  return write_in_one_transaction(
      *lease, "START TRANSACTION",
      [&] {
        MysqlHeldTarget target(conn, stop, true);
        return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::mysql, .scripts = false}, stop);
      },
      after, [&](const ChunkStatement& st) { return without_result(conn.exec_params(st.sql, st.values)); },
      [&] { return mysql_in_transaction(conn); },
      [&] { return conn.exec("COMMIT"); }, stop);
}

}  // namespace kx

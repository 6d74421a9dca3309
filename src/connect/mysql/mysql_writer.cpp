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
  if (!want_key) return std::nullopt;
  std::uint64_t id = done->insert_id;
  if (id == 0) {
    auto gid = cancellable(stop, conn, [&] { return conn.query_u64("SELECT LAST_INSERT_ID() AS gid"); });
    id = gid ? *gid : 0;
  }
  if (id == 0) return std::nullopt;
  return Json(id);
}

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

class MysqlHeldTarget : public HeldTarget<MysqlConnection> {
public:
  using HeldTarget::HeldTarget;
  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    return mysql_run_row(conn_, st, values, want_key, stop_);
  }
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
  WriterOptions options{.dialect = SqlDialect::mysql, .truncate_by_delete = true, .row_error_label = kTxRowErrorLabel,
                        .key_defaults_to_id = true};
  return write_rows(start, target, request, options, stop);
}

std::expected<DbWriteResult, std::string> mysql_write_rows_committed(WriteClock::time_point start,
                                                                     const std::shared_ptr<MysqlPool>& pool,
                                                                     const DbWriteRequest& request,
                                                                     const std::vector<ChunkStatement>& after,
                                                                     std::stop_token stop) {
  auto lease = pool->acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  MysqlConnection& conn = **lease;
  return write_in_one_transaction(
      *lease, "START TRANSACTION",
      [&] {
        MysqlHeldTarget target(conn, stop);
        return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::mysql, .scripts = false}, stop);
      },
      after, [&](const ChunkStatement& st) { return without_result(conn.exec_params(st.sql, st.values)); },
      [&] { return conn.exec("COMMIT"); }, stop);
}

}  // namespace kx

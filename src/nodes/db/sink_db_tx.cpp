/*
 * Gives a sink in a lane transaction its write path. TxMemberPath fixes the sequence: before_rows
 * joins the group, write sends a chunk, and finish checks how the input ended, writes the rest,
 * runs the Post-SQL and reports success. PgTxPath and OdbcTxPath supply the database calls behind
 * those steps. join() has to succeed before the other calls, since they use the `member_` it sets.
 * The first report to the group is final, so a later failed() or the destructor changes nothing
 * after a success.
 */
#include "nodes/db/sink_db_tx.hpp"

#include <fmt/format.h>

#include "connect/pools/connection_urls.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "connect/writes/sink_tx_steps.hpp"
#include "connect/writes/tx_odbc_members.hpp"
#include "connect/writes/tx_pg_members.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/tx_registry.hpp"
#include "nodes/db/sink_db_steps.hpp"

namespace kx {
namespace {

// The steps every member takes; the kind of connection fills in joining, writing and
// the Post-SQL.
class TxMemberPath : public SinkWritePath {
public:
  TxMemberPath(const NodeContext& ctx, const SinkDbConfig& config, std::stop_token stop)
      : ctx_(ctx), config_(config), stop_(std::move(stop)) {}
  // A member that never reached its end counts as failed.
  ~TxMemberPath() override { report(false); }

  std::expected<void, std::string> before_rows() override {
    // Checked here because join() dereferences the registry; report() has the same check, so the
    // destructor copes with a lane that has none.
    if (!ctx_.transactions)
      return std::unexpected(fmt::format("transaction '{}' not declared in the lane", config_.transactionId));
    return join();
  }

  std::expected<void, std::string> write(std::vector<Json> records, std::vector<Row>&,
                                         const ChunkStored& stored) override {
    const std::size_t given = records.size();
    // The mode is the one the pooled path uses after its table is emptied; emptying belongs to
    // join(), so a later chunk doesn't wipe the rows of an earlier one.
    auto result = write_request(sink_chunk_request(config_, std::move(records), effective_write_mode(config_)));
    if (!result) {
      diag_line(failed_line());
      return std::unexpected(std::move(result.error()));
    }
    // Called before write returns, so no chunk is left pending on this path. The counts go up
    // while the rows are still uncommitted, and a rollback by the group doesn't take them back.
    stored(sink_chunk_counts(config_, *result, given));
    return {};
  }

  std::expected<void, std::string> finish(std::vector<Json> records, std::vector<Row>& rows,
                                          const InputEndCheck& ended_normally, const ChunkStored& stored) override {
    // Comes before the last chunk and the Post-SQL. With 250 rows, a batch size of 100 and an
    // upstream node that fails, 200 rows are already in the transaction, the last 50 are not sent,
    // and the failure report leaves the 200 to be rolled back.
    if (auto problem = ended_normally())
      return std::unexpected(fmt::format(
          "sink_db {}: the input did not end normally ({}): transaction '{}' is rolled back at the end of the lane",
          ctx_.node.node_id, *problem, config_.transactionId));
    // Empty when the last flush took everything, as with 200 rows in batches of 100, or when no
    // row came; the Post-SQL runs in both cases.
    if (!records.empty())
      if (auto last = write(std::move(records), rows, stored); !last) return last;
    if (auto done = post_sql(); !done) return std::unexpected(std::move(done.error()));
    // Must stay the last step: it is the one report of success, and an early return above it
    // leaves the member to be reported as failed.
    report(true);
    return {};
  }

  void failed(const std::string&) override { report(false); }

protected:
  // The destructor must not call these hooks: by then the derived part, `member_` included, is
  // already gone. It calls report(), which is not virtual and needs just the fields of this class.
  virtual std::expected<void, std::string> join() = 0;
  virtual std::expected<DbWriteResult, std::string> write_request(const DbWriteRequest& request) = 0;
  virtual std::expected<void, std::string> post_sql() = 0;
  virtual std::string failed_line() const = 0;

  // Context and config are held by reference and must outlive the path, its destructor included,
  // because report() reads both.
  const NodeContext& ctx_;
  const SinkDbConfig& config_;
  std::stop_token stop_;

private:
  void report(bool ok) {
    if (reported_ || !ctx_.transactions) return;
    // Set before the call, so a second report returns at once: after report(true) in finish, the
    // destructor's report(false) does nothing. A member whose join failed is still reported as
    // failed.
    reported_ = true;
    tx_member_done(*ctx_.transactions, config_.transactionId, ok);
  }
  bool reported_ = false;
};

class PgTxPath final : public TxMemberPath {
public:
  PgTxPath(const NodeContext& ctx, const SinkDbConfig& config, std::shared_ptr<PgPool> pool, std::stop_token stop)
      : TxMemberPath(ctx, config, std::move(stop)), pool_(std::move(pool)) {}

private:
  // The table is prepared last because that needs the group's connection. PostgreSQL runs DDL
  // inside transactions, so a rollback also undoes a table created or dropped here.
  std::expected<void, std::string> join() override {
    auto member = tx_member_begin(*ctx_.transactions, config_.transactionId, config_.resourceId, pool_, stop_);
    if (!member) return std::unexpected(std::move(member.error()));
    member_ = std::move(*member);
    member_->add_node(ctx_.node.node_id);
    return pg_tx_prepare_table(*member_, config_);
  }
  std::expected<DbWriteResult, std::string> write_request(const DbWriteRequest& request) override {
    return pg_tx_write_chunk(WriteClock::now(), *member_, ctx_.node.node_id, request, stop_);
  }
  // Runs on the member's connection, where it sees the rows not yet committed, and its own changes
  // are committed or undone with them.
  std::expected<void, std::string> post_sql() override { return tx_post_sql(*member_, config_.postSql); }
  std::string failed_line() const override {
    return fmt::format("[tx] member {} failed (chunk rolled back, connection cleaned)\n", ctx_.node.node_id);
  }

  // Declared before `member_` and so destroyed after it: the pool is still held when this path
  // lets go of its member.
  std::shared_ptr<PgPool> pool_;
  std::shared_ptr<TxMemberConn> member_;
};

class OdbcTxPath final : public TxMemberPath {
public:
  OdbcTxPath(const NodeContext& ctx, const SinkDbConfig& config, std::shared_ptr<OdbcPool> pool,
             std::stop_token stop)
      : TxMemberPath(ctx, config, std::move(stop)), pool_(std::move(pool)) {}

private:
  // Preparation comes first and apart because some databases commit the open transaction when they
  // run DDL, which on the group's connection could commit other members' rows. The price is that a
  // table created or dropped here stays so even if the group rolls back.
  std::expected<void, std::string> join() override {
    if (auto prepared = prepare_outside(); !prepared) return prepared;
    auto member = odbc_tx_member_join(*ctx_.transactions, config_.transactionId, config_.resourceId, pool_, stop_);
    if (!member) return std::unexpected(std::move(member.error()));
    member_ = std::move(*member);
    return odbc_tx_prepare(*member_, config_);
  }
  // Table preparation on a connection of its own, outside the transaction.
  std::expected<void, std::string> prepare_outside() {
    // prepare_sink_table makes the same check, but by then a connection would have been opened for
    // nothing.
    if (!config_.createIfNotExists && !config_.dropAndCreate) return {};
    auto conn_string = db_connection_url(config_.connection);
    if (!conn_string) return std::unexpected(std::move(conn_string.error()));
    auto own = odbc_connect(*conn_string, config_.connection.dialect, config_.connection.connectTimeout, 1);
    if (!own) return std::unexpected(std::move(own.error()));
    auto prepared = prepare_sink_table(PoolHandle{*own}, config_, stop_);
    // Reached whether the preparation worked or not, which is why its result is kept and returned
    // after the close.
    odbc_pool_close(*own);
    return prepared;
  }
  // With no savepoint to return to, what a failed chunk left behind goes away with the whole
  // transaction, which the member's failure report brings about.
  std::expected<DbWriteResult, std::string> write_request(const DbWriteRequest& request) override {
    return odbc_tx_write_rows(WriteClock::now(), *member_, request, stop_);
  }
  std::expected<void, std::string> post_sql() override { return odbc_tx_exec(*member_, config_.postSql, "Post-SQL"); }
  std::string failed_line() const override { return fmt::format("[tx] member {} failed (ODBC)\n", ctx_.node.node_id); }

  std::shared_ptr<OdbcPool> pool_;
  std::shared_ptr<OdbcTxMember> member_;
};

}  // namespace

// The pool's type decides, not the dialect's name. A MySQL or SQLite pool gets the error before a
// path exists, so no group is joined and nothing is reported to one from here.
std::expected<std::unique_ptr<SinkWritePath>, std::string> sink_tx_write_path(const NodeContext& ctx,
                                                                              const SinkDbConfig& config,
                                                                              const PoolHandle& handle,
                                                                              std::stop_token stop) {
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&handle.pool))
    return std::make_unique<PgTxPath>(ctx, config, *pg, std::move(stop));
  if (auto* odbc = std::get_if<std::shared_ptr<OdbcPool>>(&handle.pool))
    return std::make_unique<OdbcTxPath>(ctx, config, *odbc, std::move(stop));
  return std::unexpected(std::string("transactions: unsupported database for this path"));
}

}  // namespace kx

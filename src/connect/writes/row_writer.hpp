// The steps every row writer shares: the up-front checks, Pre-SQL and the truncate step,
// the rows cut into batches, each row's statement and the row-error policy, Post-SQL and
// the counters. A dialect supplies a `RowTarget` that runs statements.
//
// Rows are written with the per-row contract (counters, keys, policy, earlier rows kept on
// an early end), but consecutive insert-like rows of one batch with the same columns go to
// the server as one multi-row statement (or, where the target has one, through its bulk
// path) when no keys are wanted and no custom statement is set; a group that fails is
// replayed row by row, so its failing rows are found and treated one by one. A stop of the run's stop token cancels the statement that
// is running and ends the write with `kWriteStopped`: rows written before it stay, nothing
// is sent after it. Used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/sql/bind_value.hpp"
#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/sql/row_statements.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx {

inline constexpr const char* kWriteStopped = "the write was stopped";

// How a stop reaches a statement running on each kind of connection.
inline void cancel_statement(PgConnection& conn) { conn.cancel(); }
inline void cancel_statement(MysqlConnection& conn) { conn.kill_query(); }
inline void cancel_statement(SqliteConnection& conn) { conn.interrupt(); }
inline void statement_ended(PgConnection&) {}
inline void statement_ended(MysqlConnection&) {}
inline void statement_ended(SqliteConnection& conn) { conn.clear_interrupt(); }

// Runs `fn` (a call on `conn`); a stop meanwhile cancels it on the server.
template <class Conn, class Fn>
auto cancellable(std::stop_token stop, Conn& conn, Fn&& fn) {
  auto result = [&] {
    std::stop_callback cancel(stop, [&conn] { cancel_statement(conn); });
    return fn();
  }();
  statement_ended(conn);
  return result;
}

// One statement without parameters on a connection that `pool` lends for it alone.
template <class Pool>
std::expected<void, std::string> exec_on_pool(Pool& pool, const std::string& sql, std::stop_token stop) {
  auto lease = pool.acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  return cancellable(stop, **lease, [&] { return (*lease)->exec(sql); });
}

// A failure of a row statement: `row` false when it is not the row's own failure (no
// connection, a savepoint statement failed) and must end the write.
struct StatementFailure {
  std::string text;
  bool row = true;
};

class RowTarget {
public:
  virtual ~RowTarget() = default;
  // A statement without parameters (Pre-SQL, truncate, Post-SQL).
  virtual std::expected<void, std::string> run_plain(const std::string& sql) = 0;
  // A row statement; returns the generated key when `want_key` and the dialect reports one.
  virtual std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& statement,
                                                                       const std::vector<BindValue>& values,
                                                                       bool want_key) = 0;
  // Insert-like rows of one shape (the request's mode "insert" or "truncate_insert", no
  // column functions, no keys wanted) loaded at once by the dialect's bulk path: true when
  // all of them were stored, false when the target leaves them to statements. A failure
  // stored none of them.
  virtual std::expected<bool, StatementFailure> run_bulk(const WriteShape&,
                                                         const std::vector<const std::vector<RowEntry>*>&) {
    return false;
  }
  // A target that sends a row's statements itself, from its selected entries (the ODBC
  // dialects' upsert, MERGE and key steps), answers true and implements `run_entries`.
  virtual bool builds_statements() const { return false; }
  virtual std::expected<std::optional<Json>, StatementFailure> run_entries(const std::vector<RowEntry>&) {
    return std::unexpected(StatementFailure{"this target builds no statements", false});
  }
};

// A target writing through a pool: Pre-SQL, truncate and Post-SQL each take a connection
// of their own; `acquire_row` gives a row statement its connection or a failure that ends
// the write.
template <class Pool>
class PooledTarget : public RowTarget {
public:
  PooledTarget(const std::shared_ptr<Pool>& pool, std::stop_token stop) : stop_(std::move(stop)), pool_(pool) {}

  std::expected<void, std::string> run_plain(const std::string& sql) override { return exec_on_pool(*pool_, sql, stop_); }

protected:
  std::expected<typename Pool::Lease, StatementFailure> acquire_row() {
    auto lease = pool_->acquire(stop_);
    if (!lease) return std::unexpected(StatementFailure{lease.error(), false});
    return std::move(*lease);
  }

  std::stop_token stop_;

private:
  std::shared_ptr<Pool> pool_;
};

// With `SqlDialect::odbc` the names are checked for the request's own dialect text.
struct WriterOptions {
  SqlDialect dialect = SqlDialect::postgresql;
  bool scripts = true;        // Pre-SQL, truncate step and Post-SQL
  bool multi_row = true;      // insert-like rows grouped into one statement
  std::size_t max_params = 65535;
  bool bulk = false;  // plain inserts of a batch offered to the target's bulk path first
  bool truncate_by_delete = false;  // "DELETE FROM" empties the table (also always on SQLite)
  const char* row_error_label = "SinkDB row error";  // "{label}: {error}" under "stop"
  bool key_defaults_to_id = false;  // no `keyFields` means the one key "id" (open transactions)
};

// A target on one connection held for the whole write (an open transaction).
template <class Conn>
class HeldTarget : public RowTarget {
public:
  HeldTarget(Conn& conn, std::stop_token stop) : conn_(conn), stop_(std::move(stop)) {}
  std::expected<void, std::string> run_plain(const std::string& sql) override {
    return cancellable(stop_, conn_, [&] { return conn_.exec(sql); });
  }

protected:
  Conn& conn_;
  std::stop_token stop_;
};

std::expected<DbWriteResult, std::string> write_rows(WriteClock::time_point start, RowTarget& target,
                                                     const DbWriteRequest& request, const WriterOptions& options,
                                                     std::stop_token stop = {});

// The outcome of a statement without its result.
template <class T>
std::expected<void, std::string> without_result(const std::expected<T, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

// `write` (the rows on `conn`), then each statement of `after` through `run`, between
// `begin` and a commit that `commit` makes and checks; any failure, or a stop, rolls the
// transaction back, and a connection that cannot be rolled back is discarded. `open`
// tells whether the transaction still goes on: a database that ended it by itself (a
// deadlock, a full disk) while the writer passed a failed row over would otherwise see
// the later statements committed one by one.
template <class Lease, class Write, class Run, class Open, class Commit>
std::expected<DbWriteResult, std::string> write_in_one_transaction(Lease& lease, std::string_view begin, Write&& write,
                                                                   const std::vector<ChunkStatement>& after, Run&& run,
                                                                   Open&& open, Commit&& commit, std::stop_token stop) {
  auto& conn = *lease;
  const auto roll_back = [&](std::string error) -> std::unexpected<std::string> {
    if (!conn.exec("ROLLBACK")) lease.discard();
    if (stop.stop_requested()) return std::unexpected(std::string(kWriteStopped));
    return std::unexpected(std::move(error));
  };
  if (stop.stop_requested()) return std::unexpected(std::string(kWriteStopped));
  if (auto ok = conn.exec(begin); !ok) return roll_back(fmt::format("{} failed: {}", begin, ok.error()));
  auto written = write();
  if (!written) return roll_back(std::move(written.error()));
  if (!open()) return roll_back("the database ended the transaction before its commit");
  for (const ChunkStatement& st : after) {
    if (stop.stop_requested()) return roll_back(kWriteStopped);
    if (auto ok = cancellable(stop, conn, [&] { return run(st); }); !ok) return roll_back(std::move(ok.error()));
  }
  // The commit itself is not cancelled: once sent, its outcome is waited for.
  if (auto ok = commit(); !ok) return roll_back(fmt::format("COMMIT failed: {}", ok.error()));
  return written;
}

}  // namespace kx

/*
 * Carries out the two halves of a two-phase commit as separate calls that share no state in the
 * process, only the id under which the database keeps the branch. `xa_prepare` writes the rows and
 * prepares the branch through `pg_prepare` or `mysql_prepare`; `xa_finish` later builds the
 * closing statement from the same id. Both check the id and the dialect before connecting, and
 * both close their pool before answering.
 */
#include "commands/db_xa_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/db_command_connection.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kXaAcquire = 30;
constexpr std::size_t kLongestId = 64;

using Written = std::expected<DbWriteResult, std::string>;

// `Pool` must be the type the handle really holds, since `std::get` throws on any other; the
// callers ensure this by choosing the function from the dialect. `label` serves only the error
// text.
template <class Pool>
std::expected<typename Pool::Lease, std::string> checked_out(const PoolHandle& handle, std::string_view label) {
  auto lease = std::get<std::shared_ptr<Pool>>(handle.pool)->acquire();
  if (!lease) return std::unexpected(fmt::format("{} acquire failed: {}", label, lease.error()));
  return std::move(*lease);
}

Written pg_prepare(const PoolHandle& pool, const DbTxXaPrepareRequest& r, const std::string& branch,
                   WriteClock::time_point start) {
  auto lease = checked_out<PgPool>(pool, "PostgreSQL");
  if (!lease) return std::unexpected(lease.error());
  PgConnection& conn = **lease;
  if (auto ok = conn.exec("BEGIN"); !ok) return std::unexpected(fmt::format("BEGIN failed: {}", ok.error()));
  auto written = pg_tx_write_rows(start, conn, r.write);
  // The rows' own error is what the caller gets; the outcome of the rollback is ignored.
  if (!written) {
    (void)conn.exec("ROLLBACK");
    return written;
  }
  // PostgreSQL can answer this statement with ROLLBACK and no error when the transaction has
  // already failed, so it goes through `pg_exec_kept`, as COMMIT does in `OpenTx::exec`.
  if (auto ok = pg_exec_kept(conn, fmt::format("PREPARE TRANSACTION {}", branch)); !ok) {
    // It is unclear what state the session is in after this failure, so the connection is dropped
    // and not returned for reuse.
    lease->discard();
    return std::unexpected(fmt::format("PREPARE TRANSACTION failed: {}", ok.error()));
  }
  return written;
}

Written mysql_prepare(const PoolHandle& pool, const DbTxXaPrepareRequest& r, const std::string& branch,
                      WriteClock::time_point start) {
  auto lease = checked_out<MysqlPool>(pool, "MySQL");
  if (!lease) return std::unexpected(lease.error());
  MysqlConnection& conn = **lease;
  if (auto ok = conn.exec(fmt::format("XA START {}", branch)); !ok)
    return std::unexpected(fmt::format("XA START failed: {}", ok.error()));
  auto written = mysql_tx_write_rows(start, conn, r.write);
  // MySQL accepts XA ROLLBACK only once the branch has been ended, so XA END comes first even on
  // the way to undoing it.
  if (!written) {
    (void)conn.exec(fmt::format("XA END {}", branch));
    (void)conn.exec(fmt::format("XA ROLLBACK {}", branch));
    return written;
  }
  // A branch that cannot be ended or prepared goes with its connection, which the
  // server then rolls back.
  if (auto ok = conn.exec(fmt::format("XA END {}", branch)); !ok) {
    lease->discard();
    return std::unexpected(fmt::format("XA END failed: {}", ok.error()));
  }
  // The order is fixed by MySQL: a branch must be ended before it can be prepared, and rows can no
  // longer be written in it after XA END.
  if (auto ok = conn.exec(fmt::format("XA PREPARE {}", branch)); !ok) {
    lease->discard();
    return std::unexpected(fmt::format("XA PREPARE failed: {}", ok.error()));
  }
  return written;
}

}  // namespace

// Compares plain byte ranges, so the locale has no influence and bytes of non-ASCII letters are
// refused. The empty id needs its own test because `all_of` is true for an empty range. An id of
// 64 bytes passes and one of 65 does not.
std::expected<void, std::string> check_xa_id(std::string_view id) {
  const bool allowed = !id.empty() && id.size() <= kLongestId && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
  if (allowed) return {};
  return std::unexpected(
      fmt::format("XA transaction id '{}' is not allowed: use 1 to 64 letters, digits, '_', '.', ':' or '-'", id));
}

std::expected<DbWriteResult, std::string> xa_prepare(const DbTxXaPrepareRequest& request) {
  if (auto ok = check_xa_id(request.tx_id); !ok) return std::unexpected(ok.error());
  auto address = db_command_address(request.write.connection);
  if (!address) return std::unexpected(address.error());
  // Taken before the connection is opened, so the elapsed time includes connecting.
  const auto start = WriteClock::now();
  const std::string branch = sql_string_literal(request.tx_id);
  const std::string& dialect = request.write.connection.dialect;
  // With the other dialects refused here, the choice below can treat everything that is not
  // PostgreSQL as MySQL.
  if (dialect != "postgresql" && dialect != "mysql")
    return std::unexpected(fmt::format("Dialect '{}' does not support XA two-phase commit", dialect));
  auto pool = open_command_pool(dialect, address->address, kXaAcquire);
  if (!pool) return std::unexpected(pool.error());
  auto written = dialect == "postgresql" ? pg_prepare(*pool, request, branch, start)
                                         : mysql_prepare(*pool, request, branch, start);
  // The lease ended when the prepare function returned, so no connection is checked out when the
  // pool closes.
  close_command_pool(*pool);
  return written;
}

std::expected<void, std::string> xa_finish(const DbTxXaFinishRequest& request) {
  if (auto ok = check_xa_id(request.tx_id); !ok) return ok;
  auto address = db_command_address(request.connection);
  if (!address) return std::unexpected(address.error());
  const std::string branch = sql_string_literal(request.tx_id);
  const std::string& dialect = request.connection.dialect;
  if (dialect != "postgresql" && dialect != "mysql")
    return std::unexpected(fmt::format("Dialect '{}' does not support XA", dialect));
  // The match is exact and in lower case; "COMMIT" is refused, before any connection is opened.
  if (request.action != "commit" && request.action != "rollback")
    return std::unexpected(fmt::format("Invalid XA action '{}'", request.action));
  const bool commit = request.action == "commit";
  // For the id job-7 and the action "commit", PostgreSQL gets COMMIT PREPARED 'job-7' and MySQL
  // gets XA COMMIT 'job-7'.
  const std::string sql = dialect == "postgresql"
                              ? fmt::format("{} PREPARED {}", commit ? "COMMIT" : "ROLLBACK", branch)
                              : fmt::format("XA {} {}", commit ? "COMMIT" : "ROLLBACK", branch);
  auto pool = open_command_pool(dialect, address->address, kXaAcquire);
  if (!pool) return std::unexpected(pool.error());
  auto done = std::visit(
      [&](const auto& p) -> std::expected<void, std::string> {
        // The visitor must compile for each pool type the handle can hold, so the call is limited
        // to the two types that have two-phase commit and the rest answer with an error.
        if constexpr (std::is_same_v<std::decay_t<decltype(*p)>, PgPool> ||
                      std::is_same_v<std::decay_t<decltype(*p)>, MysqlPool>) {
          return exec_on_pool(*p, sql, {});
        } else {
          return std::unexpected(std::string("not a two-phase dialect"));
        }
      },
      pool->pool);
  close_command_pool(*pool);
  // The error quotes the whole statement, so it shows both the action and the branch id.
  if (!done) return std::unexpected(fmt::format("{} failed: {}", sql, done.error()));
  return {};
}

namespace cmd {

CommandReply db_tx_xa_prepare(DbTxXaPrepareRequest request) {
  auto written = xa_prepare(request);
  if (!written) return command_error(written.error());
  return db_write_result_json(*written);
}

CommandReply db_tx_xa_finish(DbTxXaFinishRequest request) {
  if (auto ok = xa_finish(request); !ok) return command_error(ok.error());
  return Json(nullptr);
}

}  // namespace cmd
}  // namespace kx

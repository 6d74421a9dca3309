/*
 * Keeps a transaction alive between commands by moving its `OpenTx` out of the registry for the
 * length of a command and back afterwards. An entry whose pointer is empty marks an id as busy,
 * and that mark, not a held lock, is what keeps two commands off one connection. `tx_begin`
 * reserves the id, connects, then fills the reservation or releases it; `tx_write_rows` pairs
 * `take` with `give_back`; `finish_open_tx` uses `remove`, after which the `OpenTx` destructor
 * closes the connection.
 */
#include "commands/db_transactions.hpp"

#include <condition_variable>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "commands/db_command_connection.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kTxAcquire = 30;
constexpr auto kReapEvery = std::chrono::seconds(30);

std::string not_found(const std::string& id) {
  return fmt::format("Transaction '{}' not found or already closed", id);
}

// A null result means the dialect is unsupported. SQLite's IMMEDIATE takes the write lock at the
// start, so a competing writer shows up at begin and not at the first row written.
const char* start_statement(const std::string& dialect) {
  if (dialect == "postgresql") return "BEGIN";
  if (dialect == "mysql") return "START TRANSACTION";
  if (dialect == "sqlite") return "BEGIN IMMEDIATE";
  return nullptr;
}

}  // namespace

OpenTx::OpenTx(std::string dialect, Lease lease, std::shared_ptr<ResourcePool> pool)
    : dialect_(std::move(dialect)), lease_(std::move(lease)), pool_(std::move(pool)) {}

// The order matters: the lease is marked for discarding, then ended, and only then is the pool
// closed. Assigning an empty PostgreSQL lease works for each dialect, because the variant drops
// whatever lease it held.
OpenTx::~OpenTx() {
  std::visit([](auto& lease) { lease.discard(); }, lease_);
  lease_ = PgPool::Lease();  // gives the connection back, which closes it
  if (pool_) pool_->close();
}

std::expected<void, std::string> OpenTx::exec(const std::string& sql) {
  return std::visit(
      [&](auto& lease) -> std::expected<void, std::string> {
        // PostgreSQL answers COMMIT in an already failed transaction with ROLLBACK and no error,
        // so a plain `exec` would look like success. The comparison is exact: only the text
        // "COMMIT" gets this check.
        if constexpr (std::is_same_v<std::decay_t<decltype(lease)>, PgPool::Lease>) {
          if (sql == "COMMIT") return pg_exec_kept(*lease, sql);
        }
        return lease->exec(sql);
      },
      lease_);
}

// Both checks and the insertion share one lock, so two begins on the same id cannot both pass.
// Reservations and transactions in use count towards the limit: with 63 open and 1 being opened,
// the next id is refused at 64.
std::expected<void, std::string> OpenTxRegistry::reserve(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return std::unexpected(fmt::format("Transaction '{}' is already open", id));
  if (entries_.size() >= limits_.max_open)
    return std::unexpected(
        fmt::format("Too many open transactions ({}): commit or roll back one first", limits_.max_open));
  entries_.emplace(id, Entry{nullptr, Clock::now()});
  return {};
}

// An entry in use by a command also has an empty pointer, so call this only for a reservation the
// caller made itself and has not filled.
void OpenTxRegistry::release_reservation(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && !it->second.tx) entries_.erase(it);
}

void OpenTxRegistry::open(const std::string& id, std::unique_ptr<OpenTx> tx) { give_back(id, std::move(tx)); }

// The entry stays behind with an empty pointer, which keeps the id taken and counted while the
// command runs.
std::unique_ptr<OpenTx> OpenTxRegistry::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  return std::move(it->second.tx);
}

// Restarts the idle clock, so the limit counts from the end of the last command and not from its
// start.
void OpenTxRegistry::give_back(const std::string& id, std::unique_ptr<OpenTx> tx) {
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{std::move(tx), Clock::now()};
}

std::unique_ptr<OpenTx> OpenTxRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // A reserved or busy entry is left in place, because the command holding it will still put its
  // transaction back there.
  if (it == entries_.end() || !it->second.tx) return nullptr;
  auto tx = std::move(it->second.tx);
  entries_.erase(it);
  return tx;
}

std::size_t OpenTxRegistry::reap_idle(Clock::time_point now) {
  std::vector<std::unique_ptr<OpenTx>> idle;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& e = it->second;
      // Busy entries are skipped however long their command runs. With the default limit of 900
      // seconds, an entry last used 899 seconds ago stays and one at 900 goes.
      if (!e.tx || now - e.last_use < limits_.idle_limit) {
        ++it;
        continue;
      }
      idle.push_back(std::move(e.tx));
      it = entries_.erase(it);
    }
  }
  // Runs after the lock is released, so a slow server does not block other ids. The result can be
  // ignored, since destroying `idle` closes the connections anyway.
  for (auto& tx : idle) (void)tx->exec("ROLLBACK");
  return idle.size();
}

std::size_t OpenTxRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

OpenTxRegistry& open_tx_registry() {
  static OpenTxRegistry registry;
  // Declared after the registry and therefore destroyed before it: the thread is stopped and
  // joined while the registry still exists.
  static std::jthread reaper([](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      // The predicate is constantly false, so only the timeout or a stop request ends the wait.
      // The check that follows skips a last reaping when the stop was the cause.
      cv.wait_for(lock, stop, kReapEvery, [] { return false; });
      if (!stop.stop_requested()) registry.reap_idle();
    }
  });
  return registry;
}

std::expected<void, std::string> tx_begin(OpenTxRegistry& registry, DbTxBeginRequest request) {
  auto address = db_command_address(request.connection);
  if (!address) return std::unexpected(address.error());
  const std::string& dialect = request.connection.dialect;
  const char* begin = start_statement(dialect);
  if (!begin) return std::unexpected(fmt::format("Dialect '{}' does not support native transactions", dialect));
  // Reserved after the checks that need no connection, so their failures have nothing to release,
  // and before connecting, so a refused id costs no connection.
  if (auto held = registry.reserve(request.tx_id); !held) return held;
  auto opened = [&]() -> std::expected<std::unique_ptr<OpenTx>, std::string> {
    auto pool = open_command_pool(dialect, address->address, kTxAcquire);
    if (!pool) return std::unexpected(pool.error());
    return std::visit(
        [&](const auto& p) -> std::expected<std::unique_ptr<OpenTx>, std::string> {
          // `OpenTx::Lease` has no ODBC alternative, so the code below must not be compiled for
          // that pool type.
          if constexpr (std::is_same_v<std::decay_t<decltype(*p)>, OdbcPool>) {
            return std::unexpected(std::string("ODBC"));
          } else {
            auto lease = p->acquire();
            if (!lease) return std::unexpected(fmt::format("{} acquire failed: {}", dialect_label(dialect), lease.error()));
            // Built before the start statement runs, so if that fails the destructor already
            // closes the connection and the pool.
            auto tx = std::make_unique<OpenTx>(dialect, std::move(*lease), p);
            if (auto ok = tx->exec(begin); !ok) return std::unexpected(fmt::format("{} failed: {}", begin, ok.error()));
            return tx;
          }
        },
        pool->pool);
  }();
  if (!opened) {
    registry.release_reservation(request.tx_id);
    return std::unexpected(opened.error());
  }
  registry.open(request.tx_id, std::move(*opened));
  return {};
}

std::expected<DbWriteResult, std::string> tx_write_rows(OpenTxRegistry& registry, const DbTxWriteRequest& request) {
  auto tx = registry.take(request.tx_id);
  if (!tx) return std::unexpected(not_found(request.tx_id));
  const auto start = WriteClock::now();
  auto written = std::visit(
      [&](auto& lease) -> std::expected<DbWriteResult, std::string> {
        using Lease = std::decay_t<decltype(lease)>;
        if constexpr (std::is_same_v<Lease, PgPool::Lease>) return pg_tx_write_rows(start, *lease, request.write);
        else if constexpr (std::is_same_v<Lease, MysqlPool::Lease>) return mysql_tx_write_rows(start, *lease, request.write);
        else return sqlite_tx_write_rows(start, *lease, request.write);
      },
      tx->lease());
  // Given back after a failed write too: the transaction stays open and the caller still has to
  // commit or roll it back.
  registry.give_back(request.tx_id, std::move(tx));
  return written;
}

std::expected<void, std::string> finish_open_tx(OpenTxRegistry& registry, const std::string& tx_id,
                                                const std::string& statement) {
  // Removed before the statement runs, so a failed COMMIT cannot be retried: a second call with
  // the id gets the not-found text.
  auto tx = registry.remove(tx_id);
  if (!tx) return std::unexpected(not_found(tx_id));
  if (auto ok = tx->exec(statement); !ok)
    return std::unexpected(fmt::format("{} failed ({}, tx '{}'): {}", statement, tx->dialect(), tx_id, ok.error()));
  return {};
}

namespace cmd {

CommandReply db_tx_begin(DbTxBeginRequest request) {
  if (auto ok = tx_begin(open_tx_registry(), std::move(request)); !ok) return command_error(ok.error());
  return Json(nullptr);
}

CommandReply db_tx_write(DbTxWriteRequest request) {
  auto written = tx_write_rows(open_tx_registry(), request);
  if (!written) return command_error(written.error());
  return db_write_result_json(*written);
}

CommandReply db_tx_commit(DbTxFinishRequest request) {
  if (auto ok = finish_open_tx(open_tx_registry(), request.tx_id, "COMMIT"); !ok) return command_error(ok.error());
  return Json(nullptr);
}

CommandReply db_tx_rollback(DbTxFinishRequest request) {
  if (auto ok = finish_open_tx(open_tx_registry(), request.tx_id, "ROLLBACK"); !ok) return command_error(ok.error());
  return Json(nullptr);
}

}  // namespace cmd
}  // namespace kx

// Interactive transactions driven over several commands: `db_tx_begin` opens one under
// the caller's id on a connection of its own, `db_tx_write` writes rows inside it,
// `db_tx_commit` and `db_tx_rollback` end it. Between the commands it lives in
// `OpenTxRegistry`.
//
// What a caller may rely on:
// - an id names at most one transaction; a begin on an id that is open (or being
//   opened) is refused, and the registry holds at most `max_open` transactions;
// - commands on one id are exclusive: while one runs, the others on that id answer
//   "Transaction '{}' not found or already closed" (a commit never races a write);
// - an open transaction owns its connection and closes it when dropped, so the
//   database rolls back whatever it had not committed; one left idle for longer than
//   `idle_limit` is rolled back and dropped (a page that went away holds no lock);
// - a commit or rollback removes the transaction whatever its statement answered;
//   on PostgreSQL a COMMIT that the server answers with ROLLBACK is a failure.
//
// Thread safety: the registry's lock is held only to look up, insert or remove an
// entry, never while a statement runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "commands/command_reply.hpp"
#include "commands/db_requests.hpp"
#include "connect/pools/db_pools.hpp"

namespace kx {

// One open transaction: the one pooled connection on which it was begun, and its
// private pool.
class OpenTx {
public:
  using Lease = std::variant<PgPool::Lease, MysqlPool::Lease, SqlitePool::Lease>;
  OpenTx(std::string dialect, Lease lease, std::shared_ptr<ResourcePool> pool);
  OpenTx(const OpenTx&) = delete;
  OpenTx& operator=(const OpenTx&) = delete;
  // Closes the connection without committing, then the pool.
  ~OpenTx();

  const std::string& dialect() const { return dialect_; }
  Lease& lease() { return lease_; }
  // One statement without parameters; the server's text on failure. PostgreSQL's
  // "COMMIT" answered with ROLLBACK fails.
  std::expected<void, std::string> exec(const std::string& sql);

private:
  std::string dialect_;
  Lease lease_;
  std::shared_ptr<ResourcePool> pool_;
};

struct OpenTxLimits {
  std::size_t max_open = 64;
  std::chrono::seconds idle_limit{15 * 60};
};

class OpenTxRegistry {
public:
  using Clock = std::chrono::steady_clock;
  explicit OpenTxRegistry(OpenTxLimits limits = {}) : limits_(limits) {}

  // Holds `id` for a transaction being opened; refused when the id is taken or the
  // registry is full.
  std::expected<void, std::string> reserve(const std::string& id);
  void release_reservation(const std::string& id);
  // Fills a reservation.
  void open(const std::string& id, std::unique_ptr<OpenTx> tx);
  // The transaction for one command; none when the id is unknown or in use.
  std::unique_ptr<OpenTx> take(const std::string& id);
  void give_back(const std::string& id, std::unique_ptr<OpenTx> tx);
  // Takes the transaction out for good.
  std::unique_ptr<OpenTx> remove(const std::string& id);
  // Rolls back and drops the transactions idle since before `now - idle_limit`;
  // returns how many.
  std::size_t reap_idle(Clock::time_point now = Clock::now());
  std::size_t size() const;

private:
  struct Entry {
    std::unique_ptr<OpenTx> tx;  // empty while reserved or in use
    Clock::time_point last_use;
  };
  OpenTxLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The process-wide registry; a thread of its own reaps idle transactions.
OpenTxRegistry& open_tx_registry();

std::expected<void, std::string> tx_begin(OpenTxRegistry& registry, DbTxBeginRequest request);
std::expected<DbWriteResult, std::string> tx_write_rows(OpenTxRegistry& registry, const DbTxWriteRequest& request);
// `statement` is "COMMIT" or "ROLLBACK".
std::expected<void, std::string> finish_open_tx(OpenTxRegistry& registry, const std::string& tx_id,
                                                const std::string& statement);

namespace cmd {
CommandReply db_tx_begin(DbTxBeginRequest request);
CommandReply db_tx_write(DbTxWriteRequest request);
CommandReply db_tx_commit(DbTxFinishRequest request);
CommandReply db_tx_rollback(DbTxFinishRequest request);
}  // namespace cmd

}  // namespace kx

// The PostgreSQL side of a lane's transaction groups: joining a member to its group on a
// connection the group holds with "BEGIN" sent, and ending those connections at lane end,
// natively ("COMMIT" or "ROLLBACK") or, for a two-phase group, with every
// "PREPARE TRANSACTION" before any "COMMIT PREPARED". A native group holds one resource;
// a two-phase group one connection per resource, each with its gid from `xa_gid`.
// A two-phase group with a journal folder lists its branches in a journal before the
// first PREPARE and records the decision before the first COMMIT PREPARED
// (xa_journal.hpp); the journal is removed once every branch is finished and kept for
// the next run otherwise. A PREPARE whose answer was lost with its connection may have
// been carried out: it is looked up over a new connection and rolled back there.
// A second console interrupt waits for the commit phase (interrupt.hpp).
// Command tags are checked: a COMMIT or PREPARE TRANSACTION that the server answers with
// ROLLBACK (the transaction had been aborted) fails, and a prepared transaction must show
// in `pg_prepared_xacts` before anything is committed.
//
// Thread safety: joins run under the registry lock; a member's statements run under its
// connection lock (`TxMemberConn::mutex`), always taken after the registry lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "engine/exec/tx_registry.hpp"

namespace kx {

// One pooled connection with a transaction begun, shared by every member of a group on
// its resource. Take `mutex` for each statement or chunk of statements. A connection that
// is not idle when the last holder lets go (the group was never finished, an end step
// failed) is closed instead of going back to its pool.
struct TxMemberConn {
  std::mutex mutex;
  PgPool::Lease lease;
  std::shared_ptr<PgPool> pool;  // lends a new connection when this one broke
  const std::string server;      // `pg_server_text` of the connection
  const int backend = 0;         // its backend's process id
  TxMemberConn(PgPool::Lease l, std::shared_ptr<PgPool> p);
  // The member nodes working on this connection, for messages.
  void add_node(std::string node_id);
  std::vector<std::string> nodes() const;
  ~TxMemberConn();

private:
  mutable std::mutex nodes_mutex_;
  std::vector<std::string> nodes_;
};

// What a group's PostgreSQL connections need to know at lane end.
struct PgTxSettings {
  bool two_phase = false;
  std::string run_id, attempt;       // of the registry: the journal's name and record
  std::filesystem::path journal_dir;  // empty: no journal
  std::chrono::seconds commit_limit{30};  // how long a second interrupt waits for the commit phase
};

class PgTxMembers : public TxGroupConnections {
public:
  explicit PgTxMembers(PgTxSettings settings) : settings_(std::move(settings)) {}
  void end_transaction(std::string_view group_id, bool commit, bool failed,
                       std::vector<std::string>& errors) override;
  std::vector<TxLockHolder> lock_holders(std::string_view group_id) const override;

  bool two_phase() const { return settings_.two_phase; }
  std::map<std::string, std::shared_ptr<TxMemberConn>> members;  // by resource id
  std::map<std::string, std::string> xa_gids;                     // by resource id, two-phase only

private:
  void end_native(std::string_view group_id, bool commit, bool failed, std::vector<std::string>& errors,
                  std::map<std::string, std::shared_ptr<TxMemberConn>> held);
  void end_two_phase(std::string_view group_id, bool commit, std::vector<std::string>& errors,
                     std::map<std::string, std::shared_ptr<TxMemberConn>> held);
  PgTxSettings settings_;
};

// Joins a member on `resource_id` to group `tx_id` and returns the connection all its
// statements must run on. The first member on a resource borrows a connection (waiting at
// most the pool's acquire time-out) and sends "BEGIN"; later members share it. Fails with
// "transaction '{}' not declared in the lane", the multiple-resources refusal of a native
// group, "tx '{}': acquire failed ({}): {}" or "tx '{}': BEGIN failed ({}): {}". A failed
// join leaves the group as it was; the caller still reports the member done.
std::expected<std::shared_ptr<TxMemberConn>, std::string> tx_member_begin(TxRegistry& registry,
                                                                          const std::string& tx_id,
                                                                          const std::string& resource_id,
                                                                          const std::shared_ptr<PgPool>& pool,
                                                                          std::stop_token stop = {});

}  // namespace kx

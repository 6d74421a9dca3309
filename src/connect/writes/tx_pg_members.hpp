// The PostgreSQL side of a lane's transaction groups: joining a member to its group on a
// connection the group holds with "BEGIN" sent, and ending those connections at lane end,
// natively ("COMMIT" or "ROLLBACK") or, for a two-phase group, with every
// "PREPARE TRANSACTION" before any "COMMIT PREPARED". A native group holds one resource;
// a two-phase group one connection per resource, each with its gid from `xa_gid`.
// Command tags are checked: a COMMIT or PREPARE TRANSACTION that the server answers with
// ROLLBACK (the transaction had been aborted) fails, and a prepared transaction must show
// in `pg_prepared_xacts` before anything is committed.
//
// Thread safety: joins run under the registry lock; a member's statements run under its
// connection lock (`TxMemberConn::mutex`), always taken after the registry lock.
#pragma once

#include <expected>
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
  explicit TxMemberConn(PgPool::Lease l) : lease(std::move(l)) {}
  ~TxMemberConn();
};

class PgTxMembers : public TxGroupConnections {
public:
  explicit PgTxMembers(bool two_phase) : two_phase_(two_phase) {}
  void end_transaction(std::string_view group_id, bool commit, bool failed,
                       std::vector<std::string>& errors) override;

  bool two_phase() const { return two_phase_; }
  std::map<std::string, std::shared_ptr<TxMemberConn>> members;  // by resource id
  std::map<std::string, std::string> xa_gids;                     // by resource id, two-phase only

private:
  void end_native(std::string_view group_id, bool commit, bool failed, std::vector<std::string>& errors,
                  std::map<std::string, std::shared_ptr<TxMemberConn>> held);
  void end_two_phase(std::string_view group_id, bool commit, std::vector<std::string>& errors,
                     std::map<std::string, std::shared_ptr<TxMemberConn>> held);
  bool two_phase_;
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

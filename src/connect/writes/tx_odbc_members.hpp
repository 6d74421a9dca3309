// The ODBC side of a lane's transaction groups (Oracle, Informix, generic ODBC): a group's
// member on one ODBC resource holds one connection of the resource's pool with automatic
// commit off, shared by every member node on that resource; statements and scripts run on
// it, and at lane end the transaction is committed or rolled back with automatic commit
// switched back on. ODBC groups are always native and on one resource; ODBC connections
// end before the PostgreSQL ones of any group.
//
// Thread safety: the join runs under the registry lock; every statement and the lane-end
// step take the member's own lock, after the registry lock when both are held.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/odbc/odbc_pool.hpp"
#include "engine/exec/tx_registry.hpp"

namespace kx {

// The held connection. Released with automatic commit still off (the group was never
// finished, or the end step failed) it is disconnected instead of going back to its pool.
struct OdbcTxMember {
  std::mutex mutex;
  PooledOdbcConnection conn;
  bool autocommit_off = false;
  explicit OdbcTxMember(PooledOdbcConnection c) : conn(std::move(c)) {}
  ~OdbcTxMember();
};

class OdbcTxMembers : public TxGroupConnections {
public:
  void end_transaction(std::string_view group_id, bool commit, bool failed,
                       std::vector<std::string>& errors) override;
  std::map<std::string, std::shared_ptr<OdbcTxMember>> members;  // by resource id; one in a native group
};

// Joins an ODBC member on `resource_id` to group `tx_id`. The group's first ODBC member
// borrows a connection, waiting at most the pool's acquire time-out, and switches automatic
// commit off; later members on the resource share it. Fails with "transaction '{}' not
// declared in the lane", the XA refusal of a two-phase group, "transaction '{}' is native
// but involves multiple resources: use the same resource for all members" or
// "tx '{}': {} ({})" (the borrowing or begin error, the resource id). The caller reports
// the member done, also after a failed join.
std::expected<std::shared_ptr<OdbcTxMember>, std::string> odbc_tx_member_join(TxRegistry& registry,
                                                                               const std::string& tx_id,
                                                                               const std::string& resource_id,
                                                                               const std::shared_ptr<OdbcPool>& pool,
                                                                               std::stop_token stop = {});

// Runs `script` on the member's connection, cut into statements at ";" outside quotes and
// comments, one after the other under the member's lock; a blank script sends nothing.
// Failure: "{label} failed: {driver's text}".
std::expected<void, std::string> odbc_tx_exec(OdbcTxMember& member, std::string_view script, std::string_view label);

}  // namespace kx
